// Image resizing: bilinear for f32 planes, triangle and Lanczos-3 for
// 8-bit grey or RGB pixels.
//
// resize_bilinear maps each destination pixel to the source with half-pixel
// centres, as ONNX Resize in mode `linear` with `half_pixel` coordinates:
// x_src = (x + 0.5) / (out / in) − 0.5 in f32, clamped to [0, in − 1], and
// the two nearest samples weighted linearly; the same along y. Every
// channel plane is resized alike. The destination view is written in
// place, so a result can land directly in a slot of a larger tensor.
//
// resize_bilinear_sheared does the same along x, while along y it reads a
// band that slopes across the source: destination row y at source column s
// (the clamped x_src above) samples source row
// band.top + band.slope × s + (y + 0.5) / (out / band.rows) − 0.5, and a
// source row outside the image reads band.fill. A skewed text line comes
// out level in one interpolation.
//
// resample maps destination pixel centres to the source the same way and
// weights the source pixels with a separable filter (triangle, radius 1;
// Lanczos-3, radius 3). When shrinking, the filter is widened by the
// reduction factor so every source pixel contributes. Weights are
// precomputed once per axis and normalised to sum 1; results are rounded
// half away from zero and clamped to 0..255. Resizing to the source's own
// size returns the source unchanged.
//
// Errors are values: an empty source for a non-empty target, channel
// counts that differ or lie outside 1..4, or a target beyond 2^31 samples.
// The functions keep no state and are safe from any thread.
#pragma once

#include <cstdint>

#include "imageproc/image.h"
#include "imageproc/image_error.h"
#include "support/result.h"

namespace imageproc {

support::Result<void, ImageError> resize_bilinear(const ImageViewF& src, const MutImageViewF& dst);

struct SlopedBand {
  float top = 0.0f;    // its top at source column 0
  float rows = 0.0f;   // its height
  float slope = 0.0f;  // rows down per column
  float fill = 0.0f;   // what lies beyond the source's rows
};

support::Result<void, ImageError> resize_bilinear_sheared(const ImageViewF& src, const MutImageViewF& dst,
                                                          const SlopedBand& band);

enum class ResampleFilter : uint8_t { Triangle, Lanczos3 };

support::Result<Image8, ImageError> resample(const ImageView8& src, uint32_t width, uint32_t height,
                                             ResampleFilter filter);

}  // namespace imageproc
