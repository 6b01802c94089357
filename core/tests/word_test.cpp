// Reading lines and page text.
#include "core/word.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace core {
namespace {

// The lines as lists of word texts.
std::vector<std::vector<std::string>> texts(const std::vector<Word>& words) {
  std::vector<std::vector<std::string>> out;
  for (const WordLine& line : group_lines(words)) {
    out.emplace_back();
    for (const Word* w : line) out.back().push_back(w->text);
  }
  return out;
}

using Lines = std::vector<std::vector<std::string>>;

TEST(GroupLines, Cases) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::vector<Word> words;
    Lines expected;
  };
  const Case cases[] = {
      {"6 of 10 overlap joins", {{"a", {0, 0, 5, 10}}, {"b", {10, 4, 5, 10}}}, {{"a", "b"}}},
      {"4 of 10 overlap splits", {{"a", {0, 0, 5, 10}}, {"b", {10, 6, 5, 10}}}, {{"a"}, {"b"}}},
      {"half of the smaller height joins",
       {{"big", {0, 0, 5, 40}}, {"sub", {10, 35, 5, 10}}}, {{"big", "sub"}}},
      // b (no height) opens a line between a and w; w overlaps a only, and
      // a is no longer looked at.
      {"older line not reconsidered",
       {{"a", {0, 0, 5, 10}}, {"b", {50, 6, 5, 0}}, {"w", {100, 2, 5, 10}}},
       {{"a"}, {"b"}, {"w"}}},
      // min and max pass over one NaN edge; a NaN overlap never joins.
      {"one NaN top is passed over", {{"a", {0, 0, 5, 10}}, {"n", {10, nan, 5, 10}}},
       {{"a", "n"}}},
      {"NaN overlap never joins", {{"a", {0, nan, 5, 10}}, {"n", {10, nan, 5, 10}}},
       {{"a"}, {"n"}}},
      {"infinite tops never join",
       {{"a", {0, INFINITY, 5, 10}}, {"b", {10, INFINITY, 5, 10}}}, {{"a"}, {"b"}}},
      {"sorted by x within a line",
       {{"right", {30, 0, 5, 10}}, {"left", {0, 1, 5, 10}}, {"mid", {15, 0, 5, 10}}},
       {{"left", "mid", "right"}}},
      {"-0 before +0", {{"pos", {0.0f, 0, 5, 10}}, {"neg", {-0.0f, 0, 5, 10}}}, {{"neg", "pos"}}},
      {"lines by centre y", {{"low", {0, 100, 5, 10}}, {"high", {0, 0, 5, 10}}}, {{"high"}, {"low"}}},
      {"no words", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(c.words), c.expected) << c.what;
}

TEST(PageText, LinesJoinedByLineFeedsWordsByBlanks) {
  const std::vector<Word> words{
      {"world", {20, 0, 10, 10}}, {"hello", {0, 0, 10, 10}}, {"again", {0, 30, 10, 10}}};
  EXPECT_EQ(page_text(words), "hello world\nagain");
  EXPECT_EQ(page_text({}), "");
}

}  // namespace
}  // namespace core
