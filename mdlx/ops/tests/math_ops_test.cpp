// The element-wise math and logic operators: what the fixtures cannot show
// (error values and their texts, integer division by zero, counts beyond
// int32, buffers reused in place, large broadcasts).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mdlx/ops/cast_like.h"
#include "mdlx/ops/is_inf.h"
#include "mdlx/ops/is_nan.h"
#include "mdlx/ops/logical.h"
#include "mdlx/ops/mod.h"
#include "mdlx/ops/prelu.h"
#include "mdlx/ops/sign.h"
#include "mdlx/ops/size.h"
#include "mdlx/ops/trigonometry.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::make;
using test::run_op1;
using test::tensor_equals;

// Builds a Mod operator whose only parameter is the fmod flag; the tests below use it for both
// integer and float inputs.
std::shared_ptr<const Operator> mod(bool fmod) { return std::make_shared<ops::Mod>(ops::ModParams{fmod}); }

// Each case must fail, and both the error kind and its exact text are compared, so rewording any
// operator message breaks this test.
TEST(MathOpsTest, BadInputsAreErrorValues) {
  struct Case {
    const char* what;
    std::shared_ptr<const Operator> op;
    std::vector<std::optional<Value>> inputs;
    RunError::Kind kind;
    std::string text;
  };
  using K = RunError::Kind;
  // This two-element uint8 tensor is shared by the Xor, IsInf and PRelu cases; the expected
  // messages call it uint8 whatever the case name says.
  const Tensor u8 = make<std::uint8_t>({2}, {0, 1});
  // This 2 x 3 float tensor is the slope in one PRelu case and the input in another.
  const Tensor six = f32({2, 3}, {1, 2, 3, 4, 5, 6});
  // In the PRelu cases the slope must broadcast to X without growing it. A [2, 3] slope against a
  // [3] input would broadcast with it to [2, 3], yet it is refused. A [2] slope fails against the
  // trailing 3 of a [2, 3] input.
  const Case cases[] = {
      {"trigonometry on integers",
       std::make_shared<ops::Sin>(),
       {i32({1}, {1})},
       K::Unsupported,
       "int32 inputs are not supported"},
      {"float Mod without fmod",
       mod(false),
       {f32({1}, {5}), f32({1}, {3})},
       K::InvalidArgument,
       "fmod must be 1 for float inputs"},
      {"Mod of mixed types",
       mod(true),
       {f32({1}, {5}), i32({1}, {3})},
       K::InvalidArgument,
       "input types differ: float [1] and int32 [1]"},
      {"Mod shapes",
       mod(false),
       {i32({2}, {1, 2}), i32({3}, {1, 2, 3})},
       K::InvalidArgument,
       "shapes [2] and [3] cannot be broadcast"},
      {"And on floats",
       std::make_shared<ops::And>(),
       {f32({1}, {1}), f32({1}, {1})},
       K::Unsupported,
       "float inputs are not supported"},
      {"Xor of bool and int8",
       std::make_shared<ops::Xor>(),
       {u8, make<std::int8_t>({2}, {0, 1})},
       K::InvalidArgument,
       "input types differ: uint8 [2] and int8 [2]"},
      {"Not on int32",
       std::make_shared<ops::Not>(),
       {i32({1}, {0})},
       K::Unsupported,
       "int32 inputs are not supported"},
      {"IsNaN on int32",
       std::make_shared<ops::IsNaN>(),
       {i32({1}, {0})},
       K::Unsupported,
       "int32 inputs are not supported"},
      {"IsInf on bools",
       std::make_shared<ops::IsInf>(ops::IsInfParams{}),
       {u8},
       K::Unsupported,
       "uint8 inputs are not supported"},
      {"PRelu slope enlarging X",
       std::make_shared<ops::PRelu>(),
       {f32({3}, {1, 2, 3}), six},
       K::InvalidArgument,
       "slope [2, 3] does not broadcast to input [3]"},
      {"PRelu slope of another length",
       std::make_shared<ops::PRelu>(),
       {six, f32({2}, {1, 2})},
       K::InvalidArgument,
       "slope [2] does not broadcast to input [2, 3]"},
      {"PRelu on bools",
       std::make_shared<ops::PRelu>(),
       {u8, u8},
       K::Unsupported,
       "uint8 inputs are not supported"},
      {"Size of a sequence",
       std::make_shared<ops::Size>(),
       {Value(Sequence{DataType::Float, {}})},
       K::WrongType,
       "input 0 must be a tensor, got sequence of 0 float"},
      {"CastLike without a target",
       std::make_shared<ops::CastLike>(),
       {f32({1}, {1}), std::nullopt},
       K::MissingInput,
       "input 1 is missing"},
  };
  for (const Case& c : cases) {
    auto out = run_op1(c.op, c.inputs);
    // error() is read only after ASSERT_FALSE confirms the run failed.
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().kind(), c.kind) << c.what;
    EXPECT_EQ(out.error().text(), c.text) << c.what;
  }
}

// Every pair holds at least one zero divisor, either as an element or as a broadcast scalar 0.
// Both fmod settings must give the same text for all three integer types.
TEST(MathOpsTest, IntegerModByZeroIsAnError) {
  const std::vector<std::optional<Value>> inputs[] = {
      {i32({3}, {7, -7, 1}), i32({3}, {2, 0, 1})},
      {make<std::int8_t>({2}, {-128, 5}), make<std::int8_t>({}, {0})},
      {make<std::uint8_t>({2}, {200, 5}), make<std::uint8_t>({2}, {3, 0})},
  };
  for (bool fmod : {false, true}) {
    for (const auto& in : inputs) {
      auto out = run_op1(mod(fmod), in);
      // describe() of the dividend labels which pair unexpectedly succeeded.
      ASSERT_FALSE(out) << in[0]->describe();
      EXPECT_EQ(out.error().text(), "integer division by zero");
    }
  }
  // The edge that overflows in C.
  auto min = run_op1(mod(false), {i32({2}, {std::numeric_limits<std::int32_t>::min(), -9}), i32({}, {-1})});
  ASSERT_TRUE(min) << min.error().message();
  // Both results must be 0: INT32_MIN and -9 each leave no remainder when divided by -1, and the
  // run must succeed.
  EXPECT_TRUE(tensor_equals<std::int32_t>(*min, {2}, {0, 0}));
}

// a and b hold bytes other than 0 and 1, so a bitwise result would differ: 2 & 1 is 0 yet And must
// give 1, and ~2 is 253 yet Not must give 0. Traced: And {1, 0, 0}, Or {1, 1, 1}, Xor {0, 1, 1},
// Not of a {0, 1, 0}.
TEST(MathOpsTest, LogicCountsAnyNonzeroByteAsTrue) {
  const Tensor a = make<std::uint8_t>({3}, {2, 0, 255});
  const Tensor b = make<std::uint8_t>({3}, {1, 7, 0});
  struct Case {
    std::shared_ptr<const Operator> op;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {{std::make_shared<ops::And>(), {1, 0, 0}},
                        {std::make_shared<ops::Or>(), {1, 1, 1}},
                        {std::make_shared<ops::Xor>(), {0, 1, 1}}};
  for (const Case& c : cases) {
    auto out = run_op1(c.op, {a, b});
    ASSERT_TRUE(out) << out.error().message();
    // name() labels the failing operator, since all three cases share inputs.
    EXPECT_TRUE(tensor_equals<std::uint8_t>(*out, {3}, c.want)) << c.op->name();
  }
  auto no = run_op1(std::make_shared<ops::Not>(), {a});
  ASSERT_TRUE(no);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*no, {3}, {0, 1, 0}));
}

// 65536 x 65536 is 4294967296 elements, which is 2^32 and well beyond int32's 2147483647, so Size
// must refuse with TooLarge and quote the count. The 3 x 1000 view gives 3000.
TEST(MathOpsTest, SizeReadsOnlyTheShape) {
  // A broadcast view with more elements than int32 holds, none of them stored.
  auto huge = Tensor::scalar<std::uint8_t>(1).broadcast_to({65536, 65536});
  ASSERT_TRUE(huge) << huge.error().message();
  auto out = run_op1(std::make_shared<ops::Size>(), {*huge});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), RunError::Kind::TooLarge);
  EXPECT_EQ(out.error().text(), "element count 4294967296 does not fit int32");
  auto view = Tensor::scalar<float>(1).broadcast_to({3, 1000});
  ASSERT_TRUE(view);
  auto size = run_op1(std::make_shared<ops::Size>(), {*view});
  ASSERT_TRUE(size) << size.error().message();
  // Size returns a rank-0 int32 tensor, hence the empty shape.
  EXPECT_TRUE(tensor_equals<std::int32_t>(*size, {}, {3000}));
}

// Inputs taken at their last use give their buffers to the result; the
// shapes are large enough to be split over the pool.
TEST(MathOpsTest, TakenInputsAreReusedInPlace) {
  // 1 x 64 x 40 x 40 is 102400 floats, and the [64, 1, 1] slope broadcasts along the channel axis.
  const std::int64_t c = 64, hw = 40 * 40;
  std::vector<float> xs(static_cast<std::size_t>(c * hw));
  // Values cycle from -48 to 48 with period 97, so every channel of 1600 elements takes both PRelu
  // branches.
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<float>(i % 97) - 48.0f;
  std::vector<float> slope(static_cast<std::size_t>(c));
  // Channel 0 gets slope 0, so its negative inputs must come out as zero.
  for (std::size_t i = 0; i < slope.size(); ++i) slope[i] = 0.01f * static_cast<float>(i);

  Tensor x = f32({1, c, 40, 40}, xs);
  const void* buffer = x.raw_data();
  std::vector<std::optional<Value>> in;
  // Moving x leaves the input list as its only holder, which is what lets PRelu write into it.
  in.emplace_back(std::move(x));
  in.emplace_back(f32({c, 1, 1}, slope));
  auto out = run_op1(std::make_shared<ops::PRelu>(), std::move(in));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->raw_data(), buffer);
  const std::vector<float> got = out->to_vector<float>();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // With batch 1, element i belongs to channel i / 1600; for example, i = 3300 uses slope[2] =
    // 0.02.
    const float s = slope[i / static_cast<std::size_t>(hw)];
    // This is exact equality, not a tolerance, so each element must equal x or s * x as computed
    // here.
    ASSERT_EQ(got[i], xs[i] < 0 ? s * xs[i] : xs[i]) << "at " << i;
  }

  struct Case {
    std::shared_ptr<const Operator> op;
    Tensor x;
    std::optional<Value> second;
  };
  // In each case the output keeps the first input's element count and type, so that buffer can be
  // reused. Sign keeps int8, Not returns uint8 as the logic test shows, Mod by scalar 3 keeps [3]
  // int32, and CastLike to a float target stays float.
  const Case cases[] = {
      {std::make_shared<ops::Sin>(), f32({5}, {0, 1, 2, 3, 4}), std::nullopt},
      {std::make_shared<ops::Sign>(), make<std::int8_t>({3}, {-5, 0, 9}), std::nullopt},
      {std::make_shared<ops::Not>(), make<std::uint8_t>({2}, {0, 1}), std::nullopt},
      {mod(false), i32({3}, {7, -7, 8}), i32({}, {3})},
      {std::make_shared<ops::CastLike>(), f32({2}, {1.5f, 2}), f32({}, {0})},
  };
  for (const Case& k : cases) {
    // cases is const, so each run clones x and moves the clone; the clone's address is what the
    // result must reuse.
    Tensor t = k.x.clone();
    const void* b = t.raw_data();
    std::vector<std::optional<Value>> args;
    args.emplace_back(std::move(t));
    if (k.second) args.push_back(k.second);
    auto r = run_op1(k.op, std::move(args));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->raw_data(), b) << k.op->name();
  }
}

// Float to int8 saturates and truncates: 300 becomes 127, -2.9 becomes -2, NaN becomes 0 and -1e10
// becomes -128. The empty int8 target supplies only its type.
TEST(MathOpsTest, CastLikeConvertsAsCast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto to_i8 = run_op1(std::make_shared<ops::CastLike>(),
                       {f32({4}, {300.0f, -2.9f, nan, -1e10f}), make<std::int8_t>({0}, {})});
  ASSERT_TRUE(to_i8) << to_i8.error().message();
  EXPECT_TRUE(tensor_equals<std::int8_t>(*to_i8, {4}, {127, -2, 0, -128}));
  // A uint8 target is uint8, not bool.
  auto to_u8 =
      run_op1(std::make_shared<ops::CastLike>(), {f32({2}, {2.5f, 0}), make<std::uint8_t>({1}, {1})});
  ASSERT_TRUE(to_u8) << to_u8.error().message();
  // 2.5 truncates to 2, whereas a bool result would have been 1.
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*to_u8, {2}, {2, 0}));
}

}  // namespace
}  // namespace mdlx
