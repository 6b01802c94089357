/*
 * Processes one page in two halves. start_page decides the page's role. For a recognised page it
 * runs start_recognition (orientation, turns, preprocessing), and with --optimize it runs
 * recompress. It gathers detail lines, messages and any error in a StartedPage without writing to
 * the console. finish_page writes those lines, counts kept and outside pages in the FileState, has
 * the engine read the stored image, maps the words back onto the page and adds the page to the
 * document. The StartedPage is the only state passed from one half to the other.
 */
#include "cli/page.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "cli/console.h"
#include "cli/debug_form.h"
#include "core/optimize.h"
#include "core/preprocess/orientation.h"
#include "core/preprocess/preprocess.h"
#include "core/preprocess/quarter_turns.h"
#include "core/recognize.h"
#include "core/source/pdf_page_image.h"
#include "core/source/raster_page_image.h"
#include "imageproc/decoded_image.h"

namespace cli {

namespace {

std::string printf_number(const char* spec, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, spec, value);
  return buf;
}

// The correcting angle with its sign always shown and two decimals.
std::string signed_degrees(float angle) {
  // Example: 1.5 shows as "+1.50°" and -0.25 as "-0.25°"; a NaN angle shows as "NaN°".
  return (std::isnan(angle) ? std::string("NaN") : printf_number("%+.2f", angle)) + "\u00b0";
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The first half of a page chosen for recognition: turns and deskew.
void start_recognition(StartedPage& started, const lumo::OcrEngine& engine, const ExtractOpts& options) {
  const core::PageImage& page = started.page;
  // Example: "    page 3   2480x3508 px @ 300 dpi   ScannedPdf"; index is 0-based and the number
  // shown is 1-based.
  started.details.push_back("    page " + std::to_string(started.index + 1) + "   " +
                            std::to_string(page.image.width) + "x" + std::to_string(page.image.height) +
                            " px @ " + printf_number("%.0f", page.dpi) + " dpi   " + debug_form(page.source));

  // The asked turns start from the page as the input shows it.
  std::uint8_t asked = fixed_turns(options.rotate);
  if (options.rotate == core::Rotation::Auto) {
    // Detection runs on a gray copy turned by the page's own turns, so the detected turns count
    // from the page as the input shows it, just like the fixed turns of --rotate.
    imageproc::Image8 gray = imageproc::to_gray8(page.image);
    if (page.turns != 0) gray = core::turn_gray(gray.view(), page.turns);
    const core::EngineRecognizer recognizer(engine);
    core::Result<std::uint8_t> detected = core::detect_orientation(gray.view(), recognizer);
    if (!detected) {
      started.error.emplace(std::move(detected).error());
      // The error is stored, not logged, so finish_page can show it after the detail line made
      // above; no image is set.
      return;
    }
    asked = *detected;
  }
  // The turns the page is drawn with are its own turns composed with the asked ones.
  started.turns = core::compose_turns(page.turns, asked);

  core::Preprocessed processed = core::preprocess(page, core::PreprocessOpts{options.deskew, started.turns});

  const std::vector<std::string> notes = page_notes(asked, processed.skew_angle);
  if (!notes.empty()) started.details.push_back("      " + join(notes, " \u00b7 "));

  started.image.emplace(std::move(processed.image));
  // The map from the engine's image back to the page as drawn combines the preprocessing map with
  // the quarter turns and the original width and height.
  started.to_page =
      core::word_transform(processed.to_page, processed.quarter_turns, static_cast<float>(page.image.width),
                           static_cast<float>(page.image.height));
}

// --optimize's recompression needs only the page image; what it says is
// shown once the page has been read.
void recompress(StartedPage& started, const ExtractOpts& options) {
  core::PageImage& page = started.page;
  const std::string number = std::to_string(started.index + 1);
  auto outcome = core::optimize_page_image(page, core::OptimizeOpts{options.dpi, options.quality});
  if (!outcome) {
    // A failed recompression leaves page.encoded untouched; only the message is kept.
    started.recompress_warning =
        "page " + number + ": cannot recompress, keeping it as it is (" + outcome.error().message() + ")";
  } else if (core::EncodedImage* fresh = outcome->image()) {
    // The size line needs an earlier encoding to compare against; without one the fresh image is
    // still taken, silently. Sizes are whole KB, e.g. 1536000 bytes shows as 1500.
    if (page.encoded) {
      started.recompress_detail = "      page " + number + " recompressed " +
                                  std::to_string(page.encoded->data.size() / 1024) + " \u2192 " +
                                  std::to_string(fresh->data.size() / 1024) + " KB";
    }
    page.encoded = std::move(*fresh);
  }
}

}  // namespace

std::uint8_t fixed_turns(core::Rotation rotation) {
  switch (rotation) {
    case core::Rotation::Deg90: return 1;
    case core::Rotation::Deg180: return 2;
    case core::Rotation::Deg270: return 3;
    case core::Rotation::None:
    case core::Rotation::Auto: return 0;
  }
  return 0;
}

std::vector<std::string> page_notes(std::uint8_t turns, float skew_angle) {
  std::vector<std::string> notes;
  // turns are those asked beyond the page's own, not the composed total.
  if (turns != 0) notes.push_back("turned " + core::to_string(core::QuarterTurns{turns}));
  // A NaN angle compares unequal to 0 and is shown.
  if (!(skew_angle == 0.0f)) notes.push_back("deskewed " + signed_degrees(-skew_angle));
  return notes;
}

core::Result<core::PageImage> read_page_image(const core::Source& source, std::uint32_t index,
                                              const ExtractOpts& options) {
  if (const core::PdfSource* pdf = source.pdf())
    return core::pdf_page_image(*pdf, index, options.dpi, options.text_policy);
  // A source without a PDF is read through its raster form.
  return core::raster_page_image(*source.raster(), index);
}

StartedPage start_page(core::PageImage page, std::uint32_t index, const lumo::OcrEngine& engine,
                       const ExtractOpts& options) {
  const std::uint32_t number = index + 1;
  StartedPage started;
  started.index = index;
  // Set for every role first; start_recognition overwrites it for recognised pages, so kept and
  // outside pages get only the fixed --rotate turns.
  started.turns = core::compose_turns(page.turns, fixed_turns(options.rotate));
  // A page with text is kept before the selection test: even outside --pages.
  if (page.has_text && options.text_policy == core::TextPolicy::Skip) {
    started.role = PageRole::Kept;
  } else if (options.pages && !options.pages->contains(number)) {
    started.role = PageRole::Outside;
  }
  started.page = std::move(page);
  if (started.role == PageRole::Recognized) start_recognition(started, engine, options);
  // Recompression runs for every role unless recognition stored an error, since finish_page then
  // ends the file.
  if (options.optimize && !started.error) recompress(started, options);
  return started;
}

core::Result<void> finish_page(StartedPage started, const lumo::OcrEngine& engine, FileState& file,
                               std::uint8_t level) {
  const std::uint32_t number = started.index + 1;
  if (started.role == PageRole::Kept) {
    ++file.kept;
    log_detail(level,
               "    page " + std::to_string(number) + " already has text, keeping it as it is (use --force)");
  } else if (started.role == PageRole::Outside) {
    ++file.outside;
  }
  for (std::string& line : started.details) log_detail(level, std::move(line));
  // Returned after the detail lines, so the log shows the work done up to the failure; the kept or
  // outside count is already updated.
  if (started.error) return support::err(std::move(*started.error));

  core::PageImage& page = started.page;
  std::vector<core::Word> words;
  if (started.image) {
    const imageproc::Image8& image = *started.image;
    std::vector<core::Word> found =
        SUPPORT_TRY(core::recognize(engine, image.pixels, image.width, image.height));
    // The preprocessed image is freed as soon as the engine has read it, before the page is added.
    started.image.reset();
    // Only pages with an image add an entry, so page_texts is indexed by recognised page, not by
    // page number.
    file.page_texts.push_back(core::page_text(found));
    words = core::map_words_to_page(std::move(found), started.to_page);
    file.words_total += words.size();
  }

  // Recompression messages appear after recognition, in page order, on the main thread.
  if (started.recompress_warning) log_warn(level, std::move(*started.recompress_warning));
  if (started.recompress_detail) log_detail(level, std::move(*started.recompress_detail));
  // Kept and outside pages are added with an empty word list.
  return file.document.add_page(page, words, started.turns);
}

}  // namespace cli
