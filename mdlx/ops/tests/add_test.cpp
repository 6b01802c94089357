/*
 * Tests broadcast_shapes and the Add operator: broadcast results and refusals, float addition over
 * broadcast and strided operands, int32 wrap-around, writing into a moved-in input buffer while
 * leaving a shared one alone, and the error texts for bad shapes, mixed types, a missing input and
 * a sequence input.
 */
#include "mdlx/ops/add.h"

#include <gtest/gtest.h>

#include <limits>

#include "mdlx/broadcast.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::run_op1;
using test::tensor_equals;

TEST(BroadcastTest, ShapesFollowNumpyRules) {
  struct Case {
    Shape a, b;
    std::optional<Shape> want;
  };
  // Trailing axes are aligned and size 1 stretches: [5, 1, 4] with [3, 1] lines up as [1, 3, 1]
  // and gives [5, 3, 4]. [0, 3] with [1] keeps the zero, but [0] with [2] fails because 0 is
  // neither 2 nor 1.
  const Case cases[] = {
      {{2, 3}, {3}, Shape{2, 3}}, {{2, 1}, {1, 3}, Shape{2, 3}},       {{}, {4, 5}, Shape{4, 5}},
      {{0, 3}, {1}, Shape{0, 3}}, {{5, 1, 4}, {3, 1}, Shape{5, 3, 4}}, {{2, 3}, {4}, std::nullopt},
      {{0}, {2}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = broadcast_shapes(c.a, c.b);
    if (c.want) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
    }
  }
  EXPECT_EQ(broadcast_shapes(Shape{2, 3}, Shape{4}).error().message(),
            "shapes [2, 3] and [4] cannot be broadcast");
}

TEST(AddTest, BroadcastsFloatAndInt) {
  auto op = std::make_shared<ops::Add>();
  struct Case {
    Tensor a, b;
    Shape shape;
    std::vector<float> want;
  };
  const Tensor m = f32({2, 3}, {0, 1, 2, 3, 4, 5});
  // The transposed view of m is [[0, 3], [1, 4], [2, 5]], so adding 100 to the last element gives
  // {0, 3, 1, 4, 2, 105}. The slice from -1 down to the int64 minimum with step -1 reverses each
  // row to [2, 1, 0] and [5, 4, 3]; adding 1 gives the listed values.
  const Case cases[] = {
      {m, f32({3}, {10, 20, 30}), {2, 3}, {10, 21, 32, 13, 24, 35}},
      {f32({2, 1}, {1, 2}), f32({1, 3}, {10, 20, 30}), {2, 3}, {11, 21, 31, 12, 22, 32}},
      {f32({}, {1}), m, {2, 3}, {1, 2, 3, 4, 5, 6}},
      // Strided inputs: a transposed view and a reversed slice.
      {*m.permute({1, 0}), f32({3, 2}, {0, 0, 0, 0, 0, 100}), {3, 2}, {0, 3, 1, 4, 2, 105}},
      {*m.slice(1, -1, std::numeric_limits<std::int64_t>::min(), -1),
       f32({1}, {1}),
       {2, 3},
       {3, 2, 1, 6, 5, 4}},
      {f32({0, 3}, {}), f32({3}, {1, 2, 3}), {0, 3}, {}},
  };
  for (const Case& c : cases) {
    auto out = run_op1(op, {c.a, c.b});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(tensor_equals<float>(*out, c.shape, c.want));
  }
  // int32 wraps instead of overflowing.
  auto wrap = run_op1(op, {i32({2}, {std::numeric_limits<std::int32_t>::max(), -4}), i32({}, {1})});
  ASSERT_TRUE(wrap);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*wrap, {2}, {std::numeric_limits<std::int32_t>::min(), -3}));
}

TEST(AddTest, ReusesATakenInputBuffer) {
  Tensor a = f32({4}, {1, 2, 3, 4});
  const void* buffer = a.raw_data();
  // Moved in one by one: an initializer list would copy and keep a share.
  std::vector<std::optional<Value>> in;
  in.emplace_back(std::move(a));
  in.emplace_back(f32({}, {1}));
  auto out = run_op1(std::make_shared<ops::Add>(), std::move(in));
  ASSERT_TRUE(out);
  // The output shares the moved-in tensor's buffer: Add wrote its result in place.
  EXPECT_EQ(out->raw_data(), buffer);
  EXPECT_TRUE(tensor_equals<float>(*out, {4}, {2, 3, 4, 5}));

  // An input the caller still holds is never overwritten.
  const Tensor kept = f32({2}, {1, 2});
  // `kept` is passed by copy, so its buffer stays shared and Add must write the result to a new
  // buffer.
  auto out2 = run_op1(std::make_shared<ops::Add>(), {kept, f32({2}, {1, 1})});
  ASSERT_TRUE(out2);
  EXPECT_TRUE(tensor_equals<float>(kept, {2}, {1, 2}));
  EXPECT_TRUE(tensor_equals<float>(*out2, {2}, {2, 3}));
}

TEST(AddTest, BadInputsAreErrors) {
  auto op = std::make_shared<ops::Add>();
  auto shapes = run_op1(op, {f32({2, 3}, {0, 1, 2, 3, 4, 5}), f32({4}, {0, 1, 2, 3})});
  ASSERT_FALSE(shapes);
  EXPECT_EQ(shapes.error().message(),
            "Add operator \"op\" failed: shapes [2, 3] and [4] cannot be broadcast");
  auto types = run_op1(op, {f32({1}, {0}), i32({1}, {0})});
  ASSERT_FALSE(types);
  // message() carries the operator and node prefix, as the check above shows; text() is compared
  // here without that prefix.
  EXPECT_EQ(types.error().text(), "input types differ: float [1] and int32 [1]");
  auto missing = run_op1(op, {f32({1}, {0}), std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "input 1 is missing");
  // A default Sequence is reported as a sequence of 0 float.
  auto seq = run_op1(op, {f32({1}, {0}), Value(Sequence{})});
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error().text(), "input 1 must be a tensor, got sequence of 0 float");
}

}  // namespace
}  // namespace mdlx
