/*
 * Produces the bytes a page image is stored with in the PDF. to_encodable reduces any decoded
 * layout to 8-bit RGB or grey. encode_pixels then JPEG-encodes RGB with many colours and passes
 * everything else to compress_stream. optimize_page_image may downsample first, runs the same
 * encode and keeps the new result only if it is smaller.
 */
#include "core/optimize.h"

#include <cmath>
#include <unordered_set>

#include "core/jpeg_encoder.h"
#include "core/searchable/pdf_object.h"
#include "imageproc/resize.h"

namespace core {
namespace {

bool is_colour(const imageproc::DecodedImage& im) { return im.channels() >= 3; }

// `px` holds p interleaved 8-bit RGB pixels.
bool rgb8_has_many_colors(const uint8_t* px, size_t p) {
  // The sampling stride: 1000×1000 pixels gives k = 244 and about 4099 samples; any image under
  // 8192 pixels is read pixel by pixel.
  const size_t k = std::max<size_t>(1, p / 4096);
  std::unordered_set<uint32_t> seen;
  seen.reserve(512);
  for (size_t i = 0; i < p; i += k) {
    const uint8_t* s = px + 3 * i;
    seen.insert(uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2]);
    // 257 distinct colours is one more than grey can have, so the scan stops as soon as that many
    // are seen.
    if (seen.size() >= 257) return true;
  }
  return false;
}

// The 8-bit pixels that get encoded: RGB for colour layouts, grey else.
imageproc::Image8 to_encodable(const imageproc::DecodedImage& im) {
  return is_colour(im) ? imageproc::to_rgb8(im) : imageproc::to_gray8(im);
}

Result<EncodedImage> encode_pixels(imageproc::Image8 pixels, uint8_t quality) {
  EncodedImage out;
  out.width = pixels.width;
  out.height = pixels.height;
  out.color = pixels.channels == 3 ? ColorKind::Rgb : ColorKind::Gray;
  out.bits_per_component = 8;
  if (pixels.channels == 3 &&
      rgb8_has_many_colors(pixels.pixels.data(), size_t(pixels.width) * pixels.height)) {
    auto jpeg = encode_jpeg(pixels.view(), quality);
    if (!jpeg) return support::err(Error::PdfWrite{"cannot encode a page image: " + jpeg.error()});
    out.data = std::move(*jpeg);
    out.filter = ImageFilter::Dct;
    return out;
  }
  PdfStream stream = make_stream(PdfDict{}, std::move(pixels.pixels));
  auto compressed = compress_stream(stream);
  if (!compressed) {
    return support::err(Error::PdfWrite{"cannot compress a page image: " + compressed.error()});
  }
  // stream.data is taken in both cases; the Flate filter is set only when compress_stream reports
  // that it deflated the data.
  if (*compressed) out.filter = ImageFilter::Flate;
  out.data = std::move(stream.data);
  return out;
}

// round half away from zero, saturated into 1 ..= u32 max.
uint32_t scaled_size(uint32_t size, float factor) {
  // For example, 2550 × 0.3 rounds to 765. A NaN or non-positive product fails the first test and
  // ends as 1.
  const float v = std::round(float(size) * factor);
  uint32_t n;
  if (!(v > 0.0f)) {
    n = 0;
  } else if (v >= 4294967296.0f) {
    n = UINT32_MAX;
  } else {
    n = uint32_t(v);
  }
  return std::max<uint32_t>(n, 1);
}

}  // namespace

bool has_many_colors(const imageproc::DecodedImage& pixels) {
  // Grey pixels have at most 256 values, so only colour needs a look.
  if (!is_colour(pixels)) return false;
  const size_t p = size_t(pixels.width) * pixels.height;
  if (pixels.layout == imageproc::PixelLayout::Rgb8) return rgb8_has_many_colors(pixels.u8.data(), p);
  // Other colour layouts are first converted into a temporary RGB8 copy.
  return rgb8_has_many_colors(imageproc::to_rgb8(pixels).pixels.data(), p);
}

Result<EncodedImage> encode_page_image(const imageproc::DecodedImage& pixels, uint8_t quality) {
  return encode_pixels(to_encodable(pixels), quality);
}

Result<OptimizeOutcome> optimize_page_image(const PageImage& page, const OptimizeOpts& opts) {
  // Scaling happens only when the target is coarser than the page. A 600 dpi page with opts.dpi
  // 300 is scaled by 0.5.
  const bool scale = page.dpi > 0.0f && opts.dpi != 0 && float(opts.dpi) < page.dpi;
  imageproc::Image8 pixels = to_encodable(page.image);
  if (scale) {
    // With opts.dpi 60 and a 600 dpi page, the factor of 0.1 is raised to 0.2.
    const float factor = std::max(float(opts.dpi) / page.dpi, 0.2f);
    const uint32_t w = scaled_size(page.image.width, factor);
    const uint32_t h = scaled_size(page.image.height, factor);
    auto resized = imageproc::resample(pixels.view(), w, h, imageproc::ResampleFilter::Lanczos3);
    if (!resized) {
      return support::err(Error::PdfWrite{"cannot encode a page image: " + resized.error().message()});
    }
    pixels = std::move(*resized);
  }
  Result<EncodedImage> encoded = encode_pixels(std::move(pixels), opts.quality);
  if (!encoded) return support::err(std::move(encoded).error());
  // Equal sizes keep the page's own encoding; only strictly fewer bytes replace it.
  if (!page.encoded || encoded->data.size() < page.encoded->data.size()) {
    return OptimizeOutcome::reencoded(std::move(*encoded));
  }
  return OptimizeOutcome::kept();
}

}  // namespace core
