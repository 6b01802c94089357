/*
 * Turns one page of an image file into a PageImage without alpha. raster_page_image picks the
 * route: a TIFF source, or any file whose name has a TIFF extension, goes through tiff_page, which
 * steps to the wanted image and accepts only unsigned 8-bit Gray, RGB or RGBA samples; other files
 * go through decode_image_file. Every decoded image then passes page_of, which flattens alpha and
 * sets dpi, text flag and source kind. Decoder messages come back as UnsupportedInput carrying the
 * source path.
 */
#include "core/source/raster_page_image.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/source/image_decoders.h"

namespace core {

namespace {

using imageproc::DecodedImage;
using imageproc::PixelLayout;

Error unsupported(const RasterSource& source, std::string reason) {
  return Error(Error::UnsupportedInput{source.path, std::move(reason)});
}

PageImage page_of(DecodedImage image) {
  PageImage page;
  page.image = flatten_alpha(std::move(image));
  page.dpi = 300.0f;
  page.has_text = false;
  page.source = SourceKind::Image;
  return page;
}

// The decoder starts at the first image, so page index takes index calls to next_image; index 2
// takes two steps, and a failing step names page 3.
Result<DecodedImage> tiff_page(const RasterSource& source, std::uint32_t index) {
  TiffDecoder decoder = SUPPORT_TRY(open_tiff(source.path));
  for (std::uint32_t i = 0; i < index; ++i) {
    auto step = decoder.next_image();
    if (!step) {
      return support::err(unsupported(source, "page " + std::to_string(index + 1) + ": " + step.error()));
    }
  }
  const std::uint32_t width = decoder.width();
  const std::uint32_t height = decoder.height();
  auto type = decoder.color_type();
  if (!type) return support::err(unsupported(source, type.error()));
  const std::string type_text = type->text();
  // The sample type is checked before the samples are read, so a wide image
  // is refused without decoding it.
  if (type->sample != TiffColorType::Sample::Unsigned || type->bits > 8) {
    return support::err(unsupported(
        source, type_text + " TIFF samples are wider than 8 bits, which this version does not read"));
  }
  using L = TiffColorType::Layout;
  PixelLayout layout;
  if (type->bits == 8 && type->layout == L::Gray) {
    layout = PixelLayout::Gray8;
  } else if (type->bits == 8 && type->layout == L::RGB) {
    layout = PixelLayout::Rgb8;
  } else if (type->bits == 8 && type->layout == L::RGBA) {
    layout = PixelLayout::Rgba8;
  } else {
    return support::err(unsupported(source, type_text + " TIFF pixels are not supported yet"));
  }
  auto samples = decoder.read_samples8();
  if (!samples) return support::err(unsupported(source, samples.error()));
  DecodedImage image;
  image.layout = layout;
  image.width = width;
  image.height = height;
  // Samples for a tightly packed frame: 100x50 RGB needs 100 × 50 × 3 = 15,000. A shorter buffer
  // is refused; a longer one is cut to exactly this size.
  const std::uint64_t needed = std::uint64_t(width) * height * imageproc::layout_channels(layout);
  if (samples->size() < needed) {
    return support::err(unsupported(source, "frame is not " + std::to_string(width) + "x" +
                                                std::to_string(height) + " pixels after decoding"));
  }
  samples->resize(std::size_t(needed));
  image.u8 = std::move(samples).value();
  return image;
}

}  // namespace

Result<PageImage> raster_page_image(const RasterSource& source, std::uint32_t index) {
  if (source.format == RasterFormat::Tiff) return page_of(SUPPORT_TRY(tiff_page(source, index)));
  // PNG and JPEG have one page, so any other index is refused before the file is opened.
  if (index != 0) {
    return support::err(
        unsupported(source, "only has one page, asked for page " + std::to_string(index + 1)));
  }
  // The file name's extension picks the decoder, whatever sniffing found.
  if (image_file_kind(source.path) == ImageFileKind::Tiff) {
    // Same path, marked as TIFF, so tiff_page reads it and errors still name the file.
    const RasterSource as_tiff{source.path, 1, RasterFormat::Tiff};
    return page_of(SUPPORT_TRY(tiff_page(as_tiff, 0)));
  }
  auto image = decode_image_file(source.path);
  if (!image) return support::err(unsupported(source, image.error()));
  return page_of(std::move(image).value());
}

namespace {

// One pixel composited onto white; opaque pixels come back exactly.
inline void over_white(const std::uint8_t* src, std::uint8_t* dst) {
  // Alpha is read before any byte is written, which matters when flatten_alpha passes overlapping
  // src and dst.
  const std::uint8_t alpha = src[3];
  if (alpha == 255) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    return;
  }
  // Worked case: A = 128, c = 200 gives a ≈ 0.502, white = 127.0, v = round(100.4 + 127.0) = 227;
  // the clamp keeps float rounding inside 0..255.
  const float a = float(alpha) / 255.0f;
  const float white = (1.0f - a) * 255.0f;
  for (int c = 0; c < 3; ++c) {
    const float v = std::round(float(src[c]) * a + white);
    dst[c] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
  }
}

}  // namespace

DecodedImage flatten_alpha(DecodedImage image) {
  if (!image.has_alpha()) return image;
  const std::size_t pixels = std::size_t(image.width) * image.height;
  if (image.layout == PixelLayout::Rgba8) {
    // In place: pixel i moves from 4i to 3i, never ahead of what is read.
    std::uint8_t* p = image.u8.data();
    for (std::size_t i = 0; i < pixels; ++i) over_white(p + 4 * i, p + 3 * i);
    // Drops the trailing quarter of the buffer, left over from the RGBA layout.
    image.u8.resize(pixels * 3);
    image.layout = PixelLayout::Rgb8;
    return image;
  }
  // Other alpha layouts are widened to RGBA8 first and composited into a fresh width × height × 3
  // buffer.
  const imageproc::Image8 rgba = imageproc::to_rgba8(image);
  DecodedImage out;
  out.layout = PixelLayout::Rgb8;
  out.width = image.width;
  out.height = image.height;
  out.u8.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) over_white(rgba.pixels.data() + 4 * i, out.u8.data() + 3 * i);
  return out;
}

}  // namespace core
