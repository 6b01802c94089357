// Unary math, activations, Clip and Cast: what the fixtures cannot show
// (narrow types, saturation, in-place runs, big arrays, errors).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "mdlx/ops/activations.h"
#include "mdlx/ops/cast.h"
#include "mdlx/ops/clip.h"
#include "mdlx/ops/unary_math.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::make;
using test::run_op1;
using test::tensor_equals;

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(UnaryOpsTest, IntegerNegAbsReluWrapAndClamp) {
  // Negating INT32_MIN overflows in two's complement and is expected to wrap back to INT32_MIN.
  auto neg = run_op1(std::make_shared<ops::Neg>(), {i32({3}, {kMin32, 5, -7})});
  ASSERT_TRUE(neg);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*neg, {3}, {kMin32, -5, 7}));
  // Likewise int8 -128 has no positive counterpart, so Abs leaves it at -128.
  auto abs8 = run_op1(std::make_shared<ops::Abs>(), {make<std::int8_t>({3}, {-128, -3, 4})});
  ASSERT_TRUE(abs8);
  EXPECT_TRUE(tensor_equals<std::int8_t>(*abs8, {3}, {-128, 3, 4}));
  // For unsigned bytes Abs returns each value unchanged.
  auto absu8 = run_op1(std::make_shared<ops::Abs>(), {make<std::uint8_t>({2}, {200, 0})});
  ASSERT_TRUE(absu8);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*absu8, {2}, {200, 0}));
  auto relu = run_op1(std::make_shared<ops::Relu>(), {make<std::int8_t>({3}, {-128, 0, 127})});
  ASSERT_TRUE(relu);
  EXPECT_TRUE(tensor_equals<std::int8_t>(*relu, {3}, {0, 0, 127}));
}

TEST(UnaryOpsTest, WrongElementTypesAreErrors) {
  // Each of these takes float input only and must refuse int32 with the same message.
  const std::shared_ptr<const Operator> float_only[] = {
      std::make_shared<ops::Sqrt>(),
      std::make_shared<ops::Exp>(),
      std::make_shared<ops::Log>(),
      std::make_shared<ops::Tanh>(),
      std::make_shared<ops::Sigmoid>(),
      std::make_shared<ops::HardSwish>(),
      std::make_shared<ops::LeakyRelu>(ops::LeakyReluParams{}),
      std::make_shared<ops::HardSigmoid>(ops::HardSigmoidParams{})};
  for (const auto& op : float_only) {
    auto out = run_op1(op, {i32({1}, {4})});
    ASSERT_FALSE(out) << op->name();
    EXPECT_EQ(out.error().text(), "int32 inputs are not supported") << op->name();
  }
  // Neg takes signed integers but must refuse uint8.
  auto neg = run_op1(std::make_shared<ops::Neg>(), {make<std::uint8_t>({1}, {4})});
  ASSERT_FALSE(neg);
  EXPECT_EQ(neg.error().text(), "uint8 inputs are not supported");
}

// Arrays split over the pool, computed in place, against the C library.
TEST(UnaryOpsTest, LargeArraysInPlaceMatchTheCLibrary) {
  struct Case {
    std::shared_ptr<const Operator> op;
    std::function<float(float)> ref;
    double tol;
  };
  const Case cases[] = {
      {std::make_shared<ops::Sqrt>(), [](float v) { return std::sqrt(v); }, 0},
      {std::make_shared<ops::Log>(), [](float v) { return std::log(v); }, 0},
      {std::make_shared<ops::Exp>(), [](float v) { return std::exp(v); }, 1e-5},
      {std::make_shared<ops::Tanh>(), [](float v) { return std::tanh(v); }, 1e-6},
      {std::make_shared<ops::Sigmoid>(), [](float v) { return 1 / (1 + std::exp(-v)); }, 1e-6},
      {std::make_shared<ops::LeakyRelu>(ops::LeakyReluParams{0.3f}),
       [](float v) { return v < 0 ? 0.3f * v : v; }, 0},
      {std::make_shared<ops::HardSigmoid>(ops::HardSigmoidParams{0.5f, 0.25f}),
       [](float v) { return std::min(std::max(0.5f * v + 0.25f, 0.0f), 1.0f); }, 1e-7},
  };
  // 100003 is odd, so no power-of-two chunk or vector width divides the array evenly and a tail is
  // left.
  const std::size_t n = 100003;
  std::vector<float> x(n);
  // Values run from 0.001 to 7.997 in steps of 0.004, all positive so Sqrt and Log are defined;
  // Exp reaches about e^8 ≈ 2981.
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i % 2000) * 0.004f + 0.001f;
  for (const Case& c : cases) {
    Tensor t = f32({static_cast<std::int64_t>(n)}, x);
    // The address is saved before the move so the check below can see the result written over the
    // input.
    const void* buffer = t.raw_data();
    std::vector<std::optional<Value>> in;
    in.emplace_back(std::move(t));
    auto out = run_op1(c.op, std::move(in));
    ASSERT_TRUE(out) << c.op->name();
    EXPECT_EQ(out->raw_data(), buffer) << c.op->name();
    std::vector<float> want;
    for (float v : x) want.push_back(c.ref(v));
    // Relative tolerance for exp, absolute for the others' small values.
    const std::vector<float> got = out->to_vector<float>();
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_NEAR(got[i], want[i], c.tol * std::max(1.0f, std::fabs(want[i]))) << c.op->name() << " at " << i;
  }
}

TEST(UnaryOpsTest, StridedInputIsRead) {
  const Tensor m = f32({2, 3}, {0, 1, 4, 9, 16, 25});
  // The transposed view reads m column by column, so {0, 3, 1, 4, 2, 5} comes out only if the
  // operator follows the strides.
  auto out = run_op1(std::make_shared<ops::Sqrt>(), {*m.permute({1, 0})});
  ASSERT_TRUE(out);
  EXPECT_TRUE(tensor_equals<float>(*out, {3, 2}, {0, 3, 1, 4, 2, 5}));
}

TEST(ClipTest, BoundsFromInputsOrParamsAndForIntegers) {
  const Tensor x = f32({4}, {-3, -0.5f, 0.5f, 3});
  struct Case {
    ops::ClipParams params;
    std::optional<Value> lo, hi;
    std::vector<float> want;
  };
  // With no params and no inputs Clip returns the values unchanged; in the last case lo 2 lies
  // above hi -2 and every value becomes -2, so the upper bound is applied last.
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, {-3, -0.5f, 0.5f, 3}},
      {{-1.0f, 1.0f}, std::nullopt, std::nullopt, {-1, -0.5f, 0.5f, 1}},
      // Inputs win over the attribute bounds.
      {{-1.0f, 1.0f}, f32({1}, {0}), std::nullopt, {0, 0, 0.5f, 1}},
      {{}, std::nullopt, f32({}, {0}), {-3, -0.5f, 0, 0}},
      {{}, f32({}, {2}), f32({}, {-2}), {-2, -2, -2, -2}},
  };
  for (const Case& c : cases) {
    auto out = run_op1(std::make_shared<ops::Clip>(c.params), {x, c.lo, c.hi});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(tensor_equals<float>(*out, {4}, c.want));
  }
  // int32 bounds clamp -9 up to -2 and 9 down to 5.
  auto ints = run_op1(std::make_shared<ops::Clip>(), {i32({3}, {-9, 4, 9}), i32({}, {-2}), i32({}, {5})});
  ASSERT_TRUE(ints);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*ints, {3}, {-2, 4, 5}));
  // An absent min input leaves uint8 values unbounded below, so only 250 is clipped, to 200.
  auto u8 = run_op1(std::make_shared<ops::Clip>(),
                    {make<std::uint8_t>({2}, {3, 250}), std::nullopt, make<std::uint8_t>({}, {200})});
  ASSERT_TRUE(u8);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*u8, {2}, {3, 200}));
}

TEST(ClipTest, BadBoundsAreErrors) {
  auto op = std::make_shared<ops::Clip>();
  auto two = run_op1(op, {f32({2}, {1, 2}), f32({2}, {0, 1})});
  ASSERT_FALSE(two);
  // A bound must hold exactly one value; the message names its type and shape.
  EXPECT_EQ(two.error().text(), "min must hold one value, got float [2]");
  auto type = run_op1(op, {f32({2}, {1, 2}), std::nullopt, i32({}, {1})});
  ASSERT_FALSE(type);
  // A bound must match the input's element type.
  EXPECT_EQ(type.error().text(), "max must be float, got int32 []");
}

TEST(CastTest, SaturatesTruncatesWrapsAndMakesBools) {
  // The six values probe overflow both ways, NaN, truncation of a negative, a value half past an
  // integer and a negative fraction.
  const Tensor fl = f32({6}, {1e10f, -1e10f, kNaN, -2.9f, 300.5f, -0.5f});
  struct Case {
    ops::CastParams params;
    Tensor in;
    Tensor want;
  };
  // Float to integer saturates at the target limits, maps NaN to 0 and truncates toward zero, so
  // -2.9 gives -2 and -0.5 gives 0; with the second flag set any nonzero value, NaN included,
  // gives 1 and both zeros give 0; integer narrowing wraps modulo 256, so 300 gives 44, -129 gives
  // 127 and int8 -1 gives uint8 255; 16777217 is 2^24 + 1, which float cannot hold, so it rounds
  // to 16777216.
  const Case cases[] = {
      {{DataType::Int32, false}, fl, i32({6}, {kMax32, kMin32, 0, -2, 300, 0})},
      {{DataType::UInt8, false}, fl, make<std::uint8_t>({6}, {255, 0, 0, 0, 255, 0})},
      {{DataType::Int8, false}, fl, make<std::int8_t>({6}, {127, -128, 0, -2, 127, 0})},
      {{DataType::UInt8, true}, fl, make<std::uint8_t>({6}, {1, 1, 1, 1, 1, 1})},
      {{DataType::UInt8, true}, f32({2}, {0.0f, -0.0f}), make<std::uint8_t>({2}, {0, 0})},
      {{DataType::UInt8, true}, make<std::uint8_t>({3}, {0, 2, 255}), make<std::uint8_t>({3}, {0, 1, 1})},
      {{DataType::Int8, false}, i32({3}, {300, -129, 5}), make<std::int8_t>({3}, {44, 127, 5})},
      {{DataType::UInt8, false}, make<std::int8_t>({2}, {-1, 7}), make<std::uint8_t>({2}, {255, 7})},
      {{DataType::Float, false}, i32({2}, {16777217, -3}), f32({2}, {16777216.0f, -3})},
  };
  for (const Case& c : cases) {
    auto out = run_op1(std::make_shared<ops::Cast>(c.params), {c.in});
    ASSERT_TRUE(out) << out.error().message();
    // None of the expected outputs holds NaN, so a zero tolerance can compare them exactly.
    EXPECT_TRUE(test::tensors_near(*out, c.want, 0))
        << c.in.describe() << " to " << data_type_name(c.params.to);
  }
}

TEST(CastTest, SameTypePassesTheBufferThrough) {
  const Tensor x = i32({2}, {1, 2});
  // Casting to the type already held must hand back the input's buffer, not a copy.
  auto out = run_op1(std::make_shared<ops::Cast>(ops::CastParams{DataType::Int32, false}), {x});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->raw_data(), x.raw_data());
}

}  // namespace
}  // namespace mdlx
