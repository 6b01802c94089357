// Spatial attributes shared by Conv, ConvTranspose and the pooling
// operators: how padding is given, and the checked output extents and pads
// of each spatial axis.
//
// Pure functions and plain values; safe from any thread. Every size is
// checked against kMaxSpatial so that the arithmetic below cannot overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mdlx/errors.h"

namespace mdlx::ops {

// ONNX auto_pad. NotSet takes the explicit pads; the SAME forms choose
// pads so that out = ceil(in / stride), the odd pad at the end (Upper) or
// the beginning (Lower); Valid pads nothing.
enum class AutoPad { NotSet, SameUpper, SameLower, Valid };

struct Padding {
  AutoPad auto_pad = AutoPad::NotSet;
  // NotSet only: begins of every spatial axis, then their ends (ONNX
  // order); empty means zeros.
  std::vector<std::size_t> pads;
};

// Largest kernel, stride, dilation, pad or extent accepted.
inline constexpr std::size_t kMaxSpatial = std::size_t{1} << 31;

struct SpatialAxis {
  std::size_t in = 0, kernel = 1, stride = 1, dilation = 1;
  std::size_t pad_begin = 0, pad_end = 0;
  std::size_t out = 0;
};

// The axes of a convolution or pooling window over input extents `in`:
// strides and dilations empty (ones) or one per axis and non-zero, pads
// of 2 * axes entries, and a dilated kernel that fits the padded input.
// ceil_mode rounds the output extent up (pooling), dropping a last window
// that would start in the end padding.
RunResult<std::vector<SpatialAxis>> resolve_spatial(std::span<const std::int64_t> in,
                                                    std::span<const std::size_t> kernel,
                                                    std::span<const std::size_t> strides,
                                                    std::span<const std::size_t> dilations,
                                                    const Padding& padding, bool ceil_mode);

// Checks that a list attribute has 0 or `n` entries, none zero unless
// `zero_ok`: "strides has 3 entries for 2 spatial axes", "zero stride".
RunResult<void> check_axis_list(std::string_view what, std::span<const std::size_t> values, std::size_t n,
                                bool zero_ok);

}  // namespace mdlx::ops
