// The page-image records the pipeline passes from input to output.
//
// A PageImage is one page as pixels (never with alpha) plus, when the page
// came unchanged from an input PDF or was re-encoded, the encoded bytes the
// PDF writer embeds as they are. EncodedImage is such a byte stream with
// what an image XObject needs to describe it. Plain values, moved between
// stages; no invariants beyond those stated per field.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imageproc/decoded_image.h"

namespace core {

// How a page image was obtained.
enum class SourceKind : uint8_t {
  ScannedPdf = 0,  // the single image drawn on a PDF page, taken unchanged
  Image = 1,       // a page of a raster image file
  Rendered = 2,    // the PDF page rasterised at the requested resolution
};

enum class ColorKind : uint8_t {
  Gray = 0,  // one 8-bit component, DeviceGray
  Rgb = 1,   // three 8-bit components, DeviceRGB
};

enum class ImageFilter : uint8_t {
  Dct = 0,    // a JPEG stream, DCTDecode
  Flate = 1,  // zlib-compressed samples, FlateDecode
};

struct EncodedImage {
  std::vector<uint8_t> data;
  uint32_t width = 0;
  uint32_t height = 0;
  ColorKind color = ColorKind::Gray;
  // Absent: `data` holds raw samples, written without a Filter entry.
  std::optional<ImageFilter> filter;
  uint8_t bits_per_component = 8;
  // A Decode array to write into the XObject; only for an image taken from
  // an input PDF whose Decode array inverts the samples.
  std::optional<std::vector<float>> decode;

  friend bool operator==(const EncodedImage&, const EncodedImage&) = default;
};

struct PageImage {
  // Grey, RGB (8 or 16 bits) or f32 RGB: alpha was composited onto white.
  imageproc::DecodedImage image;
  // Present when the writer must embed these bytes instead of encoding
  // `image` itself.
  std::optional<EncodedImage> encoded;
  float dpi = 300.0f;     // pixels per inch of `image`
  bool has_text = false;  // the PDF page already carries text
  SourceKind source = SourceKind::Image;
  // Clockwise quarter turns (0 to 3) that show `image` as the input shows
  // the page: the page's /Rotate for an image taken from a PDF page, which
  // stores it unturned; 0 for a rendered page, which is drawn turned, and
  // for image files.
  uint8_t turns = 0;
};

}  // namespace core
