// Max, Min, Sum, Mean and Where: input counts, narrow types, NaN,
// broadcasting over many inputs and the errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mdlx/ops/variadic.h"
#include "mdlx/ops/where.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::make;
using test::run_op1;
using test::tensor_equals;

// The NaN used in the input d and in the expected values of the NaN cases below.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Shapes [2, 1], [3] and [] broadcast together to [2, 3]. For Sum, row 0 is 1 + {4, 0, 2} + 3 =
// {8, 4, 6} and row 1 is 5 + {4, 0, 2} + 3 = {12, 8, 10}. Mean is that sum divided by the input
// count of 3.
TEST(VariadicTest, FoldsManyBroadcastInputs) {
  const Tensor a = f32({2, 1}, {1, 5});
  const Tensor b = f32({3}, {4, 0, 2});
  const Tensor c = f32({}, {3});
  // Column 0 of d is NaN, so column 0 of both output rows must be NaN for Max and for Min,
  // whichever side d is on.
  const Tensor d = f32({1, 3}, {kNaN, 0, 0});
  struct Case {
    std::shared_ptr<const Operator> op;
    std::vector<std::optional<Value>> in;
    std::vector<float> want;
  };
  const Case cases[] = {
      {std::make_shared<ops::Max>(), {a, b, c}, {4, 3, 3, 5, 5, 5}},
      {std::make_shared<ops::Min>(), {a, b, c}, {1, 0, 1, 3, 0, 2}},
      {std::make_shared<ops::Sum>(), {a, b, c}, {8, 4, 6, 12, 8, 10}},
      {std::make_shared<ops::Mean>(), {a, b, c}, {8 / 3.0f, 4 / 3.0f, 2, 4, 8 / 3.0f, 10 / 3.0f}},
      // NaN wins from either side.
      {std::make_shared<ops::Max>(), {d, a}, {kNaN, 1, 1, kNaN, 5, 5}},
      {std::make_shared<ops::Min>(), {a, d}, {kNaN, 0, 0, kNaN, 0, 0}},
  };
  for (const Case& k : cases) {
    auto out = run_op1(k.op, k.in);
    ASSERT_TRUE(out) << k.op->name() << ": " << out.error().message();
    EXPECT_TRUE(tensor_equals<float>(*out, {2, 3}, k.want, 1e-6)) << k.op->name();
  }
  // If 200 were compared as a signed byte it would be -56 and would lose to 7, so this shows uint8
  // is compared unsigned.
  auto ints = run_op1(std::make_shared<ops::Max>(),
                      {make<std::uint8_t>({2}, {200, 3}), make<std::uint8_t>({2}, {7, 9})});
  ASSERT_TRUE(ints);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*ints, {2}, {200, 9}));
  // The sum wraps instead of failing: INT32_MAX + 1 becomes INT32_MIN, and adding the second 1
  // gives INT32_MIN + 1.
  auto sum = run_op1(std::make_shared<ops::Sum>(),
                     {i32({1}, {std::numeric_limits<std::int32_t>::max()}), i32({1}, {1}), i32({1}, {1})});
  ASSERT_TRUE(sum);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*sum, {1}, {std::numeric_limits<std::int32_t>::min() + 1}));
}

// Each case must fail with a message that contains the given text: no inputs, shapes [2] and [3]
// that cannot be broadcast, a third input whose type differs from the first, int32 given to Mean,
// and an absent input reported by its index.
TEST(VariadicTest, BadInputsAreErrors) {
  struct Case {
    std::shared_ptr<const Operator> op;
    std::vector<std::optional<Value>> in;
    std::string message;
  };
  const Case cases[] = {
      {std::make_shared<ops::Sum>(), {}, "at least one input is required"},
      {std::make_shared<ops::Max>(), {f32({2}, {1, 2}), f32({3}, {1, 2, 3})}, "cannot be broadcast"},
      {std::make_shared<ops::Min>(),
       {f32({2}, {1, 2}), f32({2}, {1, 2}), i32({2}, {1, 2})},
       "input types differ: float [2] and int32 [2]"},
      {std::make_shared<ops::Mean>(), {i32({2}, {1, 2})}, "int32 inputs are not supported"},
      {std::make_shared<ops::Sum>(), {f32({1}, {1}), std::nullopt}, "input 1 is missing"},
  };
  for (const Case& k : cases) {
    auto out = run_op1(k.op, k.in);
    ASSERT_FALSE(out) << k.op->name();
    // The check is a substring search, so other wording around the key phrase may change without
    // breaking these cases.
    EXPECT_NE(out.error().message().find(k.message), std::string::npos) << out.error().message();
  }
}

// The condition [2, 1, 1], x [1, 3] and y [2, 1] broadcast to [2, 2, 3]. Condition 1 selects x in
// both rows, giving 1 2 3 1 2 3. Condition 0 selects y, and y's rows are -1 and -2 spread over
// three columns.
TEST(WhereTest, BroadcastsAllThreeInputs) {
  const Tensor cond = make<std::uint8_t>({2, 1, 1}, {1, 0});
  auto out = run_op1(std::make_shared<ops::Where>(), {cond, i32({1, 3}, {1, 2, 3}), i32({2, 1}, {-1, -2})});
  ASSERT_TRUE(out);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*out, {2, 2, 3}, {1, 2, 3, 1, 2, 3, -1, -1, -1, -2, -2, -2}));
  // Scalars only, and a nonzero condition other than 1.
  auto scalar =
      run_op1(std::make_shared<ops::Where>(), {make<std::uint8_t>({}, {7}), f32({}, {1}), f32({}, {2})});
  // The condition 7 counts as true, so x's value 1 is chosen.
  ASSERT_TRUE(scalar);
  EXPECT_TRUE(tensor_equals<float>(*scalar, {}, {1}));
  // A condition with a zero-size axis still broadcasts with [2] and [] to [0, 2], and the empty
  // result is not an error.
  auto empty = run_op1(std::make_shared<ops::Where>(),
                       {make<std::uint8_t>({0, 2}, {}), f32({2}, {1, 2}), f32({}, {2})});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(tensor_equals<float>(*empty, {0, 2}, {}));
}

TEST(WhereTest, BadInputsAreErrors) {
  auto op = std::make_shared<ops::Where>();
  auto cond = run_op1(op, {f32({1}, {1}), f32({1}, {1}), f32({1}, {2})});
  ASSERT_FALSE(cond);
  // Unlike the variadic cases, the full error text is compared here.
  EXPECT_EQ(cond.error().text(), "condition must be bool (uint8), got float [1]");
  // The uint8 condition passes its check, so the error comes from the float and int32 values
  // disagreeing.
  auto types = run_op1(op, {make<std::uint8_t>({1}, {1}), f32({1}, {1}), i32({1}, {2})});
  ASSERT_FALSE(types);
  EXPECT_EQ(types.error().text(), "input types differ: float [1] and int32 [1]");
}

}  // namespace
}  // namespace mdlx
