// Resizing and constant padding of NCHW f32 planes.
//
// Inputs are `planes` contiguous planes (batch x channels) of in_h x in_w;
// outputs are contiguous planes of the stated size. Work is spread over
// the inference pool. Outputs must not overlap inputs.
#pragma once

#include <cstddef>

namespace mdlx::kernels {

// How an output coordinate maps back to the input (ONNX Resize's
// coordinate_transformation_mode). `scale` is output/input as given.
enum class CoordinateMode { HalfPixel, PytorchHalfPixel, Asymmetric, AlignCorners };
enum class NearestMode { RoundPreferFloor, RoundPreferCeil, Floor, Ceil };

// Bilinear: the source coordinate is clamped to [0, in-1] and the two
// nearest samples are mixed. Preconditions: in_h, in_w > 0 when the
// output is not empty; scales > 0 for the modes that use them.
void resize_linear(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, float* y,
                   std::size_t out_h, std::size_t out_w, float scale_h, float scale_w, CoordinateMode mode);

// Nearest: the source coordinate is rounded by `rounding`, then clamped.
void resize_nearest(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, float* y,
                    std::size_t out_h, std::size_t out_w, float scale_h, float scale_w, CoordinateMode mode,
                    NearestMode rounding);

// Pads (or, with negative amounts, crops) each plane: the output is
// (in_h + top + bottom) x (in_w + left + right), which must not be
// negative; new cells hold `value`.
void pad_constant(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, float* y,
                  long top, long left, long bottom, long right, float value);

}  // namespace mdlx::kernels
