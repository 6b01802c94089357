// A 1x1 convolution (stride 1, no padding, one group) of an f32 NCHW input
// by int8 weights, the input quantised to uint8 on the fly per tensor:
//   (xs, xzp) = the DynamicQuantizeLinear scale and zero point of the whole
//               input, all batch items together (quantize.h);
//   q         = x quantised with them;
//   y[b][m][j] = act(float(sum_k (q[b][k][j] - xzp) * W[m][k]) * s[m] + bias[m])
//   with s[m] = xs * ws[m] rounded to f32.
// Each step is the one the ONNX chain DynamicQuantizeLinear -> ConvInteger
// -> Cast -> Mul(Mul(xs, ws)) -> Add(bias) performs, in the same order and
// precision (the integer sum is exact; then one f32 multiply and a
// separate f32 add, never a fused multiply-add), so up to the activation
// the result equals that chain's value for value; the activation and its
// post affine step are the f32 GEMM's write-out (gemm_driver.h).
//
// On CPUs with AVX-512 VNNI the product runs on a 12 x 32 vpdpbusd
// micro-kernel over the whole depth held in registers. Elsewhere, up to
// kExactF32Depth input channels, the f32 GEMM computes the same integer
// sums exactly (every operand and partial sum is a whole number below
// 2^24), at the f32 kernel's speed; deeper, or with Isa::Portable, plain
// C++ loops give the same results, far slower. No integer in
// the sums can overflow while in_channels <= kMaxInChannels. The input
// is quantised straight into the micro-kernel's layout, four channels of
// one pixel in one 32-bit lane.
//
// An Int8Pointwise is built once from the weights (which it copies and
// packs) and then run any number of times from any threads at once: it is
// immutable after create(). Work is spread over the inference pool across
// column blocks and row tiles (inside pool::serially everything runs on the
// calling thread). Preconditions (a violation aborts): out_channels and
// in_channels non-zero, in_channels <= kMaxInChannels, the buffers of the
// sizes stated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/gemm.h"

namespace mdlx::kernels {

class Int8Pointwise {
 public:
  // Sums and zero-point corrections stay within i32 up to this depth.
  static constexpr std::size_t kMaxInChannels = 32768;
  // Sums stay below 2^24, exact in f32, up to this depth.
  static constexpr std::size_t kExactF32Depth = 512;

  // weights: out_channels x in_channels, row-major, values in -127..127 for
  // the exactness above (-128 works too; sums stay exact); weight_scales:
  // out_channels values; bias: out_channels values or null. All copied.
  static Int8Pointwise create(std::size_t out_channels, std::size_t in_channels, const std::int8_t* weights,
                              const float* weight_scales, const float* bias, Activation activation = {});

  // x: batch x in_channels x pixels; y: batch x out_channels x pixels; the
  // output must not overlap the input. Does nothing when the output is empty.
  // allow_vnni false takes the path of a CPU without VNNI (for tests):
  // the plain C++ product, compiled for AVX2 under Isa::Avx2.
  void run(const float* x, std::size_t batch, std::size_t pixels, float* y, Isa isa = native_isa(),
           bool allow_vnni = true) const;

  std::size_t out_channels() const { return m_; }
  std::size_t in_channels() const { return k_; }
  const Activation& activation() const { return activation_; }

  // Whether this CPU runs the VNNI micro-kernel for `isa`.
  static bool uses_vnni(Isa isa = native_isa());

 private:
  void run_f32(const float* x, std::size_t batch, std::size_t n, float* y, float scale,
               std::int32_t zero_point, const std::vector<float>& scales, Isa isa) const;
  PackedA float_weights() const;

  struct Free {
    void operator()(void* p) const;
  };
  std::size_t m_ = 0, k_ = 0;
  // Panels of 12 rows: [ceil(m/12)][ceil(k/4)][12][4] bytes, zero-padded.
  std::shared_ptr<std::int8_t> panels_;
  std::vector<std::int32_t> row_sums_;  // sum_k W[m][k], padded to the panels' rows
  std::vector<float> weight_scales_;
  std::vector<float> bias_;  // empty when absent
  Activation activation_;
  std::shared_ptr<const PackedA> float_weights_;  // made on CPUs without VNNI
};

}  // namespace mdlx::kernels
