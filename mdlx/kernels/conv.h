// 2-D convolution and transposed convolution of NCHW f32 tensors, with the
// bias and activation fused into the write-out.
//
// A Conv2d / ConvTranspose2d is built once from the weights (which it
// copies and packs) and then run any number of times, from any threads at
// once: it is immutable after create(). Inputs and outputs are contiguous
// NCHW buffers owned by the caller; the output must not overlap the input.
//
// The method follows the parameters: 1x1 stride-1 unpadded convolutions are
// one GEMM per image and group (on AVX-512 CPUs reading the input in place,
// unpacked); depthwise ones (groups == in == out channels) use a direct
// kernel, SIMD for 3x3 and 5x5 with horizontal stride 1 or 2; everything
// else (Direct) copies the input rows a band of output rows needs, padded
// and split by column stride, and lets the GEMM read its patches there in
// place — or, where blocks of 16 output columns would leave over a quarter
// of their lanes idle (narrow outputs) or the rows of one band are too big
// for cache, packs the patches straight into the GEMM (im2col without the
// intermediate matrix). Work is spread over the inference pool across
// images, groups, row bands and output tiles.
//
// Preconditions (a violation aborts): valid() holds, the input extent is at
// least the dilated kernel once padded (out_h/out_w > 0 for a useful call),
// and the buffers have the sizes stated below.
#pragma once

#include <cstddef>
#include <vector>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/gemm.h"

namespace mdlx::kernels {

struct Conv2dParams {
  std::size_t in_channels = 0, out_channels = 0;
  std::size_t kernel_h = 1, kernel_w = 1;
  std::size_t stride_h = 1, stride_w = 1;
  std::size_t dilation_h = 1, dilation_w = 1;
  std::size_t pad_top = 0, pad_left = 0, pad_bottom = 0, pad_right = 0;
  std::size_t groups = 1;

  // Non-zero sizes, strides and dilations; channels divisible by groups.
  bool valid() const;
  // floor((in + pads - dilation*(kernel-1) - 1) / stride) + 1, or 0 when
  // the padded input is smaller than the dilated kernel.
  std::size_t out_h(std::size_t in_h) const;
  std::size_t out_w(std::size_t in_w) const;

  friend bool operator==(const Conv2dParams&, const Conv2dParams&) = default;
};

class Conv2d {
 public:
  // weights: out_channels x (in_channels/groups) x kernel_h x kernel_w;
  // bias: out_channels values or null. Both are copied.
  static Conv2d create(const Conv2dParams& params, const float* weights, const float* bias,
                       Activation activation = {});

  // x: batch x in_channels x in_h x in_w; y: batch x out_channels x
  // out_h(in_h) x out_w(in_w). Does nothing when the output is empty.
  void run(const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w, float* y,
           Isa isa = native_isa()) const;

  const Conv2dParams& params() const { return p_; }

  enum class Method { Pointwise, Direct, Depthwise };
  Method method() const { return method_; }

 private:
  Conv2dParams p_;
  Method method_ = Method::Direct;
  Activation activation_;
  std::vector<PackedA> packed_;  // one per group (GEMM methods)
  std::vector<float> weights_;   // depthwise: channels x kernel_h x kernel_w
  std::vector<float> bias_;      // empty when absent
};

struct ConvTranspose2dParams {
  std::size_t in_channels = 0, out_channels = 0;
  std::size_t kernel_h = 1, kernel_w = 1;
  std::size_t stride_h = 1, stride_w = 1;
  std::size_t dilation_h = 1, dilation_w = 1;
  std::size_t pad_top = 0, pad_left = 0, pad_bottom = 0, pad_right = 0;
  std::size_t output_padding_h = 0, output_padding_w = 0;
  std::size_t groups = 1;

  bool valid() const;
  // (in-1)*stride - pads + dilation*(kernel-1) + output_padding + 1, or 0
  // when the pads remove everything.
  std::size_t out_h(std::size_t in_h) const;
  std::size_t out_w(std::size_t in_w) const;

  friend bool operator==(const ConvTranspose2dParams&, const ConvTranspose2dParams&) = default;
};

// When the stride is at least the dilated kernel (taps never overlap, as
// in 2x2 stride-2 upsampling), each tile of the product is finished in the
// write-out and moved straight to its output pixels; otherwise the product
// goes to a column matrix that is then summed into the output.
class ConvTranspose2d {
 public:
  // weights: in_channels x (out_channels/groups) x kernel_h x kernel_w;
  // bias: out_channels values or null.
  static ConvTranspose2d create(const ConvTranspose2dParams& params, const float* weights, const float* bias,
                                Activation activation = {});

  // x: batch x in_channels x in_h x in_w; y: batch x out_channels x
  // out_h(in_h) x out_w(in_w).
  void run(const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w, float* y,
           Isa isa = native_isa()) const;

  const ConvTranspose2dParams& params() const { return p_; }

 private:
  void run_disjoint(const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w, float* y,
                    Isa isa) const;

  ConvTranspose2dParams p_;
  Activation activation_;
  std::vector<PackedA> packed_;  // per group: (out/g * kh * kw) x (in/g)
  std::vector<float> bias_;
  std::vector<float> row_bias_;  // the bias of each product row (channel, tap); empty when absent
};

}  // namespace mdlx::kernels
