/*
 * Checks Conv2d and ConvTranspose2d against scalar loops that sum in double. Each case builds the
 * operator once with Conv2d::create or ConvTranspose2d::create, then runs it for every ISA in
 * testing::isas(). Each run writes into a buffer with one guard value past the end, checks that
 * the guard is untouched, and compares the rest within a tolerance. Conv2d cases also assert which
 * method create picked. A separate test compares the AVX2 depthwise path bit for bit with a float
 * model that sums in the kernel's fixed order. Another test covers the output-size and validity
 * rules of Conv2dParams.
 */
#include "mdlx/kernels/conv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "mdlx/kernels/tests/reference.h"

namespace mdlx::kernels {
namespace {

using testing::expect_close;
using testing::isa_name;
using testing::random_floats;

// Direct convolution over NCHW input with weights laid out as
// [out_channels][in_channels/groups][kernel_h][kernel_w]. Each output starts from its bias (or 0
// when bias is null) and adds every tap in double. Taps that land outside the input are skipped,
// which is the same as reading zeros from the padding. Only the finished sum goes through the
// activation.
std::vector<double> reference_conv(const Conv2dParams& p, const std::vector<float>& x, std::size_t n,
                                   std::size_t h, std::size_t w, const std::vector<float>& wt,
                                   const float* bias, const Activation& act) {
  std::size_t oh_n = p.out_h(h), ow_n = p.out_w(w);
  // Per-group channel counts; the divisions assume the channel counts divide evenly by groups,
  // which valid() requires.
  std::size_t cin_g = p.in_channels / p.groups, cout_g = p.out_channels / p.groups;
  std::vector<double> y(n * p.out_channels * oh_n * ow_n);
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t co = 0; co < p.out_channels; ++co) {
      // Group of this output channel, e.g. 8 outputs in 4 groups give cout_g = 2, so co = 5 is in
      // group 2 and reads input channels 2*cin_g onward.
      std::size_t g = co / cout_g;
      for (std::size_t oh = 0; oh < oh_n; ++oh)
        for (std::size_t ow = 0; ow < ow_n; ++ow) {
          double acc = bias ? bias[co] : 0.0;
          for (std::size_t ci = 0; ci < cin_g; ++ci)
            for (std::size_t ki = 0; ki < p.kernel_h; ++ki)
              for (std::size_t kj = 0; kj < p.kernel_w; ++kj) {
                // Signed so that a tap in the top or left padding goes negative instead of
                // wrapping, e.g. oh = 0, ki = 0, pad_top = 1 gives ih = -1, which the next line
                // skips.
                long ih = long(oh * p.stride_h + ki * p.dilation_h) - long(p.pad_top);
                long iw = long(ow * p.stride_w + kj * p.dilation_w) - long(p.pad_left);
                if (ih < 0 || iw < 0 || ih >= long(h) || iw >= long(w)) continue;
                // g * cin_g + ci picks the ci-th input channel of this output channel's group.
                double xv = x[((b * p.in_channels + g * cin_g + ci) * h + ih) * w + iw];
                double wv = wt[((co * cin_g + ci) * p.kernel_h + ki) * p.kernel_w + kj];
                acc += xv * wv;
              }
          // The double sum is narrowed to float because act.apply takes a float; the result is
          // kept as a double only for the comparison.
          y[((b * p.out_channels + co) * oh_n + oh) * ow_n + ow] = act.apply(static_cast<float>(acc));
        }
    }
  return y;
}

// One shape: the layer parameters, batch n, input height and width, and the method Conv2d::create
// is required to choose for it.
struct ConvCase {
  const char* name;
  Conv2dParams p;
  std::size_t n, h, w;
  Conv2d::Method method;
};

// Shorthand for tests: the same pad on all four sides and the same dilation on both axes, with
// groups and dilation defaulting to 1.
Conv2dParams conv(std::size_t cin, std::size_t cout, std::size_t kh, std::size_t kw, std::size_t sh,
                  std::size_t sw, std::size_t pad, std::size_t groups = 1, std::size_t dil = 1) {
  Conv2dParams p;
  p.in_channels = cin;
  p.out_channels = cout;
  p.kernel_h = kh;
  p.kernel_w = kw;
  p.stride_h = sh;
  p.stride_w = sw;
  p.pad_top = p.pad_left = p.pad_bottom = p.pad_right = pad;
  p.groups = groups;
  p.dilation_h = p.dilation_w = dil;
  return p;
}

// The shapes Conv2d must get right, with the method each must choose.
using M = Conv2d::Method;
// Fields not named keep the member defaults of Conv2dParams, so only the top and right pads are
// nonzero here.
const Conv2dParams kAsym{
    .in_channels = 4, .out_channels = 3, .kernel_h = 3, .kernel_w = 3, .pad_top = 2, .pad_right = 1};

// Expected methods as the table demands them: stride-1 1x1 shapes, grouped or not, are Pointwise;
// a stride-2 1x1 is Direct; depthwise shapes with in = out = groups are Depthwise for every kernel
// size, stride, dilation and pad shown. A grouped shape with two outputs per group ("dw multiplier
// 2") must fall back to Direct.
const ConvCase kConvCases[] = {
    {"1x1", {.in_channels = 13, .out_channels = 7}, 3, 5, 19, M::Pointwise},
    {"1x1 grouped", {.in_channels = 12, .out_channels = 8, .groups = 4}, 2, 7, 9, M::Pointwise},
    {"1x1 stride 2", {.in_channels = 5, .out_channels = 6, .stride_h = 2, .stride_w = 2}, 1, 9, 8, M::Direct},
    {"3x3 pad 1",
     {.in_channels = 6,
      .out_channels = 24,
      .kernel_h = 3,
      .kernel_w = 3,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1},
     2,
     17,
     37,
     M::Direct},
    {"3x3 stride 2 rgb",
     {.in_channels = 3,
      .out_channels = 16,
      .kernel_h = 3,
      .kernel_w = 3,
      .stride_h = 2,
      .stride_w = 2,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1},
     2,
     23,
     31,
     M::Direct},
    {"1x3 pads",
     {.in_channels = 20,
      .out_channels = 9,
      .kernel_w = 3,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1},
     3,
     1,
     21,
     M::Direct},
    {"3x3 dilated",
     {.in_channels = 4,
      .out_channels = 5,
      .kernel_h = 3,
      .kernel_w = 3,
      .dilation_h = 2,
      .dilation_w = 2,
      .pad_top = 2,
      .pad_left = 2,
      .pad_bottom = 2,
      .pad_right = 2},
     1,
     13,
     11,
     M::Direct},
    {"5x3 grouped stride",
     {.in_channels = 8,
      .out_channels = 6,
      .kernel_h = 5,
      .kernel_w = 3,
      .stride_h = 2,
      .stride_w = 3,
      .pad_top = 2,
      .pad_left = 2,
      .pad_bottom = 2,
      .pad_right = 2,
      .groups = 2},
     2,
     14,
     16,
     M::Direct},
    {"kernel = input",
     {.in_channels = 3, .out_channels = 4, .kernel_h = 4, .kernel_w = 4},
     1,
     4,
     4,
     M::Direct},
    {"dw 3x3",
     {.in_channels = 5,
      .out_channels = 5,
      .kernel_h = 3,
      .kernel_w = 3,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1,
      .groups = 5},
     2,
     9,
     21,
     M::Depthwise},
    {"dw 3x3 s2",
     {.in_channels = 4,
      .out_channels = 4,
      .kernel_h = 3,
      .kernel_w = 3,
      .stride_h = 2,
      .stride_w = 2,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1,
      .groups = 4},
     2,
     11,
     35,
     M::Depthwise},
    {"dw 3x3 s(2,1)",
     {.in_channels = 3,
      .out_channels = 3,
      .kernel_h = 3,
      .kernel_w = 3,
      .stride_h = 2,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1,
      .groups = 3},
     1,
     12,
     41,
     M::Depthwise},
    {"dw 3x3 s(1,2)",
     {.in_channels = 3,
      .out_channels = 3,
      .kernel_h = 3,
      .kernel_w = 3,
      .stride_w = 2,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1,
      .groups = 3},
     1,
     12,
     40,
     M::Depthwise},
    {"dw 5x5",
     {.in_channels = 6,
      .out_channels = 6,
      .kernel_h = 5,
      .kernel_w = 5,
      .pad_top = 2,
      .pad_left = 2,
      .pad_bottom = 2,
      .pad_right = 2,
      .groups = 6},
     3,
     6,
     70,
     M::Depthwise},
    {"dw 5x5 s(2,1)",
     {.in_channels = 4,
      .out_channels = 4,
      .kernel_h = 5,
      .kernel_w = 5,
      .stride_h = 2,
      .pad_top = 2,
      .pad_left = 2,
      .pad_bottom = 2,
      .pad_right = 2,
      .groups = 4},
     2,
     12,
     33,
     M::Depthwise},
    {"dw 5x5 s2",
     {.in_channels = 2,
      .out_channels = 2,
      .kernel_h = 5,
      .kernel_w = 5,
      .stride_h = 2,
      .stride_w = 2,
      .pad_top = 2,
      .pad_left = 2,
      .pad_bottom = 2,
      .pad_right = 2,
      .groups = 2},
     1,
     9,
     9,
     M::Depthwise},
    {"dw 7x7 generic",
     {.in_channels = 3,
      .out_channels = 3,
      .kernel_h = 7,
      .kernel_w = 7,
      .stride_h = 3,
      .stride_w = 3,
      .pad_top = 3,
      .pad_left = 3,
      .pad_bottom = 3,
      .pad_right = 3,
      .groups = 3},
     1,
     15,
     17,
     M::Depthwise},
    {"dw 3x3 dilated",
     {.in_channels = 3,
      .out_channels = 3,
      .kernel_h = 3,
      .kernel_w = 3,
      .dilation_h = 2,
      .dilation_w = 2,
      .pad_top = 2,
      .pad_left = 2,
      .pad_bottom = 2,
      .pad_right = 2,
      .groups = 3},
     1,
     10,
     12,
     M::Depthwise},
    {"dw tiny",
     {.in_channels = 2,
      .out_channels = 2,
      .kernel_h = 3,
      .kernel_w = 3,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1,
      .groups = 2},
     1,
     1,
     1,
     M::Depthwise},
    {"dw multiplier 2",
     {.in_channels = 3,
      .out_channels = 6,
      .kernel_h = 3,
      .kernel_w = 3,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1,
      .groups = 3},
     1,
     8,
     8,
     M::Direct},
    // Outputs wide enough for the in-place patch reads: depth beyond one
    // k block, channel tiles with tails, strides 2 and 3, dilation.
    {"3x3 deep wide",
     {.in_channels = 40,
      .out_channels = 30,
      .kernel_h = 3,
      .kernel_w = 3,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1},
     1,
     9,
     70,
     M::Direct},
    {"3x3 many outputs",
     {.in_channels = 8,
      .out_channels = 100,
      .kernel_h = 3,
      .kernel_w = 3,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1},
     1,
     5,
     32,
     M::Direct},
    {"3x3 s2 wide",
     {.in_channels = 5,
      .out_channels = 7,
      .kernel_h = 3,
      .kernel_w = 3,
      .stride_h = 2,
      .stride_w = 2,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1},
     2,
     20,
     64,
     M::Direct},
    {"3x3 s3 dilated wide",
     {.in_channels = 4,
      .out_channels = 6,
      .kernel_h = 3,
      .kernel_w = 3,
      .stride_h = 3,
      .stride_w = 3,
      .dilation_h = 2,
      .dilation_w = 2,
      .pad_top = 2,
      .pad_left = 2,
      .pad_bottom = 2,
      .pad_right = 2},
     1,
     30,
     140,
     M::Direct},
    {"5x5 grouped wide",
     {.in_channels = 8,
      .out_channels = 6,
      .kernel_h = 5,
      .kernel_w = 5,
      .pad_top = 2,
      .pad_left = 2,
      .pad_bottom = 2,
      .pad_right = 2,
      .groups = 2},
     2,
     6,
     40,
     M::Direct},
    {"1x1 s2 wide", {.in_channels = 5, .out_channels = 6, .stride_h = 2, .stride_w = 2}, 1, 9, 48, M::Direct},
    {"3x5 s(2,1) wide",
     {.in_channels = 6,
      .out_channels = 5,
      .kernel_h = 3,
      .kernel_w = 5,
      .stride_h = 2,
      .pad_top = 1,
      .pad_left = 1,
      .pad_bottom = 1,
      .pad_right = 1},
     1,
     11,
     50,
     M::Direct},
    // Pads that differ on each side.
    {"asymmetric pads", kAsym, 1, 7, 10, M::Direct},
    {"asymmetric pads wide", kAsym, 1, 7, 44, M::Direct},
    {"asymmetric pads s(1,2) wide",
     {.in_channels = 4,
      .out_channels = 3,
      .kernel_h = 3,
      .kernel_w = 3,
      .stride_w = 2,
      .pad_top = 2,
      .pad_left = 1,
      .pad_right = 2},
     1,
     6,
     61,
     M::Direct},
    {"dw asymmetric pads",
     {.in_channels = 3,
      .out_channels = 3,
      .kernel_h = 5,
      .kernel_w = 5,
      .stride_w = 2,
      .pad_top = 1,
      .pad_left = 2,
      .pad_bottom = 3,
      .groups = 3},
     2,
     9,
     19,
     M::Depthwise},
};

// Every case draws fresh input, weights and bias from its own seeds. It is tried with every other
// activation in the shared list and with or without bias.
TEST(Conv2d, MatchesReference) {
  unsigned seed = 100;
  for (const ConvCase& c : kConvCases) {
    const Conv2dParams& p = c.p;
    // seed advances after each draw, so input, weights and bias of every case come from distinct
    // seeds.
    auto x = random_floats(c.n * p.in_channels * c.h * c.w, seed++);
    auto wt = random_floats(p.out_channels * (p.in_channels / p.groups) * p.kernel_h * p.kernel_w, seed++);
    auto bias = random_floats(p.out_channels, seed++);
    // ai steps by 2 and is offset by the current seed, so successive cases get different halves of
    // the activation list.
    for (std::size_t ai = 0; ai < std::size(testing::kActivations); ai += 2) {
      const Activation& act = testing::kActivations[(ai + seed) % std::size(testing::kActivations)];
      // ai = 0, 4, 8, ... pass the bias; ai = 2, 6, ... pass null, so both paths are run.
      const float* b = ai % 4 == 0 ? bias.data() : nullptr;
      // One operator serves all ISAs, so each run must leave it usable for the next.
      Conv2d op = Conv2d::create(p, wt.data(), b, act);
      EXPECT_EQ(op.method(), c.method) << c.name;
      auto want = reference_conv(p, x, c.n, c.h, c.w, wt, b, act);
      for (Isa isa : testing::isas()) {
        // One guard value past the end catches writes beyond the output.
        std::vector<float> y(want.size() + 1, 1234.5f);
        op.run(x.data(), c.n, c.h, c.w, y.data(), isa);
        EXPECT_EQ(y.back(), 1234.5f) << c.name;
        y.pop_back();
        // The tolerance covers the gap between float kernels and the double reference, including
        // the float narrowing before activation.
        expect_close(y, want, 2e-5, std::string(c.name) + " " + isa_name(isa));
      }
    }
  }
}

// out_h(7) with kernel 3, stride 2, pad 1 on each side is (7 + 2 - 3) / 2 + 1 = 4. out_w(8) is (8
// + 2 - 3) / 2 + 1 = 4, since the division floors 3.5 to 3.
TEST(Conv2d, OutputSize) {
  Conv2dParams p = conv(1, 1, 3, 3, 2, 2, 1);
  EXPECT_EQ(p.out_h(7), 4u);
  EXPECT_EQ(p.out_w(8), 4u);
  Conv2dParams big = conv(1, 1, 5, 5, 1, 1, 0);
  // A kernel taller than the input gives zero rows rather than a wrapped size, and the parameters
  // still count as valid.
  EXPECT_EQ(big.out_h(4), 0u);  // kernel larger than the input
  EXPECT_TRUE(big.valid());
  EXPECT_FALSE(conv(4, 6, 3, 3, 1, 1, 0, 4).valid());  // 6 not divisible by 4
  // stride_h of 0 must be rejected.
  EXPECT_FALSE(conv(4, 4, 3, 3, 0, 1, 0).valid());
}

// The SIMD depthwise kernel's sums in the exact order its results are
// fixed to, with std::fma: in the 32-column blocks a = bias takes the even
// taps t = ki*k + kj and b = 0 the odd ones, result a + b; in the columns
// past them four sums a[t & 3] (a[0] = bias), result (a0 + a1) + (a2 + a3).
// Padding taps multiply a zero like any other. The activations are the
// ones whose vector form is plain arithmetic, written as the vectors do it.
std::vector<float> ordered_depthwise(const Conv2dParams& p, const std::vector<float>& x, std::size_t n,
                                     std::size_t h, std::size_t w, const std::vector<float>& wt,
                                     const float* bias, const Activation& act) {
  // The kernel is taken as square (kernel_h for both axes), and column taps step by one. This
  // matches the cases below, which set only dilation_h.
  std::size_t oh_n = p.out_h(h), ow_n = p.out_w(w), k = p.kernel_h, c_n = p.in_channels;
  // Columns covered by whole 32-column blocks, e.g. 124 output columns give 96, leaving 28 for the
  // four-sum path.
  std::size_t blocked = ow_n / 32 * 32;
  std::vector<float> y(n * c_n * oh_n * ow_n);
  // i runs over batch-times-channel planes; since input and output channels map one to one, the
  // same i indexes both planes, and i % c_n picks the weights and bias.
  for (std::size_t i = 0; i < n * c_n; ++i) {
    const float* wc = wt.data() + (i % c_n) * k * k;
    for (std::size_t oh = 0; oh < oh_n; ++oh)
      for (std::size_t ow = 0; ow < ow_n; ++ow) {
        float acc[4] = {bias ? bias[i % c_n] : 0.0f, 0.0f, 0.0f, 0.0f};
        // In the blocks, taps alternate between two sums: for k = 3, taps 0, 2, 4, 6, 8 go to
        // acc[0], which holds the bias, and 1, 3, 5, 7 go to acc[1]. Past the blocks, t & 3
        // spreads them over four.
        std::size_t parts = ow < blocked ? 2 : 4;
        for (std::size_t t = 0; t < k * k; ++t) {
          long ih = long(oh * p.stride_h + t / k * p.dilation_h) - long(p.pad_top);
          long iw = long(ow * p.stride_w + t % k) - long(p.pad_left);
          bool inside = ih >= 0 && iw >= 0 && ih < long(h) && iw < long(w);
          // Padding taps still run the fma with a zero input instead of being skipped, as the
          // kernel does, so the sequence of roundings is the same.
          float xv = inside ? x[(i * h + ih) * w + iw] : 0.0f;
          // std::fma rounds once, like the vector fused multiply-add, which keeps each step
          // bit-identical.
          acc[t % parts] = std::fma(wc[t], xv, acc[t % parts]);
        }
        // The pairing of sums is part of the fixed order; any other grouping can round
        // differently.
        float v = parts == 2 ? acc[0] + acc[1] : (acc[0] + acc[1]) + (acc[2] + acc[3]);
        // HardSwish is written as the vector code writes it: fma(v, 1/6, 0.5), clamp to [0, 1],
        // multiply. Other kinds use apply_kind, and None is left as is.
        if (act.kind == ActivationKind::HardSwish)
          v = v * std::min(std::max(std::fma(v, 1.0f / 6.0f, 0.5f), 0.0f), 1.0f);
        else if (act.kind != ActivationKind::None)
          v = act.apply_kind(v);
        // The post affine step is one fused multiply-add, applied after the activation.
        if (act.has_post()) v = std::fma(v, act.post_scale, act.post_shift);
        y[(i * oh_n + oh) * ow_n + ow] = v;
      }
  }
  return y;
}

// Bit for bit, so that changing how the kernel blocks rows and columns
// cannot change a network's outputs. Widths give 32-column blocks, whole
// 8-column groups past them and a partial one; heights cover every band
// split of the rows. Left and bottom pads other than k/2 move which column
// tiles read the input in place and which rows are padding.
TEST(Conv2d, DepthwiseSimdKeepsItsOrderOfOperations) {
  // Runs only when the native ISA is exactly Isa::Avx2, because the run below asks for Isa::Avx2
  // explicitly.
  if (native_isa() != Isa::Avx2) GTEST_SKIP() << "no AVX2 on this CPU";
  // k is the kernel size on both axes, dil_h the vertical dilation and w the input width;
  // pad_shift moves the left and bottom pads away from k/2.
  struct Case {
    std::size_t k, sh, sw, dil_h, w;
    Activation act;
    int pad_shift = 0;  // added to the left and bottom pads
  };
  const Activation post{ActivationKind::HardSwish, 0.0f, 0.0f, 0.75f, -0.5f};
  // With pad_left = 1 and pad_right = 0, k = 3 and w = 125 give 124 output columns: three
  // 32-column blocks, three whole 8-column groups and a partial group of 4.
  const Case cases[] = {
      {3, 1, 1, 1, 125, Activation::hard_swish()},
      {3, 1, 1, 1, 29, Activation::none()},
      {3, 2, 1, 1, 97, post},
      {3, 1, 2, 1, 250, Activation::hard_swish()},
      {3, 1, 2, 1, 17, Activation::relu()},
      {5, 1, 1, 1, 125, Activation::hard_swish()},
      {5, 1, 1, 1, 64, post},
      {5, 2, 1, 1, 125, Activation::none()},
      {5, 1, 2, 1, 139, Activation::clip(-0.3f, 0.4f)},
      // Row steps the bands do not take: one output row at a time.
      {3, 3, 1, 1, 70, Activation::hard_swish()},
      {5, 1, 1, 2, 45, Activation::none()},
      {3, 1, 1, 1, 81, Activation::hard_swish(), -1},
      {5, 1, 1, 1, 67, Activation::relu(), -2},
      {5, 1, 1, 1, 100, Activation::hard_swish(), 2},
  };
  unsigned seed = 500;
  for (const Case& c : cases)
    for (std::size_t out_h = 1; out_h <= 13; ++out_h) {
      // Three channels in three groups, so the layer is depthwise; pad_top stays k/2.
      Conv2dParams p = conv(3, 3, c.k, c.k, c.sh, c.sw, c.k / 2, 3);
      p.dilation_h = c.dil_h;
      p.pad_right = c.k / 2 - 1;  // uneven, so the right edge is not a mirror of the left
      // e.g. k = 5 with shift -2 gives left and bottom pads of 0, and with shift 2 gives 4; k = 3
      // with shift -1 gives 0.
      p.pad_left = p.pad_bottom = static_cast<std::size_t>(static_cast<int>(c.k / 2) + c.pad_shift);
      // The padded height that yields out_h rows is (out_h - 1) * sh + (k - 1) * dil_h + 1. When
      // that does not exceed the pads, no input row is left. e.g. k = 5, shift 2 has pads 2 + 4 =
      // 6, so out_h 1 (5) and 2 (6) are skipped and out_h 3 gives h = 1.
      if ((out_h - 1) * c.sh + (c.k - 1) * c.dil_h + 1 <= p.pad_top + p.pad_bottom) continue;  // no input row
      // The smallest height giving out_h rows, so the last output row's window ends exactly on the
      // bottom pad.
      std::size_t h = (out_h - 1) * c.sh + (c.k - 1) * c.dil_h + 1 - p.pad_top - p.pad_bottom;
      ASSERT_EQ(p.out_h(h), out_h);
      auto x = random_floats(2 * 3 * h * c.w, seed++);
      auto wt = random_floats(3 * c.k * c.k, seed++);
      auto bias = random_floats(3, seed++);
      // Every third height runs without bias, which starts acc[0] at zero instead.
      const float* b = out_h % 3 == 0 ? nullptr : bias.data();
      Conv2d op = Conv2d::create(p, wt.data(), b, c.act);
      ASSERT_EQ(op.method(), Conv2d::Method::Depthwise);
      auto want = ordered_depthwise(p, x, 2, h, c.w, wt, b, c.act);
      std::vector<float> y(want.size() + 1, 1234.5f);
      op.run(x.data(), 2, h, c.w, y.data(), Isa::Avx2);
      std::string what = "k " + std::to_string(c.k) + " s(" + std::to_string(c.sh) + "," +
                         std::to_string(c.sw) + ") " + std::to_string(out_h) + "x" +
                         std::to_string(p.out_w(c.w));
      EXPECT_EQ(y.back(), 1234.5f) << what;
      y.pop_back();
      std::size_t bad = 0;
      for (std::size_t i = 0; i < y.size(); ++i)
        if (std::bit_cast<std::uint32_t>(y[i]) != std::bit_cast<std::uint32_t>(want[i]) && bad++ < 3)
          ADD_FAILURE() << what << " at " << i << ": " << y[i] << " want " << want[i];
      EXPECT_EQ(bad, 0u) << what;
    }
}

// Transposed convolution written as a scatter: each input pixel adds x * w into output (ih *
// stride + ki * dilation - pad) for every tap. Weights are laid out as
// [in_channels][out_channels/groups][kernel_h][kernel_w]. Positions outside the output, cropped by
// the pads, are dropped.
std::vector<double> reference_conv_transpose(const ConvTranspose2dParams& p, const std::vector<float>& x,
                                             std::size_t n, std::size_t h, std::size_t w,
                                             const std::vector<float>& wt, const float* bias,
                                             const Activation& act) {
  std::size_t oh_n = p.out_h(h), ow_n = p.out_w(w);
  std::size_t cin_g = p.in_channels / p.groups, cout_g = p.out_channels / p.groups;
  std::vector<double> y(n * p.out_channels * oh_n * ow_n, 0.0);
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t ci = 0; ci < p.in_channels; ++ci) {
      // Group of this input channel; it writes output channels g * cout_g through g * cout_g +
      // cout_g - 1.
      std::size_t g = ci / cin_g;
      for (std::size_t ih = 0; ih < h; ++ih)
        for (std::size_t iw = 0; iw < w; ++iw)
          for (std::size_t col = 0; col < cout_g; ++col)
            for (std::size_t ki = 0; ki < p.kernel_h; ++ki)
              for (std::size_t kj = 0; kj < p.kernel_w; ++kj) {
                // Signed for the same reason as in the forward reference, e.g. stride 2, pad_top
                // 1, ih = 0, ki = 0 gives oh = -1, which is dropped.
                long oh = long(ih * p.stride_h + ki * p.dilation_h) - long(p.pad_top);
                long ow = long(iw * p.stride_w + kj * p.dilation_w) - long(p.pad_left);
                if (oh < 0 || ow < 0 || oh >= long(oh_n) || ow >= long(ow_n)) continue;
                std::size_t co = g * cout_g + col;
                y[((b * p.out_channels + co) * oh_n + oh) * ow_n + ow] +=
                    double(x[((b * p.in_channels + ci) * h + ih) * w + iw]) *
                    wt[((ci * cout_g + col) * p.kernel_h + ki) * p.kernel_w + kj];
              }
    }
  // Bias and activation need a second pass: an output is finished only after every input that
  // reaches it has been added.
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t co = 0; co < p.out_channels; ++co)
      for (std::size_t i = 0; i < oh_n * ow_n; ++i) {
        double& v = y[(b * p.out_channels + co) * oh_n * ow_n + i];
        // Bias is added in double, then narrowed to float for apply.
        v = act.apply(static_cast<float>(v + (bias ? bias[co] : 0.0)));
      }
  return y;
}

TEST(ConvTranspose2d, MatchesReference) {
  struct Case {
    const char* name;
    ConvTranspose2dParams p;
    std::size_t n, h, w;
  };
  // Cases mix overlapping taps, where stride is less than the dilated kernel, with disjoint ones,
  // and cover groups, dilation, pads and output padding.
  const Case cases[] = {
      {"2x2 s2",
       {.in_channels = 6, .out_channels = 5, .kernel_h = 2, .kernel_w = 2, .stride_h = 2, .stride_w = 2},
       2,
       7,
       9},
      {"to one channel",
       {.in_channels = 8, .out_channels = 1, .kernel_h = 2, .kernel_w = 2, .stride_h = 2, .stride_w = 2},
       1,
       5,
       6},
      {"3x3 s2 pads outpad",
       {.in_channels = 4,
        .out_channels = 3,
        .kernel_h = 3,
        .kernel_w = 3,
        .stride_h = 2,
        .stride_w = 2,
        .pad_top = 1,
        .pad_left = 1,
        .pad_bottom = 1,
        .pad_right = 1,
        .output_padding_h = 1,
        .output_padding_w = 1},
       2,
       6,
       5},
      {"3x3 s1 overlap", {.in_channels = 3, .out_channels = 4, .kernel_h = 3, .kernel_w = 3}, 1, 8, 7},
      {"grouped dilated",
       {.in_channels = 4,
        .out_channels = 6,
        .kernel_h = 3,
        .kernel_w = 2,
        .stride_h = 3,
        .stride_w = 2,
        .dilation_h = 2,
        .dilation_w = 2,
        .pad_top = 2,
        .pad_left = 1,
        .pad_right = 1,
        .output_padding_w = 1,
        .groups = 2},
       1,
       5,
       7},
      // Disjoint taps (stride >= dilated kernel): tiles go straight to the
      // output. Product rows beyond one tile, rows with SIMD tails, pads
      // that crop, output padding and strides that leave gaps.
      {"2x2 s2 wide, two row tiles",
       {.in_channels = 5, .out_channels = 30, .kernel_h = 2, .kernel_w = 2, .stride_h = 2, .stride_w = 2},
       2,
       9,
       37},
      {"2x2 s2 cropped",
       {.in_channels = 3,
        .out_channels = 4,
        .kernel_h = 2,
        .kernel_w = 2,
        .stride_h = 2,
        .stride_w = 2,
        .pad_top = 1,
        .pad_left = 1,
        .pad_bottom = 1,
        .pad_right = 1},
       1,
       6,
       20},
      {"2x2 s2 output padding",
       {.in_channels = 3,
        .out_channels = 4,
        .kernel_h = 2,
        .kernel_w = 2,
        .stride_h = 2,
        .stride_w = 2,
        .output_padding_h = 1,
        .output_padding_w = 1},
       1,
       5,
       19},
      {"2x2 s2 output padding within the pads",
       {.in_channels = 3,
        .out_channels = 4,
        .kernel_h = 2,
        .kernel_w = 2,
        .stride_h = 2,
        .stride_w = 2,
        .pad_bottom = 1,
        .pad_right = 1,
        .output_padding_h = 1,
        .output_padding_w = 1},
       1,
       5,
       19},
      {"3x2 s(4,2) gaps",
       {.in_channels = 4, .out_channels = 2, .kernel_h = 3, .kernel_w = 2, .stride_h = 4, .stride_w = 2},
       1,
       4,
       11},
      {"2x2 s3 dilated 2, grouped",
       {.in_channels = 6,
        .out_channels = 4,
        .kernel_h = 2,
        .kernel_w = 2,
        .stride_h = 3,
        .stride_w = 3,
        .dilation_h = 2,
        .dilation_w = 2,
        .groups = 2},
       2,
       5,
       8},
      {"2x2 s2 grouped, long rows",
       {.in_channels = 4,
        .out_channels = 6,
        .kernel_h = 2,
        .kernel_w = 2,
        .stride_h = 2,
        .stride_w = 2,
        .groups = 2},
       1,
       3,
       300},
  };
  unsigned seed = 300;
  for (const Case& c : cases) {
    const ConvTranspose2dParams& p = c.p;
    auto x = random_floats(c.n * p.in_channels * c.h * c.w, seed++);
    auto wt = random_floats(p.in_channels * (p.out_channels / p.groups) * p.kernel_h * p.kernel_w, seed++);
    auto bias_values = random_floats(p.out_channels, seed++);
    // After the three draws, seed picks both the bias choice (null when seed % 3 == 0) and the one
    // activation this case uses.
    const float* bias = seed % 3 == 0 ? nullptr : bias_values.data();
    const Activation& act = testing::kActivations[seed % std::size(testing::kActivations)];
    ConvTranspose2d op = ConvTranspose2d::create(p, wt.data(), bias, act);
    auto want = reference_conv_transpose(p, x, c.n, c.h, c.w, wt, bias, act);
    for (Isa isa : testing::isas()) {
      // -7 is the guard here; any run that writes past the output changes it.
      std::vector<float> y(want.size() + 1, -7.0f);
      op.run(x.data(), c.n, c.h, c.w, y.data(), isa);
      EXPECT_EQ(y.back(), -7.0f) << c.name;
      y.pop_back();
      expect_close(y, want, 2e-5, std::string(c.name) + " " + isa_name(isa));
    }
  }
}

}  // namespace
}  // namespace mdlx::kernels
