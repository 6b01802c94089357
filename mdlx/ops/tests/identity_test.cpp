/*
 * Checks that Identity hands a tensor through on the same buffer, passes a sequence with its
 * element type and items, and fails with a fixed message when its input is missing.
 */
#include "mdlx/ops/identity.h"

#include <gtest/gtest.h>

#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

TEST(IdentityTest, PassesTensorsAndSequencesWithoutCopying) {
  auto op = std::make_shared<ops::Identity>();
  Tensor t = test::f32({2}, {1, 2});
  const void* buffer = t.raw_data();
  std::vector<std::optional<Value>> in;
  in.emplace_back(std::move(t));
  auto out = test::run_op1(op, std::move(in));
  ASSERT_TRUE(out);
  // Equal addresses show the output reuses the input's storage.
  EXPECT_EQ(out->raw_data(), buffer);

  auto seq = test::run_op(op, {Value(Sequence{DataType::Int32, {test::i32({1}, {7})}})});
  ASSERT_TRUE(seq);
  const Sequence* s = (*seq)[0].as_sequence();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->dtype, DataType::Int32);
  ASSERT_EQ(s->items.size(), 1u);
  EXPECT_TRUE(test::tensor_equals<std::int32_t>(s->items[0], {1}, {7}));

  auto missing = test::run_op(op, {std::nullopt});
  ASSERT_FALSE(missing);
  // The full text is compared, not a substring.
  EXPECT_EQ(missing.error().message(), "Identity operator \"op\" failed: input 0 is missing");
}

}  // namespace
}  // namespace mdlx
