/*
 * Decides for one PDF page whether its single image can be taken as stored, and otherwise renders
 * it. pdf_page_image runs a fixed chain: text detection through the renderer, the content
 * operators, the rotation, the resource lookup and then take_image. The first check that fails
 * sends the page to render_page. Objects come from source.doc, while page counts, text detection
 * and rendering come from source.render_doc. Inherited entries are found by up_the_tree, which
 * also serves the width and rotation lookups.
 */
#include "core/source/pdf_page_image.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/source/image_decoders.h"
#include "core/source/pdf_image_stream.h"
#include "core/source/raster_page_image.h"

namespace core {

namespace {

using imageproc::DecodedImage;
using imageproc::PixelLayout;

// Inherited entries are looked for on the page and at most this many
// ancestors + 1.
constexpr int kTreeWalk = 8;

Error unsupported(const PdfSource& source, std::string reason) {
  return Error(Error::UnsupportedInput{source.path, std::move(reason)});
}

// Widened to 64 bits so that index 4294967295 prints as 4294967296 instead of wrapping to 0.
std::string page_number(std::uint32_t index) { return std::to_string(std::uint64_t(index) + 1); }

// Tj, TJ, ' and " are the operators that show text.
bool shows_text(const std::string& op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

// The name drawn by the page's one "Do", or absent when the page must be
// rendered: no Do, two of them, a bad operand, or (unless redoing) text.
std::optional<std::string> single_drawn_name(const std::vector<PdfOperator>& ops, TextPolicy policy) {
  std::optional<std::string> name;
  for (const PdfOperator& op : ops) {
    if (op.name == "Do") {
      // A second Do, or a Do without operands, means the page draws more than one thing or draws
      // something unknown.
      if (name || op.operands.empty()) return std::nullopt;
      name = op.operands.front().as_name();
      if (!name) return std::nullopt;
    } else if (policy != TextPolicy::Redo && shows_text(op.name)) {
      return std::nullopt;
    }
  }
  // A page with no Do at all gives absent here.
  return name;
}

std::optional<PdfObject> find_image_xobject(const PdfSource& source, PdfObjectId page,
                                            const std::string& name) {
  auto dicts = source.doc.resource_dicts(page);
  if (!dicts) return std::nullopt;
  // Dictionaries come nearest first, so a page's own entry shadows an inherited entry with the
  // same name.
  for (const PdfObject& resources : *dicts) {
    const auto xobjects = resources.get("XObject");
    if (!xobjects) continue;
    const PdfObject table = xobjects->resolved();
    if (table.type() != PdfObject::Type::Dictionary) continue;
    const auto entry = table.get(name);
    if (!entry) continue;
    const PdfObject stream = entry->resolved();
    if (stream.type() != PdfObject::Type::Stream) continue;
    const auto subtype = stream.get("Subtype");
    // An entry of that name that is not an image does not end the search; farther dictionaries are
    // still tried.
    if (!subtype || subtype->as_name() != "Image") continue;
    return stream;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> dimension(const PdfObject& stream, const char* key) {
  const auto entry = stream.get(key);
  if (!entry) return std::nullopt;
  const auto value = entry->as_integer();
  if (!value) return std::nullopt;
  // Only the low 32 bits are kept, so a value of 300 stays 300; zero is refused.
  const auto low = std::uint32_t(std::uint64_t(*value));
  if (low == 0) return std::nullopt;
  return low;
}

enum class StoredAs { Raw, Flate, Dct };

// How the stream's bytes are stored, or absent when that rules it out.
std::optional<StoredAs> stored_as(const PdfObject& stream) {
  const auto filter = stream.get("Filter");
  // With no Filter entry the samples are stored raw.
  if (!filter) return StoredAs::Raw;
  std::vector<std::string> names;
  if (auto name = filter->as_name()) {
    names.push_back(std::move(*name));
  } else if (filter->type() == PdfObject::Type::Array) {
    for (const PdfObject& item : filter->items()) {
      auto n = item.as_name();
      if (!n) return std::nullopt;
      names.push_back(std::move(*n));
    }
  } else {
    // An indirect or malformed filter list cannot be told from raw samples.
    return std::nullopt;
  }
  // An empty Filter array is refused.
  if (names.empty()) return std::nullopt;
  const std::string& last = names.back();
  // Only the last filter decides Dct, so a chain that ends in DCTDecode is classed Dct as well.
  if (last == "DCTDecode" || last == "DCT") return StoredAs::Dct;
  if (last == "FlateDecode" || last == "Fl") {
    // Flate is taken only alone and without DecodeParms, so no predictor stands between the stored
    // bytes and the samples.
    if (names.size() != 1 || stream.has("DecodeParms")) return std::nullopt;
    return StoredAs::Flate;
  }
  return std::nullopt;
}

struct TakenImage {
  DecodedImage image;
  EncodedImage encoded;
};

std::optional<TakenImage> take_image(const PdfObject& stream) {
  const auto width = dimension(stream, "Width");
  const auto height = dimension(stream, "Height");
  if (!width || !height) return std::nullopt;
  // A stencil mask (ImageMask true) is always rendered.
  if (const auto mask = stream.get("ImageMask"); mask && mask->as_bool() == true) return std::nullopt;
  const auto color = color_kind_of(stream);
  if (!color) return std::nullopt;
  const auto stored = stored_as(stream);
  if (!stored) return std::nullopt;
  const DecodeKind decode = decode_kind_of(stream, *color);
  if (decode.type == DecodeKind::Type::Unsupported) return std::nullopt;
  auto raw = stream.raw_data();
  if (!raw) return std::nullopt;

  if (*stored == StoredAs::Dct) {
    // A JPEG is taken only with the identity Decode; an inverted one is rendered.
    if (decode.type != DecodeKind::Type::Identity) return std::nullopt;
    auto jpeg = decode_jpeg(*raw);
    if (!jpeg) return std::nullopt;
    // The dimensions in the record come from the dictionary, not from the JPEG, and the record
    // carries no Decode array.
    return TakenImage{std::move(jpeg).value(), encoded_from_stream(std::move(raw).value(), *width, *height,
                                                                   *color, ImageFilter::Dct, std::nullopt)};
  }

  const bool inverted = decode.type == DecodeKind::Type::Inverted;
  // A 2480x3508 grey scan needs 8,699,840 bytes; RGB needs three times that.
  const std::uint64_t needed = std::uint64_t(*width) * *height * (*color == ColorKind::Gray ? 1 : 3);
  // The declared size is checked before anything is decoded, so an oversized image is rendered
  // without being inflated.
  if (needed > MAX_DECODED_BYTES) return std::nullopt;
  // Passing `needed` as the limit stops inflation once the image is complete.
  auto samples = stream.decoded_data(std::size_t(needed));
  if (!samples) return std::nullopt;
  auto image = check_raw_samples(stream, *width, *height, std::move(samples).value(), inverted);
  if (!image) return std::nullopt;
  std::optional<std::vector<float>> decode_array;
  // Only an inverted image keeps its Decode array in the record.
  if (inverted) decode_array = decode.values;
  const std::optional<ImageFilter> filter =
      *stored == StoredAs::Flate ? std::optional(ImageFilter::Flate) : std::nullopt;
  return TakenImage{std::move(*image), encoded_from_stream(std::move(raw).value(), *width, *height, *color,
                                                           filter, std::move(decode_array))};
}

// Visits the page's dictionary and its ancestors, nearest first, until
// `visit` gives a value; absent when none does or the chain breaks.
template <class Visit>
auto up_the_tree(const PdfSource& source, PdfObjectId page, Visit visit)
    -> decltype(visit(std::declval<const PdfObject&>())) {
  PdfObject node = source.doc.object(page);
  if (node.type() != PdfObject::Type::Dictionary) return std::nullopt;
  // Eight passes visit the page and at most seven ancestors, so a Parent chain that loops also
  // ends here.
  for (int i = 0; i < kTreeWalk; ++i) {
    if (auto found = visit(node)) return found;
    const auto parent = node.get("Parent");
    if (!parent) return std::nullopt;
    node = parent->resolved();
    if (node.type() != PdfObject::Type::Dictionary) return std::nullopt;
  }
  return std::nullopt;
}

// Width of the page in points from the nearest well-formed MediaBox up the
// tree.
std::optional<float> page_width(const PdfSource& source, PdfObjectId page) {
  return up_the_tree(source, page, [](const PdfObject& node) -> std::optional<float> {
    const auto box = node.get("MediaBox");
    if (!box) return std::nullopt;
    const PdfObject array = box->resolved();
    if (array.type() != PdfObject::Type::Array) return std::nullopt;
    const std::vector<PdfObject> items = array.items();
    const auto v = collect_numbers(items);
    if (!v || v->size() != 4) return std::nullopt;
    // The absolute difference gives 612 both for [0 0 612 792] and for [612 0 0 792].
    return std::fabs((*v)[2] - (*v)[0]);
  });
}

// The page's clockwise quarter turns from the nearest /Rotate up the tree,
// negative and whole-turn values brought into 0..3. An entry that is not a
// number is ignored, as viewers ignore it. A number that is not a multiple
// of 90 gives no turns: viewers disagree on such a page, so it is rendered
// as the renderer shows it rather than guessed at.
std::optional<std::uint8_t> page_turns(const PdfSource& source, PdfObjectId page) {
  // The nearest node with any Rotate entry wins, even one that is not a number, and the search
  // does not go farther up.
  const auto rotate = up_the_tree(source, page, [](const PdfObject& node) { return node.get("Rotate"); });
  if (!rotate) return 0;
  const PdfObject value = rotate->resolved();
  std::int64_t degrees = 0;
  if (const auto whole = value.as_integer()) {
    // % keeps the sign: -90 stays -90, then becomes 270 and three turns; 450 becomes 90 and one
    // turn.
    degrees = *whole % 360;
  } else if (const auto real = value.as_real()) {
    if (!std::isfinite(*real)) return std::nullopt;
    const double d = std::fmod(*real, 360.0);
    // fmod maps 450.0 to 90.0, while 90.5 has a fraction and sends the page to rendering.
    if (d != std::floor(d)) return std::nullopt;
    degrees = std::int64_t(d);
  } else {
    return 0;
  }
  if (degrees < 0) degrees += 360;
  if (degrees % 90 != 0) return std::nullopt;
  return std::uint8_t(degrees / 90);
}

float taken_dpi(const PdfSource& source, PdfObjectId page, std::uint32_t image_width) {
  const auto width = page_width(source, page);
  // Pixels times 72 over points: 2480 pixels across 595 points is about 300.1 dpi.
  if (width && *width > 0.0f) return float(image_width) * 72.0f / *width;
  return 300.0f;
}

Result<PageImage> render_page(const PdfSource& source, std::uint32_t index, std::uint32_t dpi,
                              bool has_text) {
  // The renderer's page count is checked on its own, since it can differ from page_ids.
  if (index >= source.render_doc.page_count())
    return support::err(unsupported(source, "no page " + page_number(index)));
  // The scale is pixels per point, so 300 dpi becomes 300/72, about 4.17.
  auto rendered = source.render_doc.render(index, float(dpi) / 72.0f);
  if (!rendered) {
    const RenderFailure& f = rendered.error();
    if (f.kind != RenderFailure::Kind::Failed) {
      // The failure reason holds the size, as in "70000x900 pixels", so the message names both the
      // size and the limit that was passed.
      const char* limit = f.kind == RenderFailure::Kind::TooWide ? "65535 pixels a side" : "512 MiB";
      return support::err(unsupported(source, "page " + page_number(index) + " would render to " + f.reason +
                                                  " at " + std::to_string(dpi) + " dpi, more than the " +
                                                  limit + " a rendering may take"));
    }
    return support::err(
        unsupported(source, "page " + page_number(index) + " cannot be rendered: " + f.reason));
  }
  RenderedPage& page = *rendered;
  // A shorter buffer is refused, and a longer one is trimmed further down to exactly
  // width*height*3 bytes.
  if (page.rgb.size() < std::size_t(page.width) * page.height * 3) {
    return support::err(
        unsupported(source, "page " + page_number(index) + " rendered to an unusable buffer"));
  }
  DecodedImage rgb;
  rgb.layout = PixelLayout::Rgb8;
  rgb.width = page.width;
  rgb.height = page.height;
  rgb.u8 = std::move(page.rgb);
  rgb.u8.resize(std::size_t(page.width) * page.height * 3);

  PageImage out;
  out.image = std::move(rgb);
  out.dpi = float(dpi);
  out.has_text = has_text;
  out.source = SourceKind::Rendered;
  return out;
}

}  // namespace

Result<PageImage> pdf_page_image(const PdfSource& source, std::uint32_t index, std::uint32_t dpi,
                                 TextPolicy policy) {
  if (index >= source.page_ids.size())
    return support::err(unsupported(source, "no page " + page_number(index)));
  const PdfObjectId page = source.page_ids[index];
  // When text extraction fails, the page counts as having no text.
  const bool has_text = source.render_doc.has_text(index).value_or(false);
  if (policy != TextPolicy::Redo && has_text) return render_page(source, index, dpi, has_text);

  // From here on, any failure leads to rendering, never to an error.
  auto ops = source.doc.page_operators(page);
  if (!ops) return render_page(source, index, dpi, has_text);
  const auto name = single_drawn_name(*ops, policy);
  if (!name) return render_page(source, index, dpi, has_text);
  // The rotation is checked before the stream is found, so a page turned by 45 degrees is rendered
  // without its image being read.
  const auto turns = page_turns(source, page);
  if (!turns) return render_page(source, index, dpi, has_text);
  const auto stream = find_image_xobject(source, page, *name);
  if (!stream) return render_page(source, index, dpi, has_text);
  auto taken = take_image(*stream);
  if (!taken) return render_page(source, index, dpi, has_text);

  PageImage out;
  // The dpi uses the dictionary Width held in the record.
  out.dpi = taken_dpi(source, page, taken->encoded.width);
  out.image = flatten_alpha(std::move(taken->image));
  out.encoded = std::move(taken->encoded);
  out.has_text = has_text;
  out.source = SourceKind::ScannedPdf;
  out.turns = *turns;
  return out;
}

}  // namespace core
