/*
 * Tests the error chain in three cases. Context layers stack over a plain message. A typed root
 * keeps its own cause in causes() and survives copying. with_context leaves a success alone but
 * wraps an OsError without hiding it from find.
 */
#include "support/error.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace support {
namespace {

class InnerError final : public ErrorBase<InnerError> {
 public:
  std::string message() const override { return "inner"; }
};

class OuterError final : public ErrorBase<OuterError> {
 public:
  explicit OuterError(int code) : code(code) {}
  // The message already repeats the inner text, and cause() also exposes it, so both texts show up
  // in causes().
  std::string message() const override { return "outer " + std::to_string(code) + ": inner"; }
  const ErrorValue* cause() const override { return &inner; }
  int code;
  InnerError inner;
};

TEST(ErrorChain, MessageAloneAndWithContextLayers) {
  ErrorChain e = ErrorChain::msg("disk full");
  EXPECT_EQ(e.message(), "disk full");
  EXPECT_TRUE(e.causes().empty());
  // Each context call returns the same chain by reference, so calls can be chained; the last one
  // added becomes message().
  e.context("writing `a.pdf`").context("processing a.pdf");
  EXPECT_EQ(e.message(), "processing a.pdf");
  EXPECT_EQ(e.causes(), (std::vector<std::string>{"writing `a.pdf`", "disk full"}));
  EXPECT_EQ(e.joined(), "processing a.pdf: writing `a.pdf`: disk full");
}

TEST(ErrorChain, TypedRootKeepsItsTypeAndCausesThroughCopies) {
  ErrorChain e = OuterError(7);
  e.context("layer");
  const ErrorChain copy = e;
  ASSERT_NE(copy.find<OuterError>(), nullptr);
  EXPECT_EQ(copy.find<OuterError>()->code, 7);
  // find inspects only the root, so the inner error reached through cause() is not found.
  EXPECT_EQ(copy.find<InnerError>(), nullptr);
  // The single layer is message(), so causes() begins with the root's text and then its cause's
  // text.
  EXPECT_EQ(copy.causes(), (std::vector<std::string>{"outer 7: inner", "inner"}));
  EXPECT_EQ(ErrorChain::msg("x").find<OuterError>(), nullptr);
}

TEST(ErrorChain, WithContextOnlyTouchesErrors) {
  Expected<int> good = 3;
  EXPECT_EQ(*with_context(std::move(good), "ctx"), 3);
  // The OsError is wrapped in an ErrorChain first so that err() carries a chain that Expected<int>
  // can take.
  Expected<int> bad = err(ErrorChain(OsError(2)));
  auto wrapped = with_context(std::move(bad), "reading `x`");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message(), "reading `x`");
  ASSERT_NE(wrapped.error().find<OsError>(), nullptr);
  EXPECT_EQ(wrapped.error().find<OsError>()->errnum(), 2);
}

}  // namespace
}  // namespace support
