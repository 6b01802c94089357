/*
 * Tests Sub, Mul, Div, Pow and the comparison operators. It covers wrapping integer arithmetic and
 * truncating division in int32, uint8 and int8; the error texts for division by zero, mismatched
 * types or shapes and Pow's operand types; Pow with int32 exponents and with single-value float
 * exponents against std::pow; NaN and narrow-type comparisons; large broadcasts checked against an
 * index loop; and writing into a moved-in input on either side.
 */
#include "mdlx/ops/arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mdlx/ops/compare.h"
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

TEST(ArithmeticTest, IntegersWrapAndDivisionTruncates) {
  struct Case {
    std::shared_ptr<const Operator> op;
    std::vector<std::int32_t> a, b, want;
  };
  // Sub: int32 min - 1 wraps to max. Mul: max * 2 = 2^32 - 2 wraps to -2. Div truncates toward
  // zero, so -7 / 2 = -3 and 9 / -4 = -2, and the overflowing min / -1 is expected to give min.
  const Case cases[] = {
      {std::make_shared<ops::Sub>(), {kMin32, 5}, {1, 7}, {kMax32, -2}},
      {std::make_shared<ops::Mul>(), {kMax32, -3}, {2, 4}, {-2, -12}},
      {std::make_shared<ops::Div>(), {7, -7, kMin32, 9}, {2, 2, -1, -4}, {3, -3, kMin32, -2}},
  };
  for (const Case& c : cases) {
    auto out = run_op1(c.op, {i32({static_cast<std::int64_t>(c.a.size())}, c.a),
                              i32({static_cast<std::int64_t>(c.b.size())}, c.b)});
    ASSERT_TRUE(out) << c.op->name() << ": " << out.error().message();
    EXPECT_TRUE(tensor_equals<std::int32_t>(*out, {static_cast<std::int64_t>(c.want.size())}, c.want))
        << c.op->name();
  }
  // Narrow types wrap too.
  auto u8 =
      run_op1(std::make_shared<ops::Sub>(), {make<std::uint8_t>({2}, {1, 200}), make<std::uint8_t>({}, {2})});
  ASSERT_TRUE(u8);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*u8, {2}, {255, 198}));
  auto i8 = run_op1(std::make_shared<ops::Div>(),
                    {make<std::int8_t>({2}, {-128, 100}), make<std::int8_t>({2}, {-1, -7})});
  ASSERT_TRUE(i8);
  EXPECT_TRUE(tensor_equals<std::int8_t>(*i8, {2}, {-128, -14}));
}

TEST(ArithmeticTest, BadInputsAreErrors) {
  struct Case {
    std::shared_ptr<const Operator> op;
    Tensor a, b;
    std::string message;
  };
  // Division by zero is refused whether the zero sits among the elements or is a broadcast scalar.
  // Pow needs a float base and a float or int32 exponent.
  const Case cases[] = {
      {std::make_shared<ops::Div>(), i32({3}, {1, 2, 3}), i32({3}, {1, 0, 1}), "integer division by zero"},
      {std::make_shared<ops::Div>(), make<std::uint8_t>({1}, {4}), make<std::uint8_t>({}, {0}),
       "integer division by zero"},
      {std::make_shared<ops::Sub>(), f32({2}, {1, 2}), i32({2}, {1, 2}),
       "input types differ: float [2] and int32 [2]"},
      {std::make_shared<ops::Mul>(), f32({2, 3}, std::vector<float>(6)), f32({2}, {1, 2}),
       "shapes [2, 3] and [2] cannot be broadcast"},
      {std::make_shared<ops::Pow>(), i32({1}, {2}), i32({1}, {2}), "base must be float, got int32 [1]"},
      {std::make_shared<ops::Pow>(), f32({1}, {2}), make<std::int8_t>({1}, {2}),
       "exponent must be float or int32, got int8 [1]"},
      {std::make_shared<ops::Less>(), f32({1}, {2}), i32({1}, {2}),
       "input types differ: float [1] and int32 [1]"},
  };
  for (const Case& c : cases) {
    auto out = run_op1(c.op, {c.a, c.b});
    ASSERT_FALSE(out) << c.op->name();
    // The expected text is matched as a substring, so any operator prefix in message() does not
    // matter.
    EXPECT_NE(out.error().message().find(c.message), std::string::npos) << out.error().message();
  }
}

TEST(ArithmeticTest, PowTakesIntExponentsAndConstantExponentShortcuts) {
  auto op = std::make_shared<ops::Pow>();
  // Integer exponents on a negative base still give real results: 2^3 = 8, (-3)^2 = 9, 4^-1 =
  // 0.25.
  auto ints = run_op1(op, {f32({3}, {2, -3, 4}), i32({3}, {3, 2, -1})});
  ASSERT_TRUE(ints);
  EXPECT_TRUE(tensor_equals<float>(*ints, {3}, {8, 9, 0.25f}, 1e-6));
  const std::vector<float> x = {-2, 0.25f, 4};
  for (float e : {2.0f, 1.0f, 0.5f, 3.0f, -1.0f, 1.5f}) {
    // The [1, 1] exponent broadcasts against [3] to give shape [1, 3]. Each exponent is compared
    // with std::pow to within 1e-6.
    auto out = run_op1(op, {f32({3}, x), f32({1, 1}, {e})});
    ASSERT_TRUE(out);
    std::vector<float> want;
    for (float v : x) want.push_back(std::pow(v, e));
    EXPECT_TRUE(tensor_equals<float>(*out, {1, 3}, want, 1e-6)) << "exponent " << e;
  }
}

TEST(ArithmeticTest, ComparisonsOfNarrowTypesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN never compares equal, even to NaN, so the first result is 0. Comparison results are uint8
  // tensors.
  auto eq = run_op1(std::make_shared<ops::Equal>(), {f32({3}, {nan, 1, 2}), f32({3}, {nan, 1, 3})});
  ASSERT_TRUE(eq);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*eq, {3}, {0, 1, 0}));
  // 200 >= 7 gives 1, so uint8 operands are compared as unsigned values.
  auto ge = run_op1(std::make_shared<ops::GreaterOrEqual>(),
                    {make<std::uint8_t>({3}, {0, 200, 7}), make<std::uint8_t>({}, {7})});
  ASSERT_TRUE(ge);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*ge, {3}, {0, 1, 1}));
  // [2, 1] against [2] broadcasts to [2, 2]: -5 <= -5 and -5 <= 0 give 1, 1; 5 <= -5 and 5 <= 0
  // give 0, 0.
  auto le = run_op1(std::make_shared<ops::LessOrEqual>(),
                    {make<std::int8_t>({2, 1}, {-5, 5}), make<std::int8_t>({2}, {-5, 0})});
  ASSERT_TRUE(le);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*le, {2, 2}, {1, 1, 0, 0}));
}

// Outputs big enough to be split over the pool, with chunks that start
// inside a row, against a plain index computation.
TEST(ArithmeticTest, LargeBroadcastsMatchAReference) {
  // 7 * 3 * 5003 = 105063 floats. The odd row length 5003 keeps the work chunks from lining up
  // with row starts.
  const std::int64_t d0 = 7, d1 = 3, d2 = 5003;
  std::vector<float> av(d0 * d1 * d2), bv(d1), cv(d2);
  for (std::size_t i = 0; i < av.size(); ++i) av[i] = static_cast<float>(i % 1000) * 0.5f + 0.25f;
  for (std::size_t i = 0; i < bv.size(); ++i) bv[i] = static_cast<float>(i + 1);
  for (std::size_t i = 0; i < cv.size(); ++i) cv[i] = static_cast<float>(i % 17) + 1.0f;
  const Tensor a = f32({d0, d1, d2}, av);
  // bv shaped [3, 1] stretches along the last axis; cv shaped [5003] is the left operand of Div
  // and stretches over the leading axes.
  auto by_rows = run_op1(std::make_shared<ops::Sub>(), {a, f32({d1, 1}, bv)});
  auto by_cols = run_op1(std::make_shared<ops::Div>(), {f32({d2}, cv), a});
  // A transposed (strided) operand.
  auto strided = run_op1(std::make_shared<ops::Mul>(), {*a.permute({2, 1, 0}), f32({}, {2})});
  ASSERT_TRUE(by_rows && by_cols && strided);
  std::vector<float> w1, w2, w3(av.size());
  for (std::int64_t i = 0; i < d0; ++i)
    for (std::int64_t j = 0; j < d1; ++j)
      for (std::int64_t k = 0; k < d2; ++k) {
        const float v = av[(i * d1 + j) * d2 + k];
        w1.push_back(v - bv[j]);
        w2.push_back(cv[k] / v);
        w3[(k * d1 + j) * d0 + i] = v * 2;
      }
  EXPECT_TRUE(tensor_equals<float>(*by_rows, {d0, d1, d2}, w1));
  EXPECT_TRUE(tensor_equals<float>(*by_cols, {d0, d1, d2}, w2));
  EXPECT_TRUE(tensor_equals<float>(*strided, {d2, d1, d0}, w3));
}

TEST(ArithmeticTest, WritesIntoATakenInput) {
  // With second false, t is input 0 and the result is t - [10, 20] = {-9, -18, -7, -16}; with true
  // it is [10, 20] - t = {9, 18, 7, 16}. Either way the output must reuse t's buffer.
  for (bool second : {false, true}) {
    Tensor t = f32({2, 2}, {1, 2, 3, 4});
    const void* buffer = t.raw_data();
    std::vector<std::optional<Value>> in;
    if (second) in.emplace_back(f32({2}, {10, 20}));
    in.emplace_back(std::move(t));
    if (!second) in.emplace_back(f32({2}, {10, 20}));
    auto out = run_op1(std::make_shared<ops::Sub>(), std::move(in));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->raw_data(), buffer);
    EXPECT_TRUE(tensor_equals<float>(
        *out, {2, 2}, second ? std::vector<float>{9, 18, 7, 16} : std::vector<float>{-9, -18, -7, -16}));
  }
}

}  // namespace
}  // namespace mdlx
