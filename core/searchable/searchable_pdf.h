// The output document of one input file: page images under an invisible
// text layer in the glyphless font.
//
// create() makes a document holding the page-tree number (1, reserved) and
// the six font objects (2 to 7, the Type0 font being `font_id`). Each
// add_page appends the page's image XObject, content stream and Page, in
// that order, and records the Page in `page_ids`. finish() adds the page
// tree under `pages_id` and the Catalog after every other object and
// returns the file's bytes; a document without pages fails with PdfWrite
// "the document has no pages".
//
// write_to hands the finished bytes to write_output_file (core/output_file.h),
// which creates missing parent folders and never leaves a regular file
// partly written: a failed write keeps the previous file at that path (an
// output that replaces its own input only does so once complete); links,
// FIFOs and devices are written as that header says. Errors: `Io` naming
// the parent folder when it cannot be created, else `Io` naming the output
// path.
//
// A document is owned and used by one thread; finish and write_to consume
// it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.h"
#include "core/searchable/pdf_object.h"
#include "core/source/page_image.h"
#include "core/word.h"

namespace core {

// The image XObject of an encoded image: its bytes unchanged, with Width,
// Height, ColorSpace, BitsPerComponent, Filter and Decode as present.
PdfStream image_xobject(const EncodedImage& image);

class SearchablePdf {
 public:
  static SearchablePdf create();

  // Appends one page. `words` are in the pixels of the page as shown
  // (turned upright); quarter_turns (0 to 3, taken modulo 4) turns the
  // unturned image upright, clockwise. A page without `encoded` is encoded
  // at JPEG quality 85; that is the only failure, and it leaves the
  // document unchanged.
  Result<void> add_page(const PageImage& page, const std::vector<Word>& words, uint32_t quarter_turns);

  Result<std::vector<uint8_t>> finish() &&;
  Result<void> write_to(const std::filesystem::path& path) &&;

  ObjectId pages_id() const { return pages_id_; }
  ObjectId font_id() const { return font_id_; }
  const std::vector<ObjectId>& page_ids() const { return page_ids_; }
  const PdfOutDocument& document() const { return doc_; }

 private:
  SearchablePdf() = default;

  PdfOutDocument doc_;
  std::vector<ObjectId> page_ids_;
  ObjectId pages_id_;
  ObjectId font_id_;
};

}  // namespace core
