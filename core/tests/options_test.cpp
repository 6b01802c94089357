/*
 * Tests the text parsers for command-line options and the degree display of quarter turns.
 * PageRange::parse and parse_page_number read page numbers, parse_rotation and parse_lang read
 * words case-insensitively, and each failure carries the caller's exact, untrimmed text. White
 * space, including non-ASCII spaces, is trimmed before parsing.
 */
#include "core/options.h"

#include <gtest/gtest.h>

namespace core {
namespace {

// A lone "-5" starts at page 1, and "2-" leaves the end open. A leading "+" and leading zeros are
// allowed, and the largest uint32 value is accepted.
TEST(PageRange, ParsesTheAcceptedForms) {
  struct Case {
    std::string text;
    PageRange want;
  } cases[] = {
      {"3", {3, 3}},
      {"1-10", {1, 10}},
      {"2-", {2, std::nullopt}},
      {"-5", {1, 5}},
      {" 2 - 5 ", {2, 5}},
      {"+4", {4, 4}},
      {"5-5", {5, 5}},
      {"007", {7, 7}},
      {"4294967295", {4294967295u, 4294967295u}},
      {"1-4294967295", {1, 4294967295u}},
      {"\t3\n", {3, 3}},
      {"\u00A03\u3000", {3, 3}},           // non-ASCII white space is trimmed too
      {"\u20281-\u2003 2\u0085", {1, 2}},  // and trimmed again around each part
  };
  for (const Case& c : cases) {
    auto r = PageRange::parse(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

// Zero on either end, a reversed range, 2^32 or more, stacked or misplaced signs, trailing
// letters, inner spaces and invalid UTF-8 are all rejected.
TEST(PageRange, RejectsBadTextWithTheUntrimmedText) {
  const std::string cases[] = {
      "10-3",
      "0",
      "1-0",
      "0-4",
      "-",
      " - ",
      "",
      "   ",
      "abc",
      "1-2-3",
      "--",
      "4294967296",
      "99999999999999999999",
      "+",
      "+-3",
      "-+",
      "++3",
      "3a",
      "1 0",
      "\u200B3",  // zero-width space is no white space
      "\xFF",
      "3\xC2",
      "-0",
      "0-",
  };
  for (const std::string& text : cases) {
    auto r = PageRange::parse(text);
    ASSERT_FALSE(r) << text;
    const auto* e = r.error().get_if<Error::InvalidPageRange>();
    ASSERT_NE(e, nullptr) << text;
    EXPECT_EQ(e->text, text);
  }
  // The message quotes the text with its spaces kept.
  EXPECT_EQ(PageRange::parse(" 0 ").error().message(),
            "invalid page range ` 0 ` (expected e.g. `3`, `1-10`, `2-`)");
}

TEST(PageRange, ContainsFollowsBothEnds) {
  const PageRange closed{2, 4};
  EXPECT_FALSE(closed.contains(1));
  EXPECT_TRUE(closed.contains(2));
  EXPECT_TRUE(closed.contains(4));
  EXPECT_FALSE(closed.contains(5));
  const PageRange open{3, std::nullopt};
  EXPECT_FALSE(open.contains(2));
  // An open range reaches the largest uint32 page.
  EXPECT_TRUE(open.contains(4294967295u));
}

// Blank or all-white-space text is Absent rather than Failed, so a missing number can be told
// apart from a bad one.
TEST(PageNumber, TellsAbsentFromFailure) {
  using S = PageNumber::State;
  struct Case {
    std::string text;
    S state;
    std::uint32_t value;
  } cases[] = {
      {"", S::Absent, 0},   {" \t", S::Absent, 0}, {"12", S::Number, 12},
      {"+1", S::Number, 1}, {"0", S::Failed, 0},   {"-1", S::Failed, 0},
      {"+", S::Failed, 0},  {"-", S::Failed, 0},   {"4294967296", S::Failed, 0},
  };
  for (const Case& c : cases) {
    const PageNumber n = parse_page_number(c.text);
    EXPECT_EQ(n.state, c.state) << c.text;
    // value is checked only in the Number state.
    if (c.state == S::Number) {
      EXPECT_EQ(n.value, c.value) << c.text;
    }
  }
}

TEST(Rotation, ParsesWordsCaseFoldedAndTrimmed) {
  struct Case {
    std::string text;
    Rotation want;
  } cases[] = {
      {"0", Rotation::None},           {"none", Rotation::None},  {"None", Rotation::None},
      {"auto", Rotation::Auto},        {"AUTO", Rotation::Auto},  {" auto ", Rotation::Auto},
      {"90", Rotation::Deg90},         {"180", Rotation::Deg180}, {"270", Rotation::Deg270},
      {"\u00A0270", Rotation::Deg270},
  };
  for (const Case& c : cases) {
    auto r = parse_rotation(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // "+90" is rejected here although page numbers take a plus sign, and "ÀUTO" is not folded to
  // "auto".
  for (const std::string text : {"45", "-90", "360", "0 0", "90deg", "", "\xC3\x80UTO", "+90"}) {
    auto r = parse_rotation(text);
    ASSERT_FALSE(r) << text;
    ASSERT_NE(r.error().get_if<Error::InvalidRotation>(), nullptr) << text;
    EXPECT_EQ(r.error().get_if<Error::InvalidRotation>()->text, text);
  }
}

TEST(Lang, ParsesLatinOnly) {
  // "Lat" is accepted but "latn" and "latin1" are not.
  for (const std::string text : {"latin", "LATIN", "Lat", " latin "}) {
    auto r = parse_lang(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, Lang::Latin);
  }
  for (const std::string text : {"en", "latn", "", "latin1"}) {
    auto r = parse_lang(text);
    ASSERT_FALSE(r) << text;
    ASSERT_NE(r.error().get_if<Error::UnsupportedLang>(), nullptr) << text;
    EXPECT_EQ(r.error().get_if<Error::UnsupportedLang>()->text, text);
  }
}

TEST(QuarterTurns, ShowsAsDegrees) {
  EXPECT_EQ(to_string(QuarterTurns{0}), "0°");
  EXPECT_EQ(to_string(QuarterTurns{1}), "90°");
  EXPECT_EQ(to_string(QuarterTurns{2}), "180°");
  EXPECT_EQ(to_string(QuarterTurns{3}), "270°");
  // The product is taken wide, so no value wraps.
  EXPECT_EQ(to_string(QuarterTurns{255}), "22950°");
}

}  // namespace
}  // namespace core
