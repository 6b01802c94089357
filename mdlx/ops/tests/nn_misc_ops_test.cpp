// Pooling, Pad, Resize and the normalisations beyond the fixtures: integer
// MaxPool, refused options, Pad's wrap / wide reflect / axes / integer
// fill, Resize's tf_half_pixel_for_nn and aspect policy, in-place
// normalisation and LayerNormalization's statistics outputs.
#include <gtest/gtest.h>

#include "mdlx/ops/batch_normalization.h"
#include "mdlx/ops/layer_normalization.h"
#include "mdlx/ops/pad.h"
#include "mdlx/ops/pooling.h"
#include "mdlx/ops/resize.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::run_op1;

// The int8 and uint8 runs must equal the float run cast back, with uint8 shifted by 11. Pads of 1
// and 0 at the start and 1 and 1 at the end make a 7 x 7 padded plane. A 3 x 2 kernel with strides
// 2 and 1 then gives 3 x 6 outputs. Every window covers real cells, and adding 11 does not change
// which value is largest.
TEST(MaxPool, IntegerTypesMatchFloat) {
  ops::MaxPoolParams p;
  p.kernel_size = {3, 2};
  p.strides = {2, 1};
  p.padding.pads = {1, 0, 1, 1};
  std::vector<float> fv;
  std::vector<std::int8_t> iv;
  std::vector<std::uint8_t> uv;
  for (int i = 0; i < 2 * 5 * 6; ++i) {
    // v ranges over -11 to 11, which fits int8, and v + 11 over 0 to 22, which fits uint8.
    const int v = (i * 37) % 23 - 11;
    fv.push_back(static_cast<float>(v));
    iv.push_back(static_cast<std::int8_t>(v));
    uv.push_back(static_cast<std::uint8_t>(v + 11));
  }
  auto op = std::make_shared<ops::MaxPool>(p);
  auto rf = run_op1(op, {Value(f32({1, 2, 5, 6}, fv))});
  auto ri = run_op1(op, {Value(test::make<std::int8_t>({1, 2, 5, 6}, iv))});
  auto ru = run_op1(op, {Value(test::make<std::uint8_t>({1, 2, 5, 6}, uv))});
  ASSERT_TRUE(rf && ri && ru);
  std::vector<std::int8_t> wi;
  std::vector<std::uint8_t> wu;
  for (float v : rf->to_vector<float>()) {
    wi.push_back(static_cast<std::int8_t>(v));
    wu.push_back(static_cast<std::uint8_t>(v + 11));
  }
  EXPECT_TRUE(test::tensor_equals<std::int8_t>(*ri, rf->shape(), wi));
  EXPECT_TRUE(test::tensor_equals<std::uint8_t>(*ru, rf->shape(), wu));
}

// Three things are refused: asking MaxPool for a second (Indices) output, a three-dimensional
// kernel on a 5-D input, and an AveragePool stride of 0. Each error is matched by a fragment of
// its message.
TEST(Pooling, RefusedOptionsAreErrors) {
  ops::MaxPoolParams p;
  p.kernel_size = {2, 2};
  auto two = test::run_op(std::make_shared<ops::MaxPool>(p), {Value(f32({1, 1, 2, 2}, {1, 2, 3, 4}))}, 2);
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().message().find("Indices"), std::string::npos);
  p.kernel_size = {1, 1, 1};
  auto three = run_op1(std::make_shared<ops::MaxPool>(p), {Value(f32({1, 1, 1, 1, 1}, {1}))});
  ASSERT_FALSE(three);
  EXPECT_NE(three.error().message().find("not supported"), std::string::npos);
  ops::AveragePoolParams a;
  a.kernel_size = {2};
  a.strides = {0};
  auto zero = run_op1(std::make_shared<ops::AveragePool>(a), {Value(f32({1, 1, 4}, {1, 2, 3, 4}))});
  ASSERT_FALSE(zero);
  EXPECT_NE(zero.error().message().find("zero entry in strides"), std::string::npos);
}

// Pads list every start first, then every end, for the axes used. Wrap {0, 2, 0, 1} adds two
// columns before and one after, so row 1, 2, 3 becomes 2, 3, 1, 2, 3, 1.
TEST(Pad, ModesAxesAndTypes) {
  struct Case {
    const char* name;
    ops::PadMode mode;
    std::vector<std::int32_t> pads;
    std::optional<std::vector<std::int32_t>> axes;
    Shape shape;
    std::vector<float> want;
  };
  // Reflect by 5 on an axis of 3 keeps bouncing: indices -5 to -1 map to 1, 0, 1, 2, 1, so the row
  // gains 2, 1, 2, 3, 2 in front. Edge adds one row before, and the -1 crops the first column.
  const Case cases[] = {
      {"wrap", ops::PadMode::Wrap, {0, 2, 0, 1}, std::nullopt, {2, 6}, {2, 3, 1, 2, 3, 1, 5, 6, 4, 5, 6, 4}},
      {"reflect_wider_than_axis",
       ops::PadMode::Reflect,
       {5, 0},
       std::vector<std::int32_t>{1},
       {2, 8},
       {2, 1, 2, 3, 2, 1, 2, 3, 5, 4, 5, 6, 5, 4, 5, 6}},
      {"edge_on_rows_crop_columns",
       ops::PadMode::Edge,
       {1, -1, 0, 0},
       std::nullopt,
       {3, 2},
       {2, 3, 2, 3, 5, 6}},
  };
  const Tensor x = f32({2, 3}, {1, 2, 3, 4, 5, 6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ops::PadParams p;
    p.mode = c.mode;
    // The third input, the constant value, is left out; the axes input goes fourth when present.
    std::vector<std::optional<Value>> in{
        Value(x), Value(i32({static_cast<std::int64_t>(c.pads.size())}, c.pads)), std::nullopt};
    if (c.axes) in.emplace_back(Value(i32({static_cast<std::int64_t>(c.axes->size())}, *c.axes)));
    auto r = run_op1(std::make_shared<ops::Pad>(p), std::move(in));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(test::tensor_equals<float>(*r, c.shape, c.want));
  }
  // uint8 with a constant value input.
  auto u = run_op1(std::make_shared<ops::Pad>(),
                   {Value(test::make<std::uint8_t>({2}, {7, 8})), Value(i32({2}, {1, 2})),
                    Value(Tensor::scalar<std::uint8_t>(200))});
  ASSERT_TRUE(u) << u.error().message();
  // Pads {1, 2} put one 200 before and two after.
  EXPECT_TRUE(test::tensor_equals<std::uint8_t>(*u, {5}, {200, 7, 8, 200, 200}));
}

// Cropping 2 from each side of a 3-wide axis removes more than it has. Three pad values do not fit
// a rank-2 input, and only that failure is checked. Edge mode needs a border value, so an empty
// input is refused.
TEST(Pad, BadPadsAreErrors) {
  const Tensor x = f32({2, 3}, {1, 2, 3, 4, 5, 6});
  auto crop = run_op1(std::make_shared<ops::Pad>(), {Value(x), Value(i32({4}, {0, -2, 0, -2}))});
  ASSERT_FALSE(crop);
  EXPECT_NE(crop.error().message().find("crop more"), std::string::npos);
  auto count = run_op1(std::make_shared<ops::Pad>(), {Value(x), Value(i32({3}, {0, 1, 0}))});
  ASSERT_FALSE(count);
  ops::PadParams edge;
  edge.mode = ops::PadMode::Edge;
  auto empty = run_op1(std::make_shared<ops::Pad>(edge), {Value(f32({0}, {})), Value(i32({2}, {1, 1}))});
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message().find("empty"), std::string::npos);
  struct AxesCase {
    std::vector<std::int32_t> axes;
    const char* error;
  };
  const AxesCase axes_cases[] = {{{2}, "axis 2 is out of range for rank 2"},
                                 {{1, -1}, "axis -1 is given twice"}};
  for (const AxesCase& c : axes_cases) {
    SCOPED_TRACE(c.error);
    // Each axes list gets 2 * n pads of 1, so only the axes can be at fault; 1 and -1 name the
    // same axis of a rank-2 input.
    const auto n = static_cast<std::int64_t>(c.axes.size());
    auto bad = run_op1(std::make_shared<ops::Pad>(),
                       {Value(x), Value(i32({2 * n}, std::vector<std::int32_t>(2 * c.axes.size(), 1))),
                        std::nullopt, Value(i32({n}, c.axes))});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find(c.error), std::string::npos) << bad.error().message();
  }
}

TEST(Resize, TfHalfPixelForNnAndAspectPolicy) {
  ops::ResizeParams p;
  p.coord_mode = kernels::CoordinateMode::TfHalfPixelForNn;
  const Tensor x = f32({1, 1, 2, 3}, {1, 2, 3, 4, 5, 6});
  // Output shape: 2 rows times 1.5 give 3, and 3 columns times 0.5 give 1.
  auto r = run_op1(std::make_shared<ops::Resize>(p),
                   {Value(x), std::nullopt, Value(f32({4}, {1, 1, 1.5f, 0.5f}))});
  ASSERT_TRUE(r) << r.error().message();
  // rows (i + 0.5) / 1.5 -> 0, 1, 1; columns (j + 0.5) / 0.5 -> 1.
  EXPECT_TRUE(test::tensor_equals<float>(*r, {1, 1, 3, 1}, {2, 5, 5}));
  ops::ResizeParams q;
  q.keep_aspect_ratio_policy = ops::ResizeAspectPolicy::NotLarger;
  q.axes = {2, 3};
  // NotLarger takes the smaller of 4 / 2 = 2 and 4 / 3 for both axes, so the 2 x 3 plane becomes
  // about 2.67 x 4, rounded to 3 x 4.
  auto s = run_op1(std::make_shared<ops::Resize>(q),
                   {Value(x), std::nullopt, std::nullopt, Value(i32({2}, {4, 4}))});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->shape(), (Shape{1, 1, 3, 4}));  // scale 4/3 for both axes
}

// Giving scales and sizes together, a scale of 2 on the batch axis, and a negative scale must each
// fail.
TEST(Resize, BadInputsAreErrors) {
  const Tensor x = f32({1, 1, 2, 2}, {1, 2, 3, 4});
  auto op = std::make_shared<ops::Resize>();
  auto both =
      run_op1(op, {Value(x), std::nullopt, Value(f32({4}, {1, 1, 2, 2})), Value(i32({4}, {1, 1, 4, 4}))});
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().message().find("exactly one"), std::string::npos);
  auto batch = run_op1(op, {Value(x), std::nullopt, Value(f32({4}, {2, 1, 2, 2}))});
  ASSERT_FALSE(batch);
  EXPECT_NE(batch.error().message().find("not supported"), std::string::npos);
  auto neg = run_op1(op, {Value(x), std::nullopt, Value(f32({4}, {1, 1, -2, 2}))});
  ASSERT_FALSE(neg);
}

// Inputs are X, scale, bias, mean and variance, with epsilon 0 so the traces are exact. Channel 0
// computes (x - 1) * 2, turning 1, 2 into 0, 2. Channel 1 computes x / sqrt(3) + 1. The result
// must sit in X's moved buffer.
TEST(BatchNormalization, WritesInPlaceWhenTheInputIsTaken) {
  Tensor x = f32({1, 2, 2}, {1, 2, 3, 4});
  const void* buffer = x.raw_data();
  std::vector<std::optional<Value>> in;
  in.emplace_back(Value(std::move(x)));
  in.emplace_back(Value(f32({2}, {2, 1})));
  in.emplace_back(Value(f32({2}, {0, 1})));
  in.emplace_back(Value(f32({2}, {1, 0})));
  in.emplace_back(Value(f32({2}, {1, 3})));
  ops::BatchNormalizationParams p;
  p.epsilon = 0.0f;
  auto r = run_op1(std::make_shared<ops::BatchNormalization>(p), std::move(in));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->raw_data(), buffer);
  const float s3 = 1.0f / std::sqrt(3.0f);
  EXPECT_TRUE(test::tensor_equals<float>(*r, {1, 2, 2}, {0, 2, 3 * s3 + 1, 4 * s3 + 1}, 1e-6));
}

// With axis 1, each row is normalised on its own. Row 1, 3 has mean 2 and variance 1; row 2, 6 has
// mean 4 and variance 4. Both become -1, 1. The second output holds the means {2, 4} and the third
// the inverse standard deviations {1, 0.5}, both of shape [2, 1]. Axis 2 is outside rank 2.
TEST(LayerNormalization, StatisticsOutputsAndBadAxis) {
  ops::LayerNormalizationParams p;
  p.axis = 1;
  p.epsilon = 0.0f;
  auto r = test::run_op(std::make_shared<ops::LayerNormalization>(p),
                        {Value(f32({2, 2}, {1, 3, 2, 6})), Value(f32({2}, {1, 1}))}, 3);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(test::tensor_equals<float>(*(*r)[0].as_tensor(), {2, 2}, {-1, 1, -1, 1}, 1e-6));
  EXPECT_TRUE(test::tensor_equals<float>(*(*r)[1].as_tensor(), {2, 1}, {2, 4}));
  EXPECT_TRUE(test::tensor_equals<float>(*(*r)[2].as_tensor(), {2, 1}, {1, 0.5f}, 1e-6));
  p.axis = 2;
  auto bad = run_op1(std::make_shared<ops::LayerNormalization>(p),
                     {Value(f32({2, 2}, {1, 3, 2, 2})), Value(f32({2}, {1, 1}))});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("out of range"), std::string::npos);
}

}  // namespace
}  // namespace mdlx
