// Resizing and constant padding of NCHW f32 planes.
//
// Inputs are `planes` contiguous planes (batch x channels) of in_h x in_w;
// outputs are contiguous planes of the stated size. Work is spread over
// the inference pool. Outputs must not overlap inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mdlx::kernels {

// The resize modes, for the kernels here and for the Resize operator and
// the readers that build it. What a model file stores is mapped to these
// where the file is read, so their order is free.
enum class ResizeMode : std::uint8_t { Nearest, Linear, Cubic };
// How an output coordinate maps back to the input (ONNX Resize's
// coordinate_transformation_mode). `scale` is output/input as given. The
// two tf_ modes are the operator's own: the kernels below do not take them.
enum class CoordinateMode : std::uint8_t {
  HalfPixel,
  Asymmetric,
  AlignCorners,
  PytorchHalfPixel,
  TfHalfPixelForNn,
  TfCropAndResize,
};
// How nearest mode rounds the source coordinate.
enum class NearestMode : std::uint8_t { Floor, Ceil, RoundPreferFloor, RoundPreferCeil };

// Bilinear: the source coordinate is clamped to [0, in-1] and the two
// nearest samples are mixed. Preconditions: in_h, in_w > 0 when the
// output is not empty; scales > 0 for the modes that use them; `mode` is
// not a tf_ one.
void resize_linear(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, float* y,
                   std::size_t out_h, std::size_t out_w, float scale_h, float scale_w, CoordinateMode mode);

// Nearest: the source coordinate is rounded by `rounding`, then clamped.
void resize_nearest(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, float* y,
                    std::size_t out_h, std::size_t out_w, float scale_h, float scale_w, CoordinateMode mode,
                    NearestMode rounding);

// Pads (or, with negative amounts, crops) each plane: the output is
// (in_h + top + bottom) x (in_w + left + right), which must not be
// negative; new cells hold `value`.
void pad_constant(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, float* y, long top,
                  long left, long bottom, long right, float value);

}  // namespace mdlx::kernels
