/*
 * Tests the text layer of a searchable page. `layout_text_runs` turns OCR word boxes in pixels
 * into runs in points on a page of the given height, and `text_content` prints them as an
 * invisible text block (render mode 3). Separate tests cover `utf16_hex`, `format_2` and
 * `image_content`, which draws the page image for each quarter turn. Expected output is compared
 * as exact strings, so any change to number format or operator order shows here.
 */
#include "core/searchable/text_layer.h"

#include <cmath>

#include <gtest/gtest.h>

namespace core {
namespace {

// Boxes are x, y, width, height in pixels from the top-left; `line` is the engine's line index.
Word word(std::string text, float x, float y, float w, float h, uint32_t line = 0) {
  return Word{std::move(text), WordBox{x, y, w, h}, line};
}

// A 2550 × 3300 page at 300 dpi is 792 points high.
constexpr float kPh = 792.0f;

// Worked example for "Hi" at 300 dpi, where one pixel is 72 / 300 = 0.24 pt. The font size is the
// box height, 20 × 0.24 = 4.80, and x is 100 × 0.24 = 24.00. The baseline sits at 80% of the box
// height: 792 − (200 + 16) × 0.24 = 740.16. The scale assumes each code is half the font size
// wide, so 12 pt / (2 × 2.4 pt) gives 250%.
TEST(TextLayer, RunsCoverTheirWords) {
  struct Case {
    const char* what;
    std::vector<Word> words;
    float dpi;
    std::string content;
  } const cases[] = {
      {"a lone word",
       {word("Hi", 100, 200, 50, 20)},
       300,
       "BT\n3 Tr\n/F0 4.80 Tf\n250.00 Tz\n1 0 0 1 24.00 740.16 Tm\n<00480069> Tj\nET\n"},
      {"dpi 0 counts as 300",
       {word("Hi", 100, 200, 50, 20)},
       0,
       "BT\n3 Tr\n/F0 4.80 Tf\n250.00 Tz\n1 0 0 1 24.00 740.16 Tm\n<00480069> Tj\nET\n"},
      {"a gap before the next word stretches the run to it, with a blank",
       {word("Hi", 100, 200, 50, 20), word("yo", 160, 200, 30, 20)},
       300,
       "BT\n3 Tr\n/F0 4.80 Tf\n200.00 Tz\n1 0 0 1 24.00 740.16 Tm\n<004800690020> Tj\n"
       "/F0 4.80 Tf\n150.00 Tz\n1 0 0 1 38.40 740.16 Tm\n<0079006F> Tj\nET\n"},
      {"a gap wider than the box height ends the run at the word",
       {word("Hi", 100, 200, 50, 20), word("yo", 171, 200, 30, 20)},
       300,
       "BT\n3 Tr\n/F0 4.80 Tf\n250.00 Tz\n1 0 0 1 24.00 740.16 Tm\n<00480069> Tj\n"
       "/F0 4.80 Tf\n150.00 Tz\n1 0 0 1 41.04 740.16 Tm\n<0079006F> Tj\nET\n"},
      {"touching words get no blank",
       {word("ab", 0, 0, 10, 10), word("cd", 10, 0, 10, 10)},
       72,
       "BT\n3 Tr\n/F0 10.00 Tf\n100.00 Tz\n1 0 0 1 0.00 784.00 Tm\n<00610062> Tj\n"
       "/F0 10.00 Tf\n100.00 Tz\n1 0 0 1 10.00 784.00 Tm\n<00630064> Tj\nET\n"},
      {"text is trimmed",
       {word(" \tHi\u00A0", 100, 200, 50, 20)},
       300,
       "BT\n3 Tr\n/F0 4.80 Tf\n250.00 Tz\n1 0 0 1 24.00 740.16 Tm\n<00480069> Tj\nET\n"},
      {"width 0 followed by a gap reaches to the next word",
       {word("a", 0, 0, 0, 10), word("b", 5, 0, 5, 10)},
       72,
       "BT\n3 Tr\n/F0 10.00 Tf\n50.00 Tz\n1 0 0 1 0.00 784.00 Tm\n<00610020> Tj\n"
       "/F0 10.00 Tf\n50.00 Tz\n1 0 0 1 5.00 784.00 Tm\n<00620020> Tj\nET\n"},
      // A run of one code would be lost to some viewers; the blank shares
      // the word's box instead of widening it.
      {"a one-letter word at a line's end carries a blank within its box",
       {word("I", 100, 200, 20, 20)},
       300,
       "BT\n3 Tr\n/F0 4.80 Tf\n100.00 Tz\n1 0 0 1 24.00 740.16 Tm\n<00490020> Tj\nET\n"},
      {"a one-letter word before a wide gap carries a blank within its box",
       {word("7", 0, 0, 10, 10), word("next", 100, 0, 40, 10)},
       72,
       "BT\n3 Tr\n/F0 10.00 Tf\n100.00 Tz\n1 0 0 1 0.00 784.00 Tm\n<00370020> Tj\n"
       "/F0 10.00 Tf\n200.00 Tz\n1 0 0 1 100.00 784.00 Tm\n<006E006500780074> Tj\nET\n"},
      {"a one-letter word before a word gap reaches over with one blank",
       {word("a", 0, 0, 10, 10), word("bc", 15, 0, 10, 10)},
       72,
       "BT\n3 Tr\n/F0 10.00 Tf\n150.00 Tz\n1 0 0 1 0.00 784.00 Tm\n<00610020> Tj\n"
       "/F0 10.00 Tf\n100.00 Tz\n1 0 0 1 15.00 784.00 Tm\n<00620063> Tj\nET\n"},
      {"a narrow box with a long text is limited to 1",
       {word("abcdefghijklmnopqrstuvwxyz", 0, 0, 1, 100)},
       72,
       "BT\n3 Tr\n/F0 100.00 Tf\n1.00 Tz\n1 0 0 1 0.00 712.00 Tm\n"
       "<006100620063006400650066006700680069006A006B006C006D006E006F0070007100720073007400750076007700780079007A> Tj\nET\n"},
      {"a wide box with one letter is limited to 1000",
       {word("I", 0, 0, 1000, 10)},
       72,
       "BT\n3 Tr\n/F0 10.00 Tf\n1000.00 Tz\n1 0 0 1 0.00 784.00 Tm\n<00490020> Tj\nET\n"},
      {"height 0 gives no run, so no text block", {word("Hi", 100, 200, 50, 0)}, 300, ""},
      {"width 0 at the end of a line gives no run", {word("Hi", 100, 200, 0, 20)}, 300, ""},
      {"white space only gives no run", {word(" \u3000", 100, 200, 50, 20)}, 300, ""},
      {"no words", {}, 300, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_content(layout_text_runs(c.words, c.dpi, kPh)), c.content);
  }
}

// Each run's hscale follows the same rule: "a " reaches 50 px = 12 pt over two codes of 2.4 pt,
// giving 250. "b " ends its line, so it stays in its own 40 px = 9.6 pt, giving 200.
TEST(TextLayer, RunsFollowTheEnginesLines) {
  // Two skewed lines, the upper one's end lower than the lower one's start,
  // each listed out of x order: runs come line by line as listed, each line
  // left to right, and only a word gap within a line is reached over.
  const std::vector<Word> words = {word("b", 150, 140, 40, 20, 0), word("a", 100, 100, 40, 20, 0),
                                   word("d", 150, 160, 40, 20, 1), word("c", 100, 120, 40, 20, 1)};
  const std::vector<TextRun> runs = layout_text_runs(words, 300, kPh);
  std::vector<std::string> texts;
  for (const TextRun& r : runs) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a ", "b ", "c ", "d "}));
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_FLOAT_EQ(runs[0].x, 24.0f);
  EXPECT_FLOAT_EQ(runs[2].x, 24.0f);
  // "a" reaches to "b" (50 px), "b" keeps its own 40 px box.
  EXPECT_FLOAT_EQ(runs[0].hscale, 250.0f);
  EXPECT_FLOAT_EQ(runs[1].hscale, 200.0f);
}

TEST(TextLayer, Utf16Hex) {
  struct Case {
    std::string text, hex;
  } const cases[] = {
      {"", ""},
      {"Hi", "00480069"},
      {"\u00E9\u20AC", "00E920AC"},
      {"\U0001F600", "D83DDE00"},  // beyond the Basic Multilingual Plane: two surrogates
      {"a\U00010000b", "0061D800DC000062"},
      {"\xFF", "FFFD"},  // invalid UTF-8 shows as the replacement character
  };
  // Codes are upper-case hex of UTF-16 code units; U+1F600 becomes the pair D83D DE00.
  for (const Case& c : cases) EXPECT_EQ(utf16_hex(c.text), c.hex) << c.text;
  // A surrogate pair counts as two codes for the scaling.
  const std::vector<TextRun> runs = layout_text_runs({word("\U0001F600", 0, 0, 10, 10)}, 72, kPh);
  ASSERT_EQ(runs.size(), 1u);
  // Two codes of 5 pt over the 10 pt box give 100% rather than 200%.
  EXPECT_FLOAT_EQ(runs[0].hscale, 100.0f);
}

// Rounding applies to the float's exact binary value. 0.125 and 0.375 are exact ties and go to the
// even digit, while 1.005f is stored slightly below 1.005 and rounds down. Infinity and NaN print
// as 0.00.
TEST(TextLayer, NumbersHaveTwoDecimalsWithTiesToEven) {
  struct Case {
    float v;
    const char* text;
  } const cases[] = {
      {612.0f, "612.00"},      {0.0f, "0.00"},     {-612.0f, "-612.00"}, {0.125f, "0.12"},
      {0.375f, "0.38"},        {2.5f, "2.50"},     {1.005f, "1.00"},     {740.16f, "740.16"},
      {1e9f, "1000000000.00"}, {INFINITY, "0.00"}, {NAN, "0.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_2(c.v), c.text) << c.v;
}

// For turns 1 the matrix maps the image's top-left corner (0, 1) to (792, 612), the page's
// top-right, and its bottom-left (0, 0) to (0, 612). The stored image thus appears turned a
// quarter clockwise, with its sides swapped to fill the 792 × 612 page.
TEST(TextLayer, ImageMatricesForEachQuarterTurn) {
  struct Case {
    uint32_t turns;
    float pw, ph;
    const char* content;
  } const cases[] = {
      {0, 612, 792, "q\n612.00 0.00 0.00 792.00 0.00 0.00 cm\n/Im0 Do\nQ\n"},
      {1, 792, 612, "q\n0.00 -612.00 792.00 0.00 0.00 612.00 cm\n/Im0 Do\nQ\n"},
      {2, 612, 792, "q\n-612.00 0.00 0.00 -792.00 612.00 792.00 cm\n/Im0 Do\nQ\n"},
      {3, 792, 612, "q\n0.00 612.00 -792.00 0.00 792.00 0.00 cm\n/Im0 Do\nQ\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(image_content(c.turns, c.pw, c.ph), c.content) << c.turns;
}

}  // namespace
}  // namespace core
