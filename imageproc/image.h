// Image buffers and views for the raster routines.
//
// Image8 owns 8-bit pixels: `channels` interleaved samples per pixel (1 for
// grey, 3 for RGB), rows top to bottom with no padding. ImageView8 borrows
// such pixels with any row stride (in bytes); the viewed memory must
// outlive the view. ImageViewF and MutImageViewF borrow f32 planes
// (channel after channel, as in an NCHW tensor) with strides counted in
// elements, so a crop or a slot of a batch tensor can be viewed in place.
//
// Plain values; thread safety is that of the memory they point at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imageproc {

struct ImageView8 {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 1;
  size_t stride = 0;  // bytes from one row to the next

  const uint8_t* row(uint32_t y) const { return data + size_t(y) * stride; }
};

struct Image8 {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 1;
  std::vector<uint8_t> pixels;  // width × height × channels

  ImageView8 view() const {
    return ImageView8{pixels.data(), width, height, channels, size_t(width) * channels};
  }
  friend bool operator==(const Image8&, const Image8&) = default;
};

struct ImageViewF {
  const float* data = nullptr;
  size_t width = 0;
  size_t height = 0;
  size_t channels = 1;
  ptrdiff_t row_stride = 0;      // elements from one row to the next
  ptrdiff_t channel_stride = 0;  // elements from one plane to the next

  // A contiguous planar image (C × H × W).
  static ImageViewF planar(const float* data, size_t channels, size_t height, size_t width) {
    return ImageViewF{data, width, height, channels, ptrdiff_t(width), ptrdiff_t(width * height)};
  }
};

struct MutImageViewF {
  float* data = nullptr;
  size_t width = 0;
  size_t height = 0;
  size_t channels = 1;
  ptrdiff_t row_stride = 0;
  ptrdiff_t channel_stride = 0;

  static MutImageViewF planar(float* data, size_t channels, size_t height, size_t width) {
    return MutImageViewF{data, width, height, channels, ptrdiff_t(width), ptrdiff_t(width * height)};
  }
};

}  // namespace imageproc
