/*
 * Assembles a searchable PDF page by page on top of PdfOutDocument. create reserves the page-tree
 * number first, so each Page can name it as Parent before the tree exists. It then adds the font
 * objects, which every page shares through one resource name. add_page turns a page image into an
 * image XObject, a content stream that draws it and lays out the words as invisible text, and a
 * Page. finish fills the reserved tree with the collected Page references, adds the Catalog as
 * root and serialises.
 */
#include "core/searchable/searchable_pdf.h"

#include "core/optimize.h"
#include "core/output_file.h"
#include "core/searchable/font.h"
#include "core/searchable/text_layer.h"

namespace core {

// The data is copied from the const image. Any colour kind other than Rgb is written as
// DeviceGray, and any filter other than Dct as FlateDecode.
PdfStream image_xobject(const EncodedImage& image) {
  PdfDict dict;
  dict.set("Type", name("XObject"))
      .set("Subtype", name("Image"))
      .set("Width", PdfValue(image.width))
      .set("Height", PdfValue(image.height))
      .set("ColorSpace", name(image.color == ColorKind::Rgb ? "DeviceRGB" : "DeviceGray"))
      .set("BitsPerComponent", PdfValue(int64_t(image.bits_per_component)));
  if (image.filter) {
    dict.set("Filter", name(*image.filter == ImageFilter::Dct ? "DCTDecode" : "FlateDecode"));
  }
  if (image.decode) {
    PdfArray values;
    for (float v : *image.decode) values.items.emplace_back(v);
    dict.set("Decode", std::move(values));
  }
  return make_stream(std::move(dict), image.data);
}

SearchablePdf SearchablePdf::create() {
  SearchablePdf pdf;
  pdf.pages_id_ = pdf.doc_.reserve();
  pdf.font_id_ = add_font_objects(pdf.doc_);
  return pdf;
}

Result<void> SearchablePdf::add_page(const PageImage& page, const std::vector<Word>& words,
                                     uint32_t quarter_turns) {
  // Page size in points from the pixel size: a 1000 × 2000 pixel image with quarter_turns 1, 3 or
  // 5 (only the parity counts) gives a MediaBox of 2000·s by 1000·s.
  const float s = points_per_pixel(page.dpi);
  const float w = float(page.image.width) * s;
  const float h = float(page.image.height) * s;
  const bool sideways = quarter_turns % 2 == 1;
  const float pw = sideways ? h : w;
  const float ph = sideways ? w : h;

  // Encode first: a failure must leave the document as it was.
  PdfStream xobject;
  // An existing encoding is used as is, so the quality-85 encode is skipped.
  if (page.encoded) {
    xobject = image_xobject(*page.encoded);
  } else {
    const Result<EncodedImage> encoded = encode_page_image(page.image, 85);
    if (!encoded) return support::err(encoded.error());
    xobject = image_xobject(*encoded);
  }
  // Nothing is added to the document until encoding has succeeded, and no later step in this
  // method can fail.
  const ObjectId image_id = doc_.add(std::move(xobject));

  std::string content = image_content(quarter_turns, pw, ph);
  // Words are laid out against the upright page height ph, not the unturned image's height.
  content += text_content(layout_text_runs(words, page.dpi, ph));
  PdfStream contents = make_stream(PdfDict{}, std::vector<uint8_t>(content.begin(), content.end()));
  (void)compress_stream(contents);  // a raw content stream is as valid
  const ObjectId contents_id = doc_.add(std::move(contents));

  PdfDict xobjects;
  // The page's content stream reaches the image and the font only through these resource keys.
  xobjects.set("Im0", image_id);
  PdfDict fonts;
  fonts.set("F0", font_id_);
  PdfDict resources;
  resources.set("XObject", std::move(xobjects)).set("Font", std::move(fonts));
  PdfDict page_dict;
  // Parent names the reserved tree number that finish fills; serialise fails if it is never
  // filled.
  page_dict.set("Type", name("Page"))
      .set("Parent", pages_id_)
      .set("MediaBox", PdfArray{{0, 0, pw, ph}})
      .set("Resources", std::move(resources))
      .set("Contents", contents_id);
  page_ids_.push_back(doc_.add(PdfValue(std::move(page_dict))));
  return support::ok;
}

Result<std::vector<uint8_t>> SearchablePdf::finish() && {
  if (page_ids_.empty()) return support::err(Error::PdfWrite{"the document has no pages"});
  PdfArray kids;
  for (ObjectId id : page_ids_) kids.items.emplace_back(id);
  PdfDict pages;
  pages.set("Type", name("Pages"))
      .set("Kids", std::move(kids))
      .set("Count", PdfValue(int64_t(page_ids_.size())));
  // The slot reserved in create is still empty here, since finish consumes the document and so
  // runs once.
  doc_.insert(pages_id_, PdfValue(std::move(pages)));

  PdfDict catalog;
  catalog.set("Type", name("Catalog")).set("Pages", pages_id_);
  // The Catalog is the last object. Example: two pages give the tree as 1, the fonts as 2 to 7,
  // the pages as 8 to 10 and 11 to 13, the Catalog as 14 and the xref stream as 15.
  doc_.set_root(doc_.add(PdfValue(std::move(catalog))));

  auto bytes = doc_.serialise();
  if (!bytes) return support::err(Error::PdfWrite{std::move(bytes).error()});
  return std::move(bytes).value();
}

Result<void> SearchablePdf::write_to(const std::filesystem::path& path) && {
  // An error from finish is passed on unchanged, and nothing is written in that case.
  Result<std::vector<uint8_t>> bytes = std::move(*this).finish();
  if (!bytes) return support::err(std::move(bytes).error());
  return write_output_file(path, *bytes);
}

}  // namespace core
