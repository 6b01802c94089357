// Einsum and GridSample beyond the onnxruntime fixtures: integer types
// (onnxruntime's Einsum takes no 8-bit ones, and its implicit mode refuses
// capitals), mixed operand types, grid points that are NaN, infinite or
// huge, and grids big enough to be split over the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mdlx/ops/einsum.h"
#include "mdlx/ops/grid_sample.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

// Runs one Einsum with the given equation and returns its single output or the run's error.
RunResult<Tensor> einsum(const std::string& eq, std::vector<std::optional<Value>> in) {
  return test::run_op1(std::make_shared<ops::Einsum>(ops::EinsumParams{eq}), std::move(in));
}

TEST(EinsumTest, IntegerProductsAndSumsWrap) {
  {
    auto y = einsum("ij,jk->ik",
                    {test::make<std::int8_t>({1, 2}, {100, 27}), test::make<std::int8_t>({2, 1}, {3, 1})});
    ASSERT_TRUE(y) << y.error().message();
    // 100 * 3 + 27 * 1 = 327 overflows int8 and is expected to wrap to 327 - 256 = 71.
    EXPECT_TRUE(test::tensor_equals<std::int8_t>(*y, {1, 1}, {static_cast<std::int8_t>(327 - 256)}));
  }
  {
    auto y = einsum("i->", {test::make<std::uint8_t>({3}, {200, 100, 7})});
    ASSERT_TRUE(y) << y.error().message();
    // 200 + 100 + 7 = 307, which wraps modulo 256 to 51.
    EXPECT_TRUE(test::tensor_equals<std::uint8_t>(*y, {}, {51}));
  }
  {
    // i appears twice, so the implicit output is a scalar sum: 2^30 * 4 + 2^30 * 2 = 2^32 + 2^31,
    // which wraps to 2^31 and reads as the most negative int32.
    auto y = einsum("i,i", {test::i32({2}, {1 << 30, 1 << 30}), test::i32({2}, {4, 2})});
    ASSERT_TRUE(y) << y.error().message();
    EXPECT_TRUE(test::tensor_equals<std::int32_t>(*y, {}, {std::int32_t{-2147483647 - 1}}));
  }
}

TEST(EinsumTest, ImplicitOutputPutsCapitalsFirst) {
  // Letters in character order: A-Z before a-z.
  auto t = einsum("bA", {test::f32({2, 3}, {1, 2, 3, 4, 5, 6})});
  ASSERT_TRUE(t) << t.error().message();
  // Both letters appear once and A sorts before b, so the output is the transpose, [3, 2].
  EXPECT_TRUE(test::tensor_equals<float>(*t, {3, 2}, {1, 4, 2, 5, 3, 6}));
  auto y = einsum("aB,Bc,Ad",
                  {test::f32({2, 3}, std::vector<float>(6, 1)), test::f32({3, 4}, std::vector<float>(12, 1)),
                   test::f32({5, 2}, std::vector<float>(10, 1))});
  ASSERT_TRUE(y) << y.error().message();
  // B appears twice and is summed over its 3 values; A, a, c and d remain in that order, giving
  // [5, 2, 4, 2], 80 elements each equal to 3.
  EXPECT_TRUE(test::tensor_equals<float>(*y, {5, 2, 4, 2}, std::vector<float>(80, 3)));
}

TEST(EinsumTest, RefusesOperandsOfDifferentTypes) {
  auto y = einsum("i,i", {test::f32({2}, {1, 2}), test::i32({2}, {1, 2})});
  ASSERT_FALSE(y);
  EXPECT_NE(y.error().message().find("operands differ in element type"), std::string::npos)
      << y.error().message();
}

TEST(EinsumTest, BroadcastBeyondAnyTensorIsRefused) {
  // Five operands each stretching another axis to 2^16: 2^80 elements.
  std::vector<std::optional<Value>> in;
  for (std::size_t k = 0; k < 5; ++k) {
    Shape s(5, 1);
    s[k] = 1 << 16;
    // Each operand holds only 2^16 floats; it is the broadcast shape of all five that overflows.
    in.emplace_back(std::move(Tensor::zeros(DataType::Float, s)).value());
  }
  auto y = einsum("...,...,...,...,...", std::move(in));
  ASSERT_FALSE(y);
  // The error kind, not the text, is checked, so the refusal must be classed as TooLarge.
  EXPECT_EQ(y.error().kind(), RunError::Kind::TooLarge) << y.error().message();
}

TEST(EinsumTest, BadEquationIsAnErrorAtRun) {
  // The model-file reader hands the equation over unchecked.
  auto y = einsum("ij->j->i", {test::f32({1, 1}, {1})});
  ASSERT_FALSE(y);
  // The equation is checked when the operator runs; the expected text quotes the arrow, hence the
  // escaped quotes.
  EXPECT_NE(y.error().message().find("\"->\" twice"), std::string::npos) << y.error().message();
}

// Runs GridSample on image x with the sampling grid, both moved into the inputs.
RunResult<Tensor> grid_sample(ops::GridSampleParams p, Tensor x, Tensor grid) {
  return test::run_op1(std::make_shared<ops::GridSample>(p), {std::move(x), std::move(grid)});
}

// One sampling point: gx picks the column and gy the row, and want is the expected value.
struct OddPoint {
  const char* name;
  ops::GridSampleMode mode;
  ops::GridSamplePadding padding;
  float gx, gy;
  float want;  // NaN: the result must be NaN
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Image [[1, 2, 3], [4, 5, 6]].
const OddPoint kOddPoints[] = {
    {"nan_bilinear", ops::GridSampleMode::Bilinear, ops::GridSamplePadding::Zeros, kNaN, 0, kNaN},
    {"nan_border_nearest", ops::GridSampleMode::Nearest, ops::GridSamplePadding::Border, 0, kNaN, kNaN},
    {"inf_zeros", ops::GridSampleMode::Bilinear, ops::GridSamplePadding::Zeros, kInf, 0, 0},
    {"huge_zeros_bicubic", ops::GridSampleMode::Bicubic, ops::GridSamplePadding::Zeros, -1e30f, 0, 0},
    {"huge_border_bilinear", ops::GridSampleMode::Bilinear, ops::GridSamplePadding::Border, 1e30f, -1e30f, 3},
    {"inf_border_nearest", ops::GridSampleMode::Nearest, ops::GridSamplePadding::Border, -kInf, kInf, 4},
    {"huge_border_bicubic", ops::GridSampleMode::Bicubic, ops::GridSamplePadding::Border, 1e30f, 1e30f, 6},
    {"inf_reflection", ops::GridSampleMode::Bilinear, ops::GridSamplePadding::Reflection, kInf, 0, kNaN},
};

class GridSampleOddPointTest : public ::testing::TestWithParam<OddPoint> {};

TEST_P(GridSampleOddPointTest, GivesASoundValue) {
  // With border padding a far point clamps to an edge: x +1e30 and y -1e30 give the top-right 3, x
  // -inf and y +inf the bottom-left 4; with zero padding it reads 0.
  const OddPoint& c = GetParam();
  auto y = grid_sample({false, c.mode, c.padding}, test::f32({1, 1, 2, 3}, {1, 2, 3, 4, 5, 6}),
                       test::f32({1, 1, 1, 2}, {c.gx, c.gy}));
  ASSERT_TRUE(y) << y.error().message();
  const float v = y->to_vector<float>()[0];
  // NaN never compares equal, so a NaN expectation is checked with isnan rather than EXPECT_NEAR.
  if (std::isnan(c.want)) {
    EXPECT_TRUE(std::isnan(v)) << v;
  } else {
    EXPECT_NEAR(v, c.want, 1e-5) << v;
  }
}

INSTANTIATE_TEST_SUITE_P(Points, GridSampleOddPointTest, ::testing::ValuesIn(kOddPoints),
                         [](const ::testing::TestParamInfo<OddPoint>& i) {
                           return std::string(i.param.name);
                         });

TEST(GridSampleTest, HugeReflectedPointsStayInTheImage) {
  // Only finiteness is required: reflecting such coordinates back into the image must not give
  // infinity or NaN.
  for (float g : {1e7f, -3e12f, 1e30f}) {
    auto y = grid_sample({true, ops::GridSampleMode::Bicubic, ops::GridSamplePadding::Reflection},
                         test::f32({1, 1, 2, 3}, {1, 2, 3, 4, 5, 6}), test::f32({1, 1, 1, 2}, {g, -g}));
    ASSERT_TRUE(y) << y.error().message();
    const float v = y->to_vector<float>()[0];
    EXPECT_TRUE(std::isfinite(v)) << g;
  }
}

TEST(GridSampleTest, EmptyImageSamplesZeros) {
  auto y = grid_sample({false, ops::GridSampleMode::Bilinear, ops::GridSamplePadding::Border},
                       std::move(Tensor::zeros(DataType::Float, {1, 2, 0, 3})).value(),
                       test::f32({1, 1, 2, 2}, {0, 0, 0.5f, 0.5f}));
  ASSERT_TRUE(y) << y.error().message();
  // The image has height 0; with nothing to sample even border padding gives zeros, one per
  // channel and output point, [1, 2, 1, 2].
  EXPECT_TRUE(test::tensor_equals<float>(*y, {1, 2, 1, 2}, {0, 0, 0, 0}));
}

// Rows of output points are independent: a grid big enough to be split
// over the pool gives, row by row, what each row gives alone.
TEST(GridSampleTest, BigGridMatchesRowsSampledAlone) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-1.3f, 1.3f);
  // Values are drawn from [-1.3, 1.3], so some grid points fall outside [-1, 1] and go through
  // reflection.
  std::vector<float> xv(2 * 3 * 5 * 6), gv(2 * 150 * 7 * 2);
  for (float& v : xv) v = dist(gen);
  for (float& v : gv) v = dist(gen);
  const Tensor x = test::f32({2, 3, 5, 6}, xv);
  const Tensor grid = test::f32({2, 150, 7, 2}, gv);
  const ops::GridSampleParams p{false, ops::GridSampleMode::Bicubic, ops::GridSamplePadding::Reflection};
  auto all = grid_sample(p, x, grid);
  ASSERT_TRUE(all) << all.error().message();
  // Every 13th row, 0 to 143: the grid is sliced on its axis 1, the output, which has channels
  // before the rows, on axis 2.
  for (std::int64_t row = 0; row < 150; row += 13) {
    const Tensor g1 = std::move(grid.slice(1, row, row + 1)).value().clone();
    auto one = grid_sample(p, x, g1);
    ASSERT_TRUE(one) << one.error().message();
    // Tolerance 0: the split over the pool must give the same values as sampling the row alone.
    EXPECT_TRUE(test::tensors_near(*one, std::move(all->slice(2, row, row + 1)).value().clone(), 0)) << row;
  }
}

}  // namespace
}  // namespace mdlx
