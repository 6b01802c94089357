// A decoded raster image in any of the ten layouts the decoders produce.
//
// DecodedImage holds width × height pixels, rows top to bottom, samples
// interleaved, in one of: 8-bit grey, grey + alpha, RGB, RGBA; the same four
// at 16 bits; f32 RGB and RGBA. Exactly one of the three sample vectors is
// used, the one that matches the layout's sample type; the others stay
// empty. Alpha is straight (not premultiplied).
//
// The conversions make 8-bit images for the raster routines:
// - to_gray8: Rec. 709 luma (0.2126 R + 0.7152 G + 0.0722 B) of colour
//   layouts, the grey channel of grey ones; alpha is dropped;
// - to_rgb8: grey is repeated into the three channels; alpha is dropped;
// - to_rgba8: as to_rgb8, with the image's alpha or 255.
// Wider samples are scaled to 0..255 and rounded to nearest (16-bit: v/257;
// f32: clamped to [0, 1], times 255). Pure functions; plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageproc/image.h"

namespace imageproc {

enum class PixelLayout : uint8_t {
  Gray8,
  GrayAlpha8,
  Rgb8,
  Rgba8,
  Gray16,
  GrayAlpha16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F,
};

enum class SampleType : uint8_t { U8, U16, F32 };

// Samples per pixel of a layout (1 to 4).
uint32_t layout_channels(PixelLayout layout);
bool layout_has_alpha(PixelLayout layout);
SampleType layout_sample_type(PixelLayout layout);

struct DecodedImage {
  PixelLayout layout = PixelLayout::Gray8;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> u8;    // the samples of 8-bit layouts
  std::vector<uint16_t> u16;  // the samples of 16-bit layouts
  std::vector<float> f32;     // the samples of float layouts

  uint32_t channels() const { return layout_channels(layout); }
  bool has_alpha() const { return layout_has_alpha(layout); }
  size_t sample_count() const { return size_t(width) * height * channels(); }

  // Takes over an 8-bit grey (1 channel), RGB (3) or RGBA (4) image; a
  // two-channel image becomes grey + alpha.
  static DecodedImage from_image8(Image8 image);

  friend bool operator==(const DecodedImage&, const DecodedImage&) = default;
};

Image8 to_gray8(const DecodedImage& image);
Image8 to_rgb8(const DecodedImage& image);
Image8 to_rgba8(const DecodedImage& image);

}  // namespace imageproc
