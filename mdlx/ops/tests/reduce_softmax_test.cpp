// Reductions, Softmax and ArgMax beyond the fixtures: several reduced axis
// groups, shapes big enough for the threaded and column paths, empty
// reductions, int32 types and the in-place softmax.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mdlx/ops/arg_max.h"
#include "mdlx/ops/reduce.h"
#include "mdlx/ops/softmax.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::run_op1;
using test::tensor_equals;

// Deterministic values in [-2, 2).
Tensor pattern(Shape shape) {
  // Filled through mutable_data, so the tensor is contiguous row-major and flat index i is element
  // i of the shape.
  Tensor t = std::move(Tensor::empty(DataType::Float, std::move(shape))).value();
  float* p = t.mutable_data<float>();
  // 37 and 101 share no factor, so the values cycle through 101 steps of 1/25.25, from -2 up to
  // about 1.96; e.g. i = 3 gives 111 % 101 = 10, and 10 / 25.25 - 2 ≈ -1.60.
  for (std::int64_t i = 0; i < t.numel(); ++i) p[i] = static_cast<float>((i * 37) % 101) / 25.25f - 2.0f;
  return t;
}

// Sum over the axes in `red` of a 3-D tensor, in double.
std::vector<float> naive_sum3(const Tensor& x, bool r0, bool r1, bool r2, bool square) {
  const std::int64_t a = x.dim(0), b = x.dim(1), c = x.dim(2);
  // Each reduced axis keeps size 1 in the reference, matching the kept-dimension shape the test
  // expects.
  const std::int64_t oa = r0 ? 1 : a, ob = r1 ? 1 : b, oc = r2 ? 1 : c;
  // Accumulating in double keeps the reference close to exact, so the tolerance below covers only
  // the operator's float rounding.
  std::vector<double> acc(static_cast<std::size_t>(oa * ob * oc), 0.0);
  const float* p = x.data<float>();
  for (std::int64_t i = 0; i < a; ++i)
    for (std::int64_t j = 0; j < b; ++j)
      for (std::int64_t k = 0; k < c; ++k) {
        const double v = p[(i * b + j) * c + k];
        // A reduced axis always maps to index 0, so all its elements add into one cell; e.g. shape
        // {3,4,5} reduced over {0,2} sends element (2,3,4) to cell 3 of the {1,4,1} result.
        acc[static_cast<std::size_t>(((r0 ? 0 : i) * ob + (r1 ? 0 : j)) * oc + (r2 ? 0 : k))] +=
            square ? v * v : v;
      }
  return std::vector<float>(acc.begin(), acc.end());
}

TEST(ReduceTest, AxisGroupsAndLargeShapesMatchNaiveSums) {
  struct Case {
    Shape shape;
    std::vector<std::int64_t> axes;
    ops::ReduceKind kind;
  };
  const Case cases[] = {
      {{3, 4, 5}, {0, 2}, ops::ReduceKind::Sum},         // two separate groups
      {{64, 300, 9}, {1}, ops::ReduceKind::Sum},         // column path, threaded
      {{300, 7, 400}, {2}, ops::ReduceKind::SumSquare},  // rows, threaded
      {{1, 5000, 40}, {1}, ops::ReduceKind::Sum},        // one outer, column chunks
      {{2, 3, 1}, {2}, ops::ReduceKind::SumSquare},      // only a size-1 axis
  };
  for (const Case& c : cases) {
    const Tensor x = pattern(c.shape);
    bool red[3] = {false, false, false};
    // The axes in these cases are non-negative and below 3, so they index red directly.
    for (std::int64_t a : c.axes) red[a] = true;
    ops::ReduceParams p{c.axes, true, false};
    auto out = run_op1(std::make_shared<ops::Reduce>(c.kind, p), {x});
    ASSERT_TRUE(out) << out.error().message();
    const bool square = c.kind == ops::ReduceKind::SumSquare;
    Shape want_shape = c.shape;
    for (std::int64_t a : c.axes) want_shape[static_cast<std::size_t>(a)] = 1;
    // The 2e-2 tolerance allows for float accumulation over as many as 5000 terms, checked against
    // the double reference.
    EXPECT_TRUE(tensor_equals<float>(*out, want_shape, naive_sum3(x, red[0], red[1], red[2], square), 2e-2))
        << shape_text(c.shape);
  }
}

TEST(ReduceTest, EmptyReductionsAndIntegers) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    ops::ReduceKind kind;
    float want;
  };
  // Reducing axis 1 of a {2, 0} tensor leaves each of the two outputs with no elements, so each
  // kind must give its identity: 0 for the sums, 1 for Prod, -inf for Max, inf for Min, and NaN
  // for Mean as 0 / 0.
  const Case cases[] = {
      {ops::ReduceKind::Sum, 0},
      {ops::ReduceKind::Prod, 1},
      {ops::ReduceKind::Max, -inf},
      {ops::ReduceKind::Min, inf},
      {ops::ReduceKind::L2, 0},
      {ops::ReduceKind::SumSquare, 0},
      {ops::ReduceKind::Mean, std::numeric_limits<float>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    // Axis 1 is dropped from the output here, which is why the result has shape {2}.
    auto out = run_op1(
        std::make_shared<ops::Reduce>(c.kind, ops::ReduceParams{std::vector<std::int64_t>{1}, false, false}),
        {f32({2, 0}, {})});
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->shape(), Shape{2});
    for (float v : out->to_vector<float>()) {
      // Compared directly: infinities and NaN do not fit a tolerance.
      if (std::isnan(c.want)) {
        EXPECT_TRUE(std::isnan(v));
      } else {
        EXPECT_EQ(v, c.want);
      }
    }
  }
  // int32 sums wrap; the int32 mean truncates.
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  auto sum =
      run_op1(std::make_shared<ops::Reduce>(ops::ReduceKind::Sum, ops::ReduceParams{}), {i32({2}, {big, 1})});
  ASSERT_TRUE(sum);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*sum, {1}, {std::numeric_limits<std::int32_t>::min()}));
  auto mean = run_op1(
      std::make_shared<ops::Reduce>(ops::ReduceKind::Mean, ops::ReduceParams{std::nullopt, false, false}),
      {i32({3}, {1, 2, 4})});
  ASSERT_TRUE(mean);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*mean, {}, {2}));
  // The second input names axes 1 and -1; on a rank-2 input -1 resolves to 1, so one axis is given
  // twice and the run must fail.
  auto twice = run_op1(std::make_shared<ops::Reduce>(ops::ReduceKind::Max, ops::ReduceParams{}),
                       {f32({2, 2}, {1, 2, 3, 4}), i32({2}, {1, -1})});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "axis -1 is given twice");
}

TEST(ReduceTest, NoopWithEmptyAxesStillMapsElements) {
  struct Case {
    ops::ReduceKind kind;
    std::vector<float> want;
  };
  // What onnxruntime gives for [-3, 2].
  const Case cases[] = {
      {ops::ReduceKind::SumSquare, {9, 4}},
      {ops::ReduceKind::L2, {3, 2}},
      {ops::ReduceKind::Mean, {-3, 2}},
      {ops::ReduceKind::Prod, {-3, 2}},
  };
  for (const Case& c : cases) {
    // With the empty axes input and the third flag set nothing is reduced, yet each element still
    // goes through its kind's per-element step: SumSquare squares, L2 squares and takes the root
    // (giving |v|), Mean and Prod leave it as it is.
    auto out = run_op1(std::make_shared<ops::Reduce>(c.kind, ops::ReduceParams{std::nullopt, true, true}),
                       {f32({2}, {-3, 2}), i32({0}, {})});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(tensor_equals<float>(*out, {2}, c.want));
  }
}

// Softmax along `axis` of a 3-D tensor, in double.
std::vector<float> naive_softmax3(const Tensor& x, std::size_t axis, bool log) {
  const Shape& s = x.shape();
  // Elements along the axis lie inner apart and each outer block holds len * inner values; e.g.
  // {40, 97, 30} on axis 1 gives outer 40, len 97, inner 30, with element (o, r, i) at (o * 97 +
  // r) * 30 + i.
  std::int64_t outer = 1, inner = 1;
  for (std::size_t a = 0; a < axis; ++a) outer *= s[a];
  for (std::size_t a = axis + 1; a < 3; ++a) inner *= s[a];
  const std::int64_t len = s[axis];
  std::vector<float> out(static_cast<std::size_t>(x.numel()));
  const float* p = x.data<float>();
  for (std::int64_t o = 0; o < outer; ++o)
    for (std::int64_t i = 0; i < inner; ++i) {
      // Subtracting the maximum keeps exp from overflowing and makes the largest term exp(0) = 1,
      // so sum is at least 1 and its log is defined.
      double mx = -INFINITY, sum = 0;
      for (std::int64_t r = 0; r < len; ++r) mx = std::max<double>(mx, p[(o * len + r) * inner + i]);
      for (std::int64_t r = 0; r < len; ++r) sum += std::exp(p[(o * len + r) * inner + i] - mx);
      for (std::int64_t r = 0; r < len; ++r) {
        const double v = p[(o * len + r) * inner + i] - mx;
        out[static_cast<std::size_t>((o * len + r) * inner + i)] =
            static_cast<float>(log ? v - std::log(sum) : std::exp(v) / sum);
      }
    }
  return out;
}

TEST(SoftmaxTest, MiddleAxisThreadedAndInPlace) {
  for (bool log : {false, true}) {
    for (std::int32_t axis : {0, 1, 2}) {
      Tensor x = pattern({40, 97, 30});
      const std::vector<float> want = naive_softmax3(x, static_cast<std::size_t>(axis), log);
      // The address is taken before x is moved into the inputs, so the check below can tell
      // whether the result was written over the input.
      const void* buffer = x.raw_data();
      std::vector<std::optional<Value>> in;
      // Moving rather than copying x hands the run the input buffer that the in-place expectation
      // below compares against.
      in.emplace_back(std::move(x));
      std::shared_ptr<const Operator> op;
      if (log) {
        op = std::make_shared<ops::LogSoftmax>(ops::SoftmaxParams{axis, false, false});
      } else {
        op = std::make_shared<ops::Softmax>(ops::SoftmaxParams{axis, false, false});
      }
      auto out = run_op1(op, std::move(in));
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_EQ(out->raw_data(), buffer) << "written in place";
      EXPECT_TRUE(tensor_equals<float>(*out, {40, 97, 30}, want, 1e-5)) << "axis " << axis << " log " << log;
    }
  }
}

TEST(SoftmaxTest, FlushNanAndLegacyTwoD) {
  const float inf = std::numeric_limits<float>::infinity();
  // Row 0 is all -inf, so its maximum is -inf and exp(-inf - -inf) would be NaN; with the second
  // flag set that row is expected as zeros, while row 1 gets 0.5 each.
  auto flushed = run_op1(std::make_shared<ops::Softmax>(ops::SoftmaxParams{-1, true, false}),
                         {f32({2, 2}, {-inf, -inf, 0, 0})});
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(tensor_equals<float>(*flushed, {2, 2}, {0, 0, 0.5f, 0.5f}, 1e-6));
  // Before opset 13 the axes from `axis` on form one row.
  auto legacy = run_op1(std::make_shared<ops::Softmax>(ops::SoftmaxParams{1, false, true}),
                        {f32({1, 2, 2}, {0, 0, 0, 0})});
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(tensor_equals<float>(*legacy, {1, 2, 2}, {0.25f, 0.25f, 0.25f, 0.25f}, 1e-6));
  EXPECT_FALSE(run_op1(std::make_shared<ops::Softmax>(), {i32({2}, {1, 2})}));
}

TEST(ArgMaxTest, ByteInputsTiesAndEmptyAxis) {
  // Row 0 has its maximum 9 at columns 1 and 2, row 1 its maximum 200 at columns 0 and 2, so the
  // first-index and last-index modes differ on both rows.
  Tensor b = std::move(Tensor::from_vector<std::uint8_t>({2, 3}, {5, 9, 9, 200, 1, 200})).value();
  auto first = run_op1(std::make_shared<ops::ArgMax>(ops::ArgMaxParams{1, false, false}), {b});
  ASSERT_TRUE(first);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*first, {2}, {1, 0}));
  auto last = run_op1(std::make_shared<ops::ArgMax>(ops::ArgMaxParams{1, false, true}), {b});
  ASSERT_TRUE(last);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*last, {2}, {2, 2}));
  // ArgMin down axis 0 with the dimension kept compares the column pairs (5,200), (9,1) and
  // (9,200), giving {0, 1, 0} in shape {1, 3}.
  auto min0 = run_op1(std::make_shared<ops::ArgMin>(ops::ArgMaxParams{0, true, false}), {b});
  ASSERT_TRUE(min0);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*min0, {1, 3}, {0, 1, 0}));
  // An empty axis has no element to point at, so the run must fail.
  EXPECT_FALSE(run_op1(std::make_shared<ops::ArgMax>(ops::ArgMaxParams{1, true, false}), {f32({2, 0}, {})}));
}

}  // namespace
}  // namespace mdlx
