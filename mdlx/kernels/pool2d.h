// Max and average pooling of NCHW f32 planes, and global pooling.
//
// Inputs are `planes` contiguous planes (batch x channels) of in_h x in_w;
// outputs are planes of out_h x out_w chosen by the caller (so ceil_mode is
// the caller's choice of output size). Window (oh, ow) covers input rows
// oh*stride_h - pad_top + i*dilation_h for i < kernel_h, and columns alike.
// Padding never wins a max; a window with no input element gives the
// lowest float (max) or 0 (average). Work is spread over the pool.
//
// Preconditions (a violation aborts): non-zero kernel, stride, dilation.
#pragma once

#include <cstddef>

#include "mdlx/kernels/activation.h"

namespace mdlx::kernels {

struct Pool2dParams {
  std::size_t kernel_h = 1, kernel_w = 1;
  std::size_t stride_h = 1, stride_w = 1;
  std::size_t dilation_h = 1, dilation_w = 1;  // max pooling only
  std::size_t pad_top = 0, pad_left = 0, pad_bottom = 0, pad_right = 0;
  // Average: divide by the whole window clipped to the padded input (true)
  // or by the input elements it covers (false).
  bool count_include_pad = false;
};

void max_pool2d(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, const Pool2dParams& p,
                std::size_t out_h, std::size_t out_w, float* y, Isa isa = native_isa());

// Average pooling ignores dilation (ONNX AveragePool has none here).
void average_pool2d(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w,
                    const Pool2dParams& p, std::size_t out_h, std::size_t out_w, float* y);

// y[i] = mean (or max) of plane i's `size` values; size 0 gives 0 (or the lowest float).
void global_average_pool(const float* x, std::size_t planes, std::size_t size, float* y,
                         Isa isa = native_isa());
void global_max_pool(const float* x, std::size_t planes, std::size_t size, float* y);

}  // namespace mdlx::kernels
