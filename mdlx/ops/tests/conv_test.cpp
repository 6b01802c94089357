// Conv and ConvTranspose beyond the fixtures: the prepacked kernels agree
// with the per-run path (also when the run's weights or geometry differ
// from the packed ones), the fused activation, and the error cases.
#include <gtest/gtest.h>

#include "mdlx/ops/conv.h"
#include "mdlx/ops/conv_transpose.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::random_tensor;
using test::run_op1;

// Builds the inputs in Conv's order, X then W, appending B only when a bias is given, so a missing
// bias leaves a two-entry list.
std::vector<std::optional<Value>> conv_inputs(const Tensor& x, const Tensor& w,
                                              const std::optional<Tensor>& b) {
  std::vector<std::optional<Value>> in{Value(x), Value(w)};
  if (b) in.emplace_back(Value(*b));
  return in;
}

// One prepack comparison: x and w are the input and weight shapes, and bias adds w[0] values, one
// per output channel.
struct ConvCase {
  const char* name;
  Shape x, w;
  ops::ConvParams p;
  bool bias;
};

TEST(Conv, PrepackedMatchesPerRunPacking) {
  ops::ConvParams k3;
  k3.padding.pads = {1, 1, 1, 1};
  k3.strides = {2, 2};
  // Depthwise: eight groups with [8, 1, 5, 5] weights give each of eight channels its own 5x5
  // filter, and pads of 2 keep the 15x33 size.
  ops::ConvParams dw;
  dw.groups = 8;
  dw.padding.pads = {2, 2, 2, 2};
  dw.activation = kernels::Activation::hard_swish();
  // Two groups split six input channels into threes and four outputs into pairs; dilation 2 on the
  // first spatial axis spreads three kernel rows over five.
  ops::ConvParams grouped;
  grouped.groups = 2;
  grouped.dilations = {2, 1};
  ops::ConvParams same;
  same.padding.auto_pad = ops::AutoPad::SameUpper;
  same.strides = {2, 2};
  same.activation = kernels::Activation::relu();
  // One spatial axis, so pads holds a begin and an end: one before and two after.
  ops::ConvParams one_d;
  one_d.padding.pads = {1, 2};
  const ConvCase cases[] = {
      {"k3_stride2", {2, 5, 17, 19}, {7, 5, 3, 3}, k3, true},
      {"pointwise", {1, 9, 13, 21}, {20, 9, 1, 1}, {}, false},
      {"depthwise_k5", {2, 8, 15, 33}, {8, 1, 5, 5}, dw, true},
      {"groups_dilated", {1, 6, 12, 10}, {4, 3, 3, 2}, grouped, true},
      {"same_upper_stride2", {1, 3, 11, 14}, {5, 3, 4, 4}, same, true},
      {"one_d", {3, 4, 29}, {6, 4, 3}, one_d, false},
  };
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Tensor x = random_tensor(c.x, 1);
    const Tensor w = random_tensor(c.w, 2);
    const std::optional<Tensor> b = c.bias ? std::optional<Tensor>(random_tensor({c.w[0]}, 3)) : std::nullopt;
    auto plain = std::make_shared<ops::Conv>(c.p);
    // Slot 0 is null because X is not a constant; the span is cut to two entries when there is no
    // bias.
    const Tensor* consts[] = {nullptr, &w, b ? &*b : nullptr};
    auto packed = plain->prepack(std::span<const Tensor* const>(consts, c.bias ? 3 : 2));
    ASSERT_TRUE(packed);
    auto want = run_op1(plain, conv_inputs(x, w, b));
    ASSERT_TRUE(want) << want.error().message();
    auto got = run_op1(packed, conv_inputs(x, w, b));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(test::tensors_near(*got, *want, 1e-5));
    // Other weights than the packed ones are packed for the run.
    const Tensor w2 = random_tensor(c.w, 4);
    auto want2 = run_op1(plain, conv_inputs(x, w2, b));
    auto got2 = run_op1(packed, conv_inputs(x, w2, b));
    ASSERT_TRUE(want2 && got2);
    EXPECT_TRUE(test::tensors_near(*got2, *want2, 1e-5));
    // A different input size (SAME with stride 2 changes the pads).
    Shape x2 = c.x;
    // For same_upper_stride2 the width goes from 14 to 15; SAME_UPPER gives ceil(n / 2) outputs, 7
    // then 8, and the total pad (out - 1) * 2 + 4 - n goes from 2 to 3, so the packed operator
    // must follow the run's geometry.
    x2.back() += 1;
    const Tensor xb = random_tensor(x2, 5);
    auto want3 = run_op1(plain, conv_inputs(xb, w, b));
    auto got3 = run_op1(packed, conv_inputs(xb, w, b));
    ASSERT_TRUE(want3 && got3);
    EXPECT_TRUE(test::tensors_near(*got3, *want3, 1e-5));
  }
}

TEST(Conv, FusedActivationMatchesTheActivationAfterwards) {
  const Tensor x = random_tensor({1, 3, 9, 9}, 7);
  const Tensor w = random_tensor({4, 3, 3, 3}, 8);
  ops::ConvParams p;
  p.padding.pads = {1, 1, 1, 1};
  auto base = run_op1(std::make_shared<ops::Conv>(p), {Value(x), Value(w)});
  p.activation = kernels::Activation::leaky_relu(0.1f);
  auto fused = run_op1(std::make_shared<ops::Conv>(p), {Value(x), Value(w)});
  ASSERT_TRUE(base && fused);
  std::vector<float> want = base->to_vector<float>();
  // Leaky ReLU with slope 0.1 applied by hand to the unfused output, so -2 becomes -0.2 and
  // non-negative values stay.
  for (float& v : want) v = v < 0 ? 0.1f * v : v;
  EXPECT_TRUE(test::tensor_equals<float>(*fused, {1, 4, 9, 9}, want, 1e-6));
}

TEST(Conv, BadGeometryIsAnError) {
  struct Bad {
    const char* name;
    Shape x, w;
    ops::ConvParams p;
    const char* message;
  };
  ops::ConvParams g3;
  g3.groups = 3;
  ops::ConvParams g0;
  g0.groups = 0;
  ops::ConvParams zero_dilation;
  zero_dilation.dilations = {1, 0};
  ops::ConvParams short_pads;
  short_pads.padding.pads = {1, 1};
  ops::ConvParams wrong_kernel;
  wrong_kernel.kernel_shape = {3, 3};
  ops::ConvParams huge_stride;
  // A stride of 2^40, expected to be refused as too large rather than used to size the output.
  huge_stride.strides = {std::size_t{1} << 40, 1};
  // Each case breaks one rule: groups 3 against 4 outputs, groups 0, grouped weights needing 3 * 3
  // = 9 input channels against 6, a zero dilation, two pads where two spatial axes need four,
  // kernel_shape 3x3 against 1x1 weights, a 3-D input, a rank-3 weight for a rank-4 input, and
  // height 0.
  const Bad cases[] = {
      {"groups_do_not_divide_outputs", {1, 6, 5, 5}, {4, 2, 1, 1}, g3, "do not divide"},
      {"groups_zero", {1, 6, 5, 5}, {4, 2, 1, 1}, g0, "groups must be at least 1"},
      {"channel_mismatch_grouped", {1, 6, 5, 5}, {3, 3, 1, 1}, g3, "channels"},
      {"zero_dilation", {1, 2, 5, 5}, {1, 2, 3, 3}, zero_dilation, "zero entry in dilations"},
      {"pads_count", {1, 2, 5, 5}, {1, 2, 3, 3}, short_pads, "pads has 2 entries"},
      {"kernel_shape_mismatch", {1, 2, 5, 5}, {1, 2, 1, 1}, wrong_kernel, "kernel_shape"},
      {"huge_stride", {1, 2, 5, 5}, {1, 2, 1, 1}, huge_stride, "too large"},
      {"three_d", {1, 2, 4, 4, 4}, {1, 2, 1, 1, 1}, {}, "not supported"},
      {"rank_differs", {1, 2, 5, 5}, {1, 2, 3}, {}, "differ in rank"},
      {"empty_axis", {1, 2, 0, 5}, {1, 2, 1, 1}, {}, "empty"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_op1(std::make_shared<ops::Conv>(c.p),
                     {Value(random_tensor(c.x, 1)), Value(random_tensor(c.w, 2))});
    ASSERT_FALSE(r);
    // Only a substring of the message is required.
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
  // A bias of the wrong length.
  auto r = run_op1(std::make_shared<ops::Conv>(ops::ConvParams{}),
                   {Value(random_tensor({1, 2, 3, 3}, 1)), Value(random_tensor({4, 2, 1, 1}, 2)),
                    Value(random_tensor({3}, 3))});
  ASSERT_FALSE(r);
  // The weights [4, 2, 1, 1] give four output channels, so three bias values are one short.
  EXPECT_NE(r.error().message().find("B must hold 4 values"), std::string::npos) << r.error().message();
}

TEST(ConvTranspose, PrepackedMatchesPerRunPacking) {
  ops::ConvTransposeParams p;
  p.strides = {2, 2};
  p.padding.pads = {1, 0, 0, 1};
  p.output_padding = {1, 1};
  p.groups = 2;
  p.activation = kernels::Activation::relu();
  const Tensor x = random_tensor({2, 4, 7, 9}, 1);
  const Tensor w = random_tensor({4, 3, 3, 3}, 2);
  const Tensor b = random_tensor({6}, 3);
  auto plain = std::make_shared<ops::ConvTranspose>(p);
  const Tensor* consts[] = {nullptr, &w, &b};
  auto packed = plain->prepack(consts);
  ASSERT_TRUE(packed);
  auto want = run_op1(plain, {Value(x), Value(w), Value(b)});
  auto got = run_op1(packed, {Value(x), Value(w), Value(b)});
  ASSERT_TRUE(want && got) << (want ? got.error().message() : want.error().message());
  // Output = stride * (in - 1) + output_padding + kernel - pad_begin - pad_end: height 2 * 6 + 1 +
  // 3 - 1 - 0 = 15, width 2 * 8 + 1 + 3 - 0 - 1 = 19, and two groups of three give 6 channels.
  EXPECT_EQ(got->shape(), (Shape{2, 6, 15, 19}));
  EXPECT_TRUE(test::tensors_near(*got, *want, 1e-5));
}

TEST(ConvTranspose, OutputShapeIsReached) {
  ops::ConvTransposeParams p;
  p.strides = {2};
  p.output_shape = {12};  // one more than the kernel covers: bias only
  const Tensor x = random_tensor({1, 1, 4}, 1);
  const Tensor w = test::f32({1, 1, 3}, {1, 1, 1});
  const Tensor b = test::f32({1}, {0.5f});
  auto r = run_op1(std::make_shared<ops::ConvTranspose>(p), {Value(x), Value(w), Value(b)});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->shape(), (Shape{1, 1, 12}));
  // With a kernel of ones and bias 0.5, the last position, reached by no input, must hold the bias
  // alone.
  EXPECT_FLOAT_EQ(r->to_vector<float>()[11], 0.5f);
}

}  // namespace
}  // namespace mdlx
