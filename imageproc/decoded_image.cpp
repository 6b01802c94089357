/*
 * Maps each PixelLayout to its channel count, alpha flag and sample type, and converts a
 * DecodedImage into 8-bit grey, RGB or RGBA. When the source layout already matches, the RGB and
 * RGBA conversions copy the samples. Otherwise for_each_pixel8 reads any layout as four 8-bit
 * values per pixel, using a per-sample-type converter. to_gray8 has its own 8-bit paths and
 * computes luma of wide colour samples in float, rounding once.
 */
#include "imageproc/decoded_image.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace imageproc {

uint32_t layout_channels(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::Gray16: return 1;
    case PixelLayout::GrayAlpha8:
    case PixelLayout::GrayAlpha16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F: return 4;
  }
  // Reached only for a value outside the listed enumerators.
  return 1;
}

bool layout_has_alpha(PixelLayout layout) {
  const uint32_t c = layout_channels(layout);
  // Two channels is grey + alpha and four is RGBA, so alpha is always the last sample.
  return c == 2 || c == 4;
}

SampleType layout_sample_type(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Gray8:
    case PixelLayout::GrayAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return SampleType::U8;
    case PixelLayout::Gray16:
    case PixelLayout::GrayAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16: return SampleType::U16;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F: return SampleType::F32;
  }
  return SampleType::U8;
}

DecodedImage DecodedImage::from_image8(Image8 image) {
  DecodedImage out;
  // Any count other than 2, 3 or 4 becomes Gray8; the pixels are moved in without checking their
  // length.
  switch (image.channels) {
    case 2: out.layout = PixelLayout::GrayAlpha8; break;
    case 3: out.layout = PixelLayout::Rgb8; break;
    case 4: out.layout = PixelLayout::Rgba8; break;
    default: out.layout = PixelLayout::Gray8; break;
  }
  out.width = image.width;
  out.height = image.height;
  out.u8 = std::move(image.pixels);
  return out;
}

namespace {

// Luma weights in 1/32768: 0.2126, 0.7152, 0.0722, summing to exactly 32768.
constexpr uint32_t kWr = 6966, kWg = 23436, kWb = 2366;

// Adding 16384, half of 32768, makes the shift round to nearest. White gives (255 × 32768 + 16384)
// >> 15 = 255, since the weights sum to 32768.
inline uint8_t luma8(uint32_t r, uint32_t g, uint32_t b) {
  return uint8_t((r * kWr + g * kWg + b * kWb + 16384) >> 15);
}

// Adding 32767, about half of 65535, rounds v × 255 / 65535 to nearest; for example, 32768 gives
// 128 and 65535 gives 255.
inline uint8_t from16(uint16_t v) { return uint8_t((uint32_t(v) * 255 + 32767) / 65535); }

inline uint8_t from_f32(float v) {
  // Comparisons with NaN are false, so NaN, zero and negatives all take this branch.
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 255;
  return uint8_t(std::lround(v * 255.0f));
}

// Reads every pixel as up to four 8-bit samples and hands them to `emit`,
// so each conversion is one loop per sample type over contiguous data.
template <class Emit>
void for_each_pixel8(const DecodedImage& im, Emit emit) {
  // Computed in size_t so that width × height cannot wrap in 32 bits.
  const size_t n = size_t(im.width) * im.height;
  const uint32_t c = im.channels();
  const bool colour = c >= 3;
  const bool alpha = im.has_alpha();
  auto run = [&](const auto* s, auto conv) {
    for (size_t i = 0; i < n; ++i, s += c) {
      const uint8_t r = conv(s[0]);
      const uint8_t g = colour ? conv(s[1]) : r;
      const uint8_t b = colour ? conv(s[2]) : r;
      // The alpha sample is the last one, c − 1: index 1 for grey + alpha, 3 for RGBA.
      const uint8_t a = alpha ? conv(s[c - 1]) : 255;
      emit(i, r, g, b, a);
    }
  };
  switch (layout_sample_type(im.layout)) {
    case SampleType::U8: run(im.u8.data(), [](uint8_t v) { return v; }); break;
    case SampleType::U16: run(im.u16.data(), from16); break;
    case SampleType::F32: run(im.f32.data(), from_f32); break;
  }
}

}  // namespace

Image8 to_gray8(const DecodedImage& im) {
  Image8 out{im.width, im.height, 1, std::vector<uint8_t>(size_t(im.width) * im.height)};
  uint8_t* d = out.pixels.data();
  const size_t n = out.pixels.size();
  const SampleType st = layout_sample_type(im.layout);
  const uint32_t c = im.channels();
  // 8-bit colour uses the integer luma; 8-bit grey and grey + alpha take the first sample of each
  // pixel, stepping by c, so alpha is skipped.
  if (st == SampleType::U8 && c >= 3) {
    const uint8_t* s = im.u8.data();
    for (size_t i = 0; i < n; ++i, s += c) d[i] = luma8(s[0], s[1], s[2]);
  } else if (st == SampleType::U8) {
    const uint8_t* s = im.u8.data();
    for (size_t i = 0; i < n; ++i, s += c) d[i] = s[0];
  } else if (c >= 3) {
    // Wide samples: each clamped to [0, 1], luma at full precision, then
    // one rounding.
    auto at = [&](size_t i, uint32_t k) -> float {
      // 16-bit samples fall in [0, 1] after dividing; float samples are clamped, and NaN becomes
      // 0.
      if (st == SampleType::U16) return float(im.u16[i * c + k]) / 65535.0f;
      const float v = im.f32[i * c + k];
      return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    };
    for (size_t i = 0; i < n; ++i) {
      d[i] = from_f32(0.2126f * at(i, 0) + 0.7152f * at(i, 1) + 0.0722f * at(i, 2));
    }
  } else {
    // Only wide grey layouts reach this branch; r is already scaled to 8 bits.
    for_each_pixel8(im, [&](size_t i, uint8_t r, uint8_t, uint8_t, uint8_t) { d[i] = r; });
  }
  return out;
}

Image8 to_rgb8(const DecodedImage& im) {
  Image8 out{im.width, im.height, 3, std::vector<uint8_t>(size_t(im.width) * im.height * 3)};
  if (im.layout == PixelLayout::Rgb8) {
    // Replaces the zero-filled buffer allocated above with a straight copy of the samples.
    out.pixels = im.u8;
    return out;
  }
  uint8_t* d = out.pixels.data();
  for_each_pixel8(im, [&](size_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t) {
    d[3 * i] = r;
    d[3 * i + 1] = g;
    d[3 * i + 2] = b;
  });
  return out;
}

Image8 to_rgba8(const DecodedImage& im) {
  Image8 out{im.width, im.height, 4, std::vector<uint8_t>(size_t(im.width) * im.height * 4)};
  if (im.layout == PixelLayout::Rgba8) {
    out.pixels = im.u8;
    return out;
  }
  uint8_t* d = out.pixels.data();
  for_each_pixel8(im, [&](size_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    d[4 * i] = r;
    d[4 * i + 1] = g;
    d[4 * i + 2] = b;
    d[4 * i + 3] = a;
  });
  return out;
}

}  // namespace imageproc
