#include "lumo/text_items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lumo/engine_params.h"

namespace lumo {
namespace {

// A T × C matrix whose best label at step t is best[t] (score 0); every
// other label scores `other`.
std::vector<float> one_hot_logits(const std::vector<std::uint32_t>& best, std::size_t classes,
                                  float other = -10.0f) {
  std::vector<float> m(best.size() * classes, other);
  for (std::size_t t = 0; t < best.size(); ++t) m[t * classes + best[t]] = 0.0f;
  return m;
}

LineLogits view(std::vector<float>& m, std::size_t classes) {
  return LineLogits{m.data(), m.size() / classes, classes, classes};
}

// An axis-aligned outline from (l, t) to (r, b), clockwise from top-left.
LineInput rect_line(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b,
                    std::uint32_t resized_width) {
  return LineInput{{{l, t}, {r, t}, {r, b}, {l, b}}, 0, resized_width};
}

struct GreedyCase {
  const char* name;
  std::vector<std::uint32_t> best;
  std::vector<CtcStep> expected;
};

TEST(DecodeLineLogits, GreedyCollapsesRunsAndKeepsFirstStep) {
  const std::vector<GreedyCase> cases = {
      {"repeats split by blanks", {0, 5, 5, 0, 5, 7, 7}, {{5, 1}, {5, 4}, {7, 5}}},
      {"one run", {3, 3, 3}, {{3, 0}}},
      {"only blanks", {0, 0, 0}, {}},
      {"no steps", {}, {}},
  };
  for (const GreedyCase& c : cases) {
    std::vector<float> m = one_hot_logits(c.best, 8);
    const DecodedLine d = decode_line_logits(view(m, 8), rect_line(0, 0, 10, 10, 10), 500, std::nullopt,
                                             CtcDecodeMode::greedy());
    EXPECT_EQ(d.steps, c.expected) << c.name;
    EXPECT_EQ(d.seq_len, c.best.size()) << c.name;
    EXPECT_EQ(d.group_width, 500u) << c.name;
  }
}

TEST(DecodeLineLogits, ExcludedLabelGivesWayToTheNextBest) {
  // Label 5 is best everywhere, 6 second; label 9 lies beyond C and is ignored.
  std::vector<float> m = one_hot_logits({5, 5, 5, 5}, 8);
  for (std::size_t t = 0; t < 4; ++t) m[t * 8 + 6] = -1.0f;
  const std::vector<std::size_t> excluded = {5, 9};
  const DecodedLine d = decode_line_logits(view(m, 8), rect_line(0, 0, 10, 10, 10), 50,
                                           std::span<const std::size_t>(excluded), CtcDecodeMode::greedy());
  EXPECT_EQ(d.steps, (std::vector<CtcStep>{{6, 0}}));
  for (std::size_t t = 0; t < 4; ++t) {
    EXPECT_EQ(m[t * 8 + 5], -std::numeric_limits<float>::infinity());
  }
}

TEST(DecodeLineLogits, BeamSearchOnlyForTagOne) {
  // Two steps of log(0.6) blank and log(0.4) "a": the best path is all
  // blanks (0.36), but the prefix "a" sums to 0.64.
  const float blank = std::log(0.6f), a = std::log(0.4f);
  struct Case {
    CtcDecodeMode mode;
    std::size_t labels;
  };
  const std::vector<Case> cases = {
      {CtcDecodeMode::greedy(), 0},
      {CtcDecodeMode::beam_search(4), 1},
      {CtcDecodeMode::beam_search(0), 0},  // acts as width 1: the best path
      {CtcDecodeMode{2, 4}, 0},            // any other tag is greedy
  };
  mdlx::CtcBeamSearch scratch;
  for (const Case& c : cases) {
    std::vector<float> m = {blank, a, blank, a};
    const DecodedLine d =
        decode_line_logits(view(m, 2), rect_line(0, 0, 10, 10, 10), 50, std::nullopt, c.mode, &scratch);
    ASSERT_EQ(d.steps.size(), c.labels) << c.mode.tag << " " << c.mode.beam_width;
    if (c.labels == 1) {
      EXPECT_EQ(d.steps[0].label, 1u);
    }
  }
}

TEST(CharBoxes, AxisAlignedOutlineGivesTheColumnSpanOverTheFullHeight) {
  // Outline (0, 10)-(100, 30); one strip column per page pixel, 10 per step.
  DecodedLine line{rect_line(0, 10, 100, 30, 100), {{1, 2}, {2, 3}}, 100, 10};
  const std::vector<char32_t> alphabet = {U'a', U'b'};
  const std::vector<RecognizedChar> chars =
      char_boxes_for_line(line, imageproc::PixelRect{0, 10, 100, 30}, 1.0f, 10, alphabet);
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0], (RecognizedChar{U'a', imageproc::PixelRect{20, 10, 30, 30}}));
  // The last character runs to the strip's resized width.
  EXPECT_EQ(chars[1], (RecognizedChar{U'b', imageproc::PixelRect{30, 10, 100, 30}}));
}

TEST(CharBoxes, SlopedEdgesAreCutAtTheSpanWithRoundedY) {
  // Top edge from (0, 0) to (100, 20), bottom edge flat at 40.
  const std::vector<char32_t> alphabet = {U'x'};
  struct Case {
    std::vector<imageproc::Point> polygon;
    std::vector<CtcStep> steps;
    imageproc::PixelRect expected;
  };
  const std::vector<Case> cases = {
      // y(25) = 5 and y(50) = 10 on the top edge.
      {{{0, 0}, {100, 20}, {100, 40}, {0, 40}}, {{1, 25}, {1, 50}}, {25, 5, 50, 40}},
      // y(5) = 2.5 rounds away from zero to 3; y(7) = 3.5 to 4.
      {{{0, 0}, {10, 5}, {10, 9}, {0, 9}}, {{1, 5}, {1, 7}}, {5, 3, 7, 9}},
      // Counter-clockwise outline: edges are taken left to right either way.
      {{{0, 40}, {100, 40}, {100, 20}, {0, 0}}, {{1, 25}, {1, 50}}, {25, 5, 50, 40}},
  };
  for (const Case& c : cases) {
    DecodedLine line{LineInput{c.polygon, 0, 100}, c.steps, 100, 100};
    const std::vector<RecognizedChar> chars =
        char_boxes_for_line(line, imageproc::PixelRect{0, 0, 100, 40}, 1.0f, 1, alphabet);
    ASSERT_FALSE(chars.empty());
    EXPECT_EQ(chars[0].rect, c.expected);
  }
}

TEST(BuildRecognizedLines, ScalesStepsToThePageAndDropsPadding) {
  // Polygon x 100..300, resized 400: x_scale 0.5; group 500 over T = 125
  // steps: downsample 4.
  DecodedLine line{rect_line(100, 0, 300, 20, 400), {{1, 10}, {2, 20}, {3, 100}, {4, 110}}, 500, 125};
  const auto out = build_recognized_lines(std::span<const DecodedLine>(&line, 1), "abcd");
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].has_value());
  const std::vector<RecognizedChar>& chars = out[0]->chars;
  // Step 100 starts at 100 + 400 × 0.5 = 300, the right edge, and step 110
  // beyond it: both were read in the padding.
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0], (RecognizedChar{U'a', imageproc::PixelRect{120, 0, 140, 20}}));
  EXPECT_EQ(chars[1], (RecognizedChar{U'b', imageproc::PixelRect{140, 0, 300, 20}}));
}

TEST(BuildRecognizedLines, LinesWithoutCharactersAreAbsent) {
  std::vector<DecodedLine> lines = {
      {rect_line(0, 0, 100, 20, 100), {}, 100, 0},          // T = 0
      {rect_line(0, 0, 100, 20, 100), {{1, 30}}, 100, 25},  // only padding
      {rect_line(0, 0, 100, 20, 100), {{2, 0}}, 100, 25},
  };
  const auto out = build_recognized_lines(lines, "ab");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0].has_value());
  EXPECT_FALSE(out[1].has_value());
  ASSERT_TRUE(out[2].has_value());
  EXPECT_EQ(out[2]->chars.size(), 1u);
}

TEST(BuildRecognizedLines, LabelsMapToAlphabetCharacters) {
  struct Case {
    std::string alphabet;
    std::uint32_t label;
    char32_t expected;
  };
  const std::vector<Case> cases = {
      {std::string(DEFAULT_ALPHABET), 1, U' '},
      {std::string(DEFAULT_ALPHABET), 44, U'E'},
      {std::string(DEFAULT_ALPHABET), 49, U'E'},
      {std::string(DEFAULT_ALPHABET), 96, U'z'},
      {std::string(DEFAULT_ALPHABET), 97, U'?'},  // beyond the alphabet
      {"a\xc3\xa9", 2, U'\u00e9'},                // characters, not bytes
      {"a\xc3\xa9", 3, U'?'},
  };
  for (const Case& c : cases) {
    DecodedLine line{rect_line(0, 0, 100, 20, 100), {{c.label, 0}}, 100, 25};
    const auto out = build_recognized_lines(std::span<const DecodedLine>(&line, 1), c.alphabet);
    ASSERT_TRUE(out[0].has_value()) << c.label;
    EXPECT_EQ(out[0]->chars[0].ch, c.expected) << c.label;
  }
}

}  // namespace
}  // namespace lumo
