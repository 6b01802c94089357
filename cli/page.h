// Page processing: one page of one input file, from its page image to a
// page of the output document.
//
// start_page and finish_page take the page image, decide whether the page
// is recognised, and add it to the file's document either way, so the output
// always has as many pages as the input. A page that already has text
// under the default policy is kept (even outside --pages); a page outside
// --pages is only copied. Both are drawn as the input shows them, turned
// further by the fixed --rotate turns ("auto" counts as none), and carry
// no text. A recognised page is read as the input shows it, turned further
// (by --rotate, or by orientation detection for "auto"), optionally
// deskewed, read by the engine, and its words are moved into the pixels
// of the page as shown: turned upright, not deskewed. With --optimize
// every page image may be recompressed; a recompression failure is a
// warning and the page keeps its image.
//
// start_page needs neither the file's document nor the console:
// orientation, preprocessing and the recompression of --optimize, mostly
// work for one core, which may run on a thread of its own while the page
// before keeps the pool busy. finish_page, on the main thread and in page
// order, shows the page's detail lines, has the engine read it, shows what
// the recompression said and adds the page to the document.
//
// Errors end the file: reading the page image, orientation detection,
// recognition and adding the page; an error of the first half is returned
// by finish_page after the detail lines made before it. The engine is only
// read and its pool work is waited for; the source must not be used by two
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "core/error.h"
#include "core/options.h"
#include "core/preprocess/affine.h"
#include "core/searchable/searchable_pdf.h"
#include "core/source/source.h"
#include "imageproc/image.h"
#include "lumo/engine.h"

namespace cli {

// What one file's pages add up to while its document is built.
struct FileState {
  core::SearchablePdf document;
  std::vector<std::string> page_texts;  // one per recognised page, in page order
  std::size_t words_total = 0;
  std::size_t kept = 0;     // pages with text left alone
  std::size_t outside = 0;  // pages outside --pages

  FileState() : document(core::SearchablePdf::create()) {}
};

// The turns --rotate adds to a page that is not recognised, beyond those
// that show it as the input does.
std::uint8_t fixed_turns(core::Rotation rotation);

// The notes of a recognised page's detail line: "turned {}" (the turns
// asked for beyond the page as the input shows it) and "deskewed {:+.2}°"
// (the correcting angle), in that order.
std::vector<std::string> page_notes(std::uint8_t turns, float skew_angle);

// The page image of page `index` (0-based), from the source; the only step
// that touches it, so that the next page can be read on another thread
// while this one is processed.
core::Result<core::PageImage> read_page_image(const core::Source& source, std::uint32_t index,
                                              const ExtractOpts& options);

enum class PageRole { Kept, Outside, Recognized };

// A page after start_page.
struct StartedPage {
  core::PageImage page;
  std::uint32_t index = 0;
  PageRole role = PageRole::Recognized;
  std::uint8_t turns = 0;            // the turns the page is drawn with
  std::vector<std::string> details;  // detail lines not yet shown
  // A recognised page's image as the engine is to read it and the map
  // from it to the page as shown; or the error that ends the file.
  std::optional<imageproc::Image8> image;
  core::Affine to_page;
  std::optional<core::Error> error;
  // What the recompression said, if anything: a warning or a detail line.
  std::optional<std::string> recompress_warning;
  std::optional<std::string> recompress_detail;
};

// The page read by read_page_image; the page number shown is index + 1.
StartedPage start_page(core::PageImage page, std::uint32_t index, const lumo::OcrEngine& engine,
                       const ExtractOpts& options);

core::Result<void> finish_page(StartedPage page, const lumo::OcrEngine& engine, FileState& file,
                               std::uint8_t level);

}  // namespace cli
