// The recognition glue: raster checks and engine errors, words made of
// recognised characters, and boxes moved onto the page.
#include "core/recognize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/model_source.h"
#include "core/tests/builtin_engine.h"
#include "models/embedded_models.h"

namespace core {
namespace {

using lumo::RecognizedChar;
using lumo::RecognizedLine;

using test::builtin_engine;

// Moves the model into shared ownership and gives GraphRunner an aliasing shared_ptr that points
// at the model's graph but owns the whole Model, so the graph stays alive for as long as the
// runner holds it.
std::unique_ptr<lumo::ModelRunner> runner(mdlx::model::Model model) {
  auto held = std::make_shared<const mdlx::model::Model>(std::move(model));
  return std::make_unique<lumo::GraphRunner>(std::shared_ptr<const mdlx::Graph>(held, &held->graph()));
}

// Each case hands recognize `bytes` white bytes for a w × h raster, which implies bytes / (w·h)
// channels: 10 × 10 with 150 bytes is not a whole multiple and gets the length message, while 200
// bytes means 2 channels and 500 means 5, and both get the channel message. A zero side gets the
// channel message, and 65536 × 65536 (2^32 pixels, more than 32 bits hold) expects the length
// message.
TEST(Recognize, RasterChecks) {
  struct Case {
    uint32_t w, h;
    size_t bytes;
    // A null message means the raster must be accepted.
    const char* error;  // nullptr: read
  };
  const Case cases[] = {
      {0, 10, 0, "OCR failed: channel count is not 1, 3 or 4"},
      {10, 0, 30, "OCR failed: channel count is not 1, 3 or 4"},
      {10, 10, 150, "OCR failed: data length is not a multiple of `width * height`"},
      {10, 10, 200, "OCR failed: channel count is not 1, 3 or 4"},
      {10, 10, 500, "OCR failed: channel count is not 1, 3 or 4"},
      {65536, 65536, 10, "OCR failed: data length is not a multiple of `width * height`"},
      {10, 10, 100, nullptr},
      {10, 10, 300, nullptr},
      {10, 10, 400, nullptr},
  };
  for (const Case& c : cases) {
    // 255 in every byte makes the page white whatever the channel count.
    const std::vector<uint8_t> data(c.bytes, 255);
    const auto words = recognize(builtin_engine(), data, c.w, c.h);
    // Each case has a different byte count, so the count is enough to tell which case failed.
    SCOPED_TRACE(c.bytes);
    if (c.error) {
      ASSERT_FALSE(words);
      EXPECT_EQ(words.error().kind(), Error::Kind::Ocr);
      EXPECT_EQ(words.error().message(), c.error);
    } else {
      ASSERT_TRUE(words) << words.error().message();
      EXPECT_TRUE(words->empty());  // a white page has no words
    }
  }
}

// With no models at all, the detection model is reported as missing first. Once only detection is
// loaded, the missing recognition model is reported instead. Both engine messages come back with
// the "OCR failed: " prefix.
TEST(Recognize, EngineErrorsBecomeOcr) {
  const std::vector<uint8_t> blank(64 * 64, 255);
  auto none = lumo::OcrEngine::create(lumo::EngineParams{});
  ASSERT_TRUE(none);
  auto r = recognize(*none, blank, 64, 64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "OCR failed: Detection model not loaded");

  auto model = load_model_bytes(scanlet::models::detection_model_bytes());
  ASSERT_TRUE(model);
  lumo::EngineParams params;
  // The engine takes the runner built from the embedded detection model and is left without a
  // recognition model.
  params.detection_model = runner(std::move(model).value());
  auto detect_only = lumo::OcrEngine::create(std::move(params));
  ASSERT_TRUE(detect_only);
  r = recognize(*detect_only, blank, 64, 64);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "OCR failed: Recognition model not loaded");
}

// The rectangle arguments are passed as left, top, right, bottom.
RecognizedChar ch(char32_t c, int32_t l, int32_t t, int32_t r, int32_t b) {
  return RecognizedChar{c, imageproc::PixelRect{l, t, r, b}};
}

// For the union of (10,5)-(20,25) and (22,4)-(30,24), the left is 10, top 4, right 30 and bottom
// 25, which makes the WordBox x 10, y 4, width 20 and height 21.
TEST(WordFromChars, TextIsTrimmedBoxIsTheUnionOfAll) {
  const std::vector<RecognizedChar> two{ch(U'a', 10, 5, 20, 25), ch(U'b', 22, 4, 30, 24)};
  const auto w = word_from_chars(two);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text, "ab");
  EXPECT_EQ(w->rect, (WordBox{10, 4, 20, 21}));

  // A trimmed no-break space still widens the box.
  const std::vector<RecognizedChar> padded{ch(0xA0, 0, 0, 5, 5), ch(0x00E9, 10, 10, 20, 20)};
  // The no-break space at (0,0)-(5,5) is dropped from the text but stays in the box, so the box
  // runs from 0 to 20 on both axes. The text is é in UTF-8.
  const auto p = word_from_chars(padded);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "\u00e9");
  EXPECT_EQ(p->rect, (WordBox{0, 0, 20, 20}));

  const std::vector<RecognizedChar> blank{ch(0xA0, 0, 0, 5, 5), ch(0x2003, 5, 0, 9, 5)};
  // A word with only whitespace (a no-break space and an em space) yields no word.
  EXPECT_FALSE(word_from_chars(blank));
}

// One character every 10 pixels, each 8 wide.
RecognizedLine spaced_line(std::u32string_view text) {
  RecognizedLine l;
  int32_t x = 0;
  for (char32_t c : text) {
    // Character i covers x from 10·i to 10·i + 8 and y from 0 to 10.
    l.chars.push_back(ch(c, x, 0, x + 8, 10));
    x += 10;
  }
  return l;
}

// In " ab  cd ", 'a' is character 1 (x 10) and 'b' ends at 28, giving width 18; 'c' starts at 50.
// The absent line still takes index 1. The whitespace-only line at index 2 gives no word.
TEST(SplitLineWords, SplitsAtSpacesOnlyLineByLine) {
  const auto line = spaced_line;
  const std::vector<std::optional<RecognizedLine>> lines{line(U" ab  cd "), std::nullopt,
                                                         line(U"\u00a0\u2003"), line(U"x\ty")};
  const std::vector<Word> words = collect_words(split_line_words(lines));
  ASSERT_EQ(words.size(), 3u);
  // Each word knows its line's index in the list, absent lines counted.
  EXPECT_EQ(words[0], (Word{"ab", {10, 0, 18, 10}, 0}));
  EXPECT_EQ(words[1], (Word{"cd", {50, 0, 18, 10}, 0}));
  EXPECT_EQ(words[2], (Word{"x\ty", {0, 0, 28, 10}, 3}));  // a tab does not split
  // An empty list of lines yields no words.
  EXPECT_TRUE(collect_words(split_line_words({})).empty());
}

// A bar that begins or ends a space-separated run is split off, with its neighbouring bars, as a
// word of its own. A bar inside a run stays put, as in "a|b" and "\right|_{x}".
TEST(SplitLineWords, BarsAtTheEdgesOfARunAreAWordOfTheirOwn) {
  struct Case {
    std::u32string_view text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {U"894| 0||", {"894", "|", "0", "||"}},
      {U"|Total", {"|", "Total"}},
      {U"||a||b|", {"||", "a||b", "|"}},
      {U"a|b \\right|_{x}", {"a|b", "\\right|_{x}"}},
      {U"|| |", {"||", "|"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::optional<RecognizedLine>> lines{spaced_line(c.text)};
    std::vector<std::string> texts;
    for (const Word& w : collect_words(split_line_words(lines))) texts.push_back(w.text);
    // The first expected word identifies the failing case.
    EXPECT_EQ(texts, c.words) << c.words.front();
  }
  // The number's box no longer reaches over the rule.
  const std::vector<std::optional<RecognizedLine>> lines{spaced_line(U"94|")};
  // '9' spans 0–8 and '4' spans 10–18, so the number's width is 18 and the bar at 20–28 is not
  // included.
  EXPECT_EQ(collect_words(split_line_words(lines))[0].rect, (WordBox{0, 0, 18, 10}));
}

// A run of lone "o"/"O" words, with bars skipped, becomes zeros when each side is a number or the
// line's edge and at least one side is a number. Examples: "12 o kg" stays, "o |" stays, "7 o O |
// o 26" all turns, and "oo" is never a lone o.
TEST(ReadZerosAmongNumbers, ALoneOBetweenNumbersIsAZero) {
  struct Case {
    std::vector<std::pair<std::string, uint32_t>> words;  // text, line
    std::vector<std::string> read;
  };
  const Case cases[] = {
      {{{"18,870", 0}, {"o", 0}, {"3.5%", 0}}, {"18,870", "0", "3.5%"}},
      {{{"O", 0}, {"1,178", 0}}, {"0", "1,178"}},
      {{{"12", 0}, {"o", 0}}, {"12", "0"}},
      {{{"uno", 0}, {"o", 0}, {"dos", 0}}, {"uno", "o", "dos"}},
      {{{"12", 0}, {"o", 0}, {"kg", 0}}, {"12", "o", "kg"}},
      {{{"o", 0}}, {"o"}},
      // Neighbours on other lines do not count.
      {{{"12", 0}, {"o", 1}, {"34", 2}}, {"12", "o", "34"}},
      {{{"12", 0}, {"oo", 0}, {"34", 0}}, {"12", "oo", "34"}},
      // A table's rules between the cells are passed over.
      {{{"12", 0}, {"|", 0}, {"o", 0}, {"||", 0}, {"34", 0}}, {"12", "|", "0", "||", "34"}},
      {{{"o", 0}, {"|", 0}}, {"o", "|"}},
      // A run of zeros between numbers.
      {{{"7", 0}, {"o", 0}, {"O", 0}, {"|", 0}, {"o", 0}, {"26", 0}}, {"7", "0", "0", "|", "0", "26"}},
      {{{"7", 0}, {"o", 0}, {"o", 0}, {"y", 0}}, {"7", "o", "o", "y"}},
  };
  for (const Case& c : cases) {
    std::vector<Word> words;
    // Boxes are left empty; only the text and the line index matter here.
    for (const auto& [text, line] : c.words) words.push_back(Word{text, {}, line});
    read_zeros_among_numbers(words);
    std::vector<std::string> read;
    for (const Word& w : words) read.push_back(w.text);
    EXPECT_EQ(read, c.read) << c.read.front();
  }
}

// The box spans x 10–30 and y 5–13. Under (x, y) → (50 − y, x), x becomes 37–45 and y becomes
// 10–30, so the result is x 37, y 10, width 8, height 20.
TEST(MapRect, BoundingBoxOfTheMappedCorners) {
  const WordBox box{10, 5, 20, 8};
  EXPECT_EQ(map_rect(Affine::identity(), box), box);
  // One clockwise quarter turn of a 100 × 50 page: (x, y) → (50 − y, x).
  const Affine q{-4.371139e-8f, 1.0f, -1.0f, -4.371139e-8f, 50.0f, 0.0f};
  const WordBox turned = map_rect(q, box);
  EXPECT_NEAR(turned.x, 50 - 13, 1e-4);
  EXPECT_NEAR(turned.y, 10, 1e-4);
  EXPECT_NEAR(turned.width, 8, 1e-4);
  EXPECT_NEAR(turned.height, 20, 1e-4);
  // A corner with a NaN coordinate is left out of the extremes.
  const WordBox nan_height{0, 0, 4, std::nanf("")};
  const WordBox m = map_rect(Affine::identity(), nan_height);
  EXPECT_EQ(m.x, 0.0f);
  EXPECT_EQ(m.width, 4.0f);
}

TEST(MapWordsToPage, KeepsTextsOrderAndStorage) {
  // Each Word here gives only text and box, so its line takes the default.
  std::vector<Word> words{{"b", {0, 0, 1, 1}}, {"a", {5, 5, 2, 2}}};
  const Word* storage = words.data();
  // A pure translation by (10, 20) moves every box and keeps its size.
  const Affine shift{1, 0, 0, 1, 10, 20};
  const std::vector<Word> mapped = map_words_to_page(std::move(words), shift);
  // Equal data pointers show the moved vector's buffer is reused, not copied.
  EXPECT_EQ(mapped.data(), storage);
  EXPECT_EQ(mapped, (std::vector<Word>{{"b", {10, 20, 1, 1}}, {"a", {15, 25, 2, 2}}}));
}

}  // namespace
}  // namespace core
