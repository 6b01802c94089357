/*
 * Tests Result with helpers that halve even numbers and report odd ones as errors. SUPPORT_TRY
 * stops at the first failure, move-only values can be taken out, value_or falls back, and reading
 * the wrong side aborts.
 */
#include "support/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace support {
namespace {

Result<int, std::string> half(int x) {
  if (x % 2 != 0) return err(std::string("odd"));
  return x / 2;
}

Result<int, std::string> quarter(int x) {
  const int h = SUPPORT_TRY(half(x));
  return SUPPORT_TRY(half(h));
}

Result<void, std::string> check_even(int x) {
  SUPPORT_TRY_VOID(half(x));
  return ok;
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  // 6 halves to 3, which is odd, so the second half() fails.
  ASSERT_FALSE(quarter(6));
  EXPECT_EQ(quarter(6).error(), "odd");
  EXPECT_TRUE(check_even(4).ok());
  EXPECT_EQ(check_even(3).error(), "odd");
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(5);
  ASSERT_TRUE(r);
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
  EXPECT_EQ(half(3).value_or(-1), -1);
}

TEST(ResultDeathTest, ReadingTheWrongSideAborts) {
  EXPECT_DEATH({ (void)half(3).value(); }, "");
  EXPECT_DEATH({ (void)half(2).error(); }, "");
}

}  // namespace
}  // namespace support
