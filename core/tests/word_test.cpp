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

TEST(GroupLines, KeepsTheEnginesLines) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::vector<Word> words;
    Lines expected;
  };
  const Case cases[] = {
      // Two lines sloping down to the right, as on a skewed scan: the end of
      // the upper line sits lower than the start of the lower one, so a
      // grouping by height would interleave them.
      {"skewed neighbouring lines stay apart",
       {{"the", {0, 0, 40, 20}, 0},
        {"series", {50, 10, 40, 20}, 0},
        {"whether", {100, 20, 40, 20}, 0},
        {"still", {0, 22, 40, 20}, 1},
        {"in", {50, 32, 40, 20}, 1},
        {"question", {100, 42, 40, 20}, 1}},
       {{"the", "series", "whether"}, {"still", "in", "question"}}},
      // The engine lists a column's lines before the next column's, even
      // where two lines share a height.
      {"columns keep the engine's order",
       {{"left1", {0, 0, 40, 20}, 0},
        {"left2", {0, 30, 40, 20}, 1},
        {"right1", {300, 0, 40, 20}, 2},
        {"right2", {300, 30, 40, 20}, 3}},
       {{"left1"}, {"left2"}, {"right1"}, {"right2"}}},
      {"sorted by x within a line",
       {{"right", {30, 0, 5, 10}, 4}, {"left", {0, 1, 5, 10}, 4}, {"mid", {15, 0, 5, 10}, 4}},
       {{"left", "mid", "right"}}},
      {"-0 before +0, NaN last",
       {{"nan", {nan, 0, 5, 10}}, {"pos", {0.0f, 0, 5, 10}}, {"neg", {-0.0f, 0, 5, 10}}},
       {{"neg", "pos", "nan"}}},
      {"a line number seen again later opens a new line",
       {{"a", {0, 0, 5, 10}, 0}, {"b", {0, 20, 5, 10}, 1}, {"c", {0, 40, 5, 10}, 0}},
       {{"a"}, {"b"}, {"c"}}},
      {"no words", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(c.words), c.expected) << c.what;
}

TEST(PageText, LinesJoinedByLineFeedsWordsByBlanks) {
  const std::vector<Word> words{
      {"world", {20, 0, 10, 10}, 0}, {"hello", {0, 0, 10, 10}, 0}, {"again", {0, 30, 10, 10}, 1}};
  EXPECT_EQ(page_text(words), "hello world\nagain");
  EXPECT_EQ(page_text({}), "");
}

}  // namespace
}  // namespace core
