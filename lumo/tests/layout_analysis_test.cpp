/*
 * Tests the steps that turn detected word boxes into ordered text lines. These are the geometry
 * helpers segments_intersect, word_gaps and center_line, then separator_limits, then
 * group_words_into_lines, which links a line's last word to the next word on its right unless a
 * separator segment cuts the link. find_lines is tested whole on columns, blocks and bad input.
 * plain_grouping restates the linking rule as a full scan over the remaining words, and randomized
 * pages with separators and non-finite values must give bit-identical lines from both. The PrintTo
 * overloads let GoogleTest print boxes and lines in failure messages.
 */
#include "lumo/layout_analysis.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// Beside the box's own namespace, where GoogleTest looks for it.
namespace imageproc {
// Prints only the centre and the size and leaves out the two orientation values, so boxes that
// differ only there print alike.
void PrintTo(const imageproc::RotatedBox& b, std::ostream* os) {
  *os << "(" << b.center_x << "," << b.center_y << " " << b.width << "x" << b.height << ")";
}
}  // namespace imageproc

namespace lumo {

// Prints each word's box in order inside brackets, so mismatched lines show their words.
void PrintTo(const DetectedLine& line, std::ostream* os) {
  *os << "[";
  for (const imageproc::RotatedBox& b : line.words) imageproc::PrintTo(b, os);
  *os << "]";
}

namespace {

// An upright word from its sides.
imageproc::RotatedBox word(float left, float top, float right, float bottom) {
  // The third and fourth fields, 0 and 1, keep the box unrotated; random_page fills them with the
  // sine and cosine of a tilt.
  return imageproc::RotatedBox{(left + right) / 2, (top + bottom) / 2, 0, 1, right - left, bottom - top};
}

// An upright word from its centre and size.
imageproc::RotatedBox word_at(float cx, float cy, float w, float h) {
  return imageproc::RotatedBox{cx, cy, 0, 1, w, h};
}

DetectedLine line_of(std::vector<imageproc::RotatedBox> words) { return DetectedLine{std::move(words)}; }

TEST(SegmentsIntersectTest, Cases) {
  struct Case {
    LineSegment a, b;
    bool want;
  };
  const Case cases[] = {
      {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, true},   // crossing
      {{{0, 0}, {10, 0}}, {{5, 1}, {5, 10}}, false},    // short of it
      {{{0, 0}, {10, 0}}, {{20, -5}, {20, 5}}, false},  // beyond its end
      {{{0, 0}, {10, 0}}, {{10, -5}, {10, 5}}, true},   // through its end point
      {{{0, 0}, {10, 0}}, {{0, 1}, {10, 1}}, false},    // parallel
      {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}, false},    // collinear: D is 0
      // b starts on a: zero counts as positive, which only matches a
      // positive D, so the argument order decides.
      {{{0, 0}, {10, 0}}, {{5, 0}, {5, 10}}, true},
      {{{5, 0}, {5, 10}}, {{0, 0}, {10, 0}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segments_intersect(c.a, c.b), c.want)
        << c.a.start.x << "," << c.a.start.y << "-" << c.a.end.x << "," << c.a.end.y << " x " << c.b.start.x
        << "," << c.b.start.y << "-" << c.b.end.x << "," << c.b.end.y;
  }
}

TEST(WordGapsTest, ClampedAndRoundedHalfAwayFromZero) {
  const DetectedLine line =
      line_of({word(0, 0, 10, 10), word(12.5f, 0, 20, 10), word(18, 0, 30, 10), word(32.4f, 0, 40, 10)});
  EXPECT_EQ(word_gaps(line), (std::vector<std::int32_t>{3, 0, 2}));
  EXPECT_TRUE(word_gaps(line_of({word(0, 0, 1, 1)})).empty());
}

// The segment runs from the middle of the first word's left side, (10, 5), to the middle of the
// last word's right side, (50, 12).
TEST(CenterLineTest, RunsFromFirstLeftToLastRight) {
  const DetectedLine line = line_of({word(10, 0, 20, 10), word(30, 4, 50, 20)});
  EXPECT_EQ(center_line(line), (LineSegment{{10, 5}, {50, 12}}));
}

// The expected values fit min_height = 3 × a word height rounded (13 gives 39, 20 gives 60) and
// min_width = 3 × the chosen gap (7 gives 21), with 30 when there are no gaps.
TEST(SeparatorLimitsTest, Cases) {
  struct Case {
    std::vector<imageproc::RotatedBox> words;
    std::vector<DetectedLine> lines;
    SeparatorLimits want;
  };
  const std::vector<imageproc::RotatedBox> four = {word_at(0, 0, 5, 10), word_at(0, 0, 5, 40),
                                                   word_at(0, 0, 5, 12.5f), word_at(0, 0, 5, 8)};
  const Case cases[] = {
      // Only one-word lines: no gaps, so 30.
      {four, {line_of({four[0]}), line_of({four[1]})}, {30, 39}},
      // Four words: the third in input order (index 2, 12.5 -> 13) sets it.
      {four, {}, {30, 39}},
      // Gaps 2, 10 | 4, 7: the upper middle of the sorted four is 7.
      {{word_at(0, 0, 1, 20)},
       {line_of({word(0, 0, 10, 1), word(12, 0, 20, 1), word(30, 0, 40, 1)}),
        line_of({word(0, 0, 10, 1), word(14, 0, 20, 1), word(27, 0, 40, 1)})},
       {21, 60}},
      // A negative height counts as 0.
      {{word_at(0, 0, 1, -4)}, {}, {30, 0}},
  };
  for (const Case& c : cases) {
    const SeparatorLimits got = separator_limits(c.words, c.lines);
    EXPECT_EQ(got.min_width, c.want.min_width);
    EXPECT_EQ(got.min_height, c.want.min_height);
  }
}

TEST(GroupWordsIntoLinesTest, LinkLimits) {
  // L is centred at (100, 50), 20 x 20: right edge at x = 110, y 40..60.
  const imageproc::RotatedBox l = word_at(100, 50, 20, 20);
  struct Case {
    const char* name;
    std::vector<imageproc::RotatedBox> words;
    std::size_t lines;
  };
  // A link needs the candidate's centre strictly right of L's, its left side at most 5 back from
  // L's right side, and a shared vertical extent of at least 5 and at least half the taller side.
  // Horizontal distance has no limit. For the tall box, L spans y 40 to 60 and the box spans 40 to
  // 100: the 20 they share is less than half of 60.
  const Case cases[] = {
      {"same center_x", {word_at(100, 50, 4, 20), word_at(100, 50, 4, 20)}, 2},
      {"center_x a little right", {word_at(100, 50, 4, 20), word_at(100.5f, 50, 4, 20)}, 1},
      {"left edge 5 back", {l, word_at(115, 50, 20, 20)}, 1},
      {"left edge 5.01 back", {l, word_at(114.99f, 50, 20, 20)}, 2},
      // Edges 10 high, so that 5 pixels are also half the taller one.
      {"vertical overlap 5", {word_at(100, 50, 20, 10), word_at(130, 55, 20, 10)}, 1},
      {"vertical overlap 4.99", {word_at(100, 50, 20, 10), word_at(130, 55.01f, 20, 10)}, 2},
      {"half the taller edge shared", {l, word_at(130, 60, 20, 20)}, 1},
      {"a little less than half", {l, word_at(130, 60.01f, 20, 20)}, 2},
      {"a tall box reaching into the next row", {l, word_at(130, 70, 20, 60)}, 2},
      {"far right, same row", {l, word_at(900, 50, 20, 20)}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_words_into_lines(c.words, {}).size(), c.lines) << c.name;
  }
}

TEST(GroupWordsIntoLinesTest, TruncatedCenterTieGoesToEarlierInLeftOrder) {
  const imageproc::RotatedBox l = word_at(10, 50, 20, 20);
  const imageproc::RotatedBox c1 = word_at(50.2f, 50, 20, 20);  // left 40.2
  const imageproc::RotatedBox c2 = word_at(50.7f, 50, 22, 20);  // left 39.7: sorts first
  const std::vector<imageproc::RotatedBox> words = {l, c1, c2};
  EXPECT_EQ(group_words_into_lines(words, {}), (std::vector<DetectedLine>{line_of({l, c2}), line_of({c1})}));
}

// Lines start from the leftmost unused word by truncated left side, a and then d, and each line
// takes the nearest word to its right in turn, whatever the input order.
TEST(GroupWordsIntoLinesTest, LinesStartInLeftOrderAndRunLeftToRight) {
  const imageproc::RotatedBox a = word(0, 0, 10, 10), b = word(20, 0, 30, 10), c = word(40, 0, 50, 10);
  const imageproc::RotatedBox d = word(5, 30, 15, 40), e = word(25, 30, 35, 40);
  const std::vector<imageproc::RotatedBox> words = {e, c, a, d, b};
  EXPECT_EQ(group_words_into_lines(words, {}),
            (std::vector<DetectedLine>{line_of({a, b, c}), line_of({d, e})}));
}

// The link is the segment between the centres (10, 10) and (40, 10); only the separator crossing
// it, at x = 25 across y = 10, splits the pair.
TEST(GroupWordsIntoLinesTest, NoLinkCrossesASeparator) {
  const imageproc::RotatedBox a = word(0, 0, 20, 20), b = word(30, 0, 50, 20);
  struct Case {
    LineSegment separator;
    std::size_t lines;
  };
  const Case cases[] = {
      {{{25, -50}, {25, 50}}, 2},
      {{{25, 70}, {25, 100}}, 1},
      {{{45, -50}, {45, 50}}, 1},  // beyond b's centre
  };
  const std::vector<imageproc::RotatedBox> words = {a, b};
  for (const Case& c : cases) {
    const std::vector<LineSegment> seps = {c.separator};
    EXPECT_EQ(group_words_into_lines(words, seps).size(), c.lines) << c.separator.start.x;
  }
}

// The extension step written out plainly, scanning every remaining word.
std::vector<DetectedLine> plain_grouping(const std::vector<imageproc::RotatedBox>& words,
                                         const std::vector<LineSegment>& seps) {
  // The stable sort by truncated left side keeps equal keys in input order, and a line always
  // starts from the front of what remains.
  std::vector<imageproc::RotatedBox> rest = words;
  std::stable_sort(rest.begin(), rest.end(),
                   [](const imageproc::RotatedBox& x, const imageproc::RotatedBox& y) {
                     return imageproc::saturating_trunc_i32(x.bounding_rect().left) <
                            imageproc::saturating_trunc_i32(y.bounding_rect().left);
                   });
  std::vector<DetectedLine> lines;
  while (!rest.empty()) {
    DetectedLine line{{rest.front()}};
    rest.erase(rest.begin());
    for (;;) {
      // Each step extends from the line's current last word, whose right side is the reference.
      const imageproc::RotatedBox& l = line.words.back();
      const Edge e = l.right_edge();
      std::ptrdiff_t best = -1;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        const imageproc::RotatedBox& c = rest[i];
        const Edge ce = c.left_edge();
        // Each test is a negated comparison, so a NaN coordinate makes the comparison false and
        // rejects the candidate.
        if (!(c.center_x > l.center_x)) continue;
        if (!((ce[0].x + ce[1].x) * 0.5f - (e[0].x + e[1].x) * 0.5f >= -5)) continue;
        // The vertical overlap of the two sides, taken from their end points' y values; it is
        // negative when they are apart.
        const float ov = std::min(std::max(ce[0].y, ce[1].y), std::max(e[0].y, e[1].y)) -
                         std::max(std::min(ce[0].y, ce[1].y), std::min(e[0].y, e[1].y));
        if (!(std::max(0.0f, ov) >= 5)) continue;
        const float taller = std::max(std::fabs(ce[0].y - ce[1].y), std::fabs(e[0].y - e[1].y));
        if (!(ov >= 0.5f * taller)) continue;
        const LineSegment link{{l.center_x, l.center_y}, {c.center_x, c.center_y}};
        bool crosses = false;
        // The separator goes first, because segments_intersect gives different answers for the two
        // orders when an end point lies on the other segment.
        for (const LineSegment& s : seps) crosses = crosses || segments_intersect(s, link);
        if (crosses) continue;
        // The smallest truncated centre x wins, and on a tie the earlier candidate in rest stays
        // chosen.
        if (best < 0 || imageproc::saturating_trunc_i32(c.center_x) <
                            imageproc::saturating_trunc_i32(rest[best].center_x))
          best = static_cast<std::ptrdiff_t>(i);
      }
      // With no candidate left, the line is closed and the next one starts from the front of rest.
      if (best < 0) break;
      line.words.push_back(rest[best]);
      rest.erase(rest.begin() + best);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Equality that also holds for NaN coordinates.
bool same_bits(const std::vector<DetectedLine>& a, const std::vector<DetectedLine>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].words.size() != b[i].words.size()) return false;
    // memcmp compares the stored bytes, so two NaNs with the same bits match where == would fail.
    if (std::memcmp(a[i].words.data(), b[i].words.data(), a[i].words.size() * sizeof(imageproc::RotatedBox)))
      return false;
  }
  return true;
}

// Rows of slightly tilted words of varied size, in shuffled order.
std::vector<imageproc::RotatedBox> random_page(std::mt19937& rng, int rows, int per_row) {
  // Rows are 30 apart with up to 3 of vertical jitter, tilts stay within 0.05 radians either way,
  // and gaps between words run from 4 to 13.
  std::uniform_real_distribution<float> jitter(-3, 3), width(8, 60), height(12, 26), tilt(-0.05f, 0.05f);
  std::vector<imageproc::RotatedBox> words;
  for (int r = 0; r < rows; ++r) {
    float x = jitter(rng) * 5;
    for (int k = 0; k < per_row; ++k) {
      const float w = width(rng);
      const float a = tilt(rng);
      words.push_back(imageproc::RotatedBox{x + w / 2, 30.0f * r + jitter(rng), std::sin(a), std::cos(a), w,
                                            height(rng)});
      x += w + 4 + std::abs(jitter(rng)) * 3;
    }
  }
  // Shuffled so that the grouping cannot rely on input order.
  std::shuffle(words.begin(), words.end(), rng);
  return words;
}

TEST(GroupWordsIntoLinesTest, MatchesThePlainScan) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 12; ++trial) {
    std::vector<imageproc::RotatedBox> words = random_page(rng, 4 + trial * 3, 3 + trial);
    std::vector<LineSegment> seps;
    std::uniform_real_distribution<float> x(0, 400), y(-20, 600), len(20, 300);
    // Trial t gets t separators, vertical on odd trials and slanting 3 to the right on even ones;
    // some start at negative y.
    for (int s = 0; s < trial; ++s) {
      const float sx = x(rng), sy = y(rng);
      seps.push_back(trial % 2 ? LineSegment{{sx, sy}, {sx, sy + len(rng)}}
                               : LineSegment{{sx, sy}, {sx + 3, sy + len(rng)}});
    }
    // A non-finite word must not upset the index either.
    if (trial == 11) words[3].center_y = std::numeric_limits<float>::quiet_NaN();
    if (trial == 10) words[5].height = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(same_bits(group_words_into_lines(words, seps), plain_grouping(words, seps))) << trial;
  }
}

// An empty input gives no lines, and a lone word, even at negative x, forms one line.
TEST(FindLinesTest, EmptyAndSingleWord) {
  EXPECT_TRUE(find_lines({}).empty());
  const std::vector<imageproc::RotatedBox> one = {word_at(-3.5f, 7, 12, 9)};
  EXPECT_EQ(find_lines(one), (std::vector<DetectedLine>{line_of(one)}));
}

// Eight 40-wide words 10 apart at one height come back as one line in x order whatever the
// shuffle; the min_height of 60 is three times their height of 20.
TEST(FindLinesTest, EvenRowIsOneLineLeftToRight) {
  std::vector<imageproc::RotatedBox> row;
  for (int k = 0; k < 8; ++k) row.push_back(word(50.0f * k, 0, 50.0f * k + 40, 20));
  std::vector<imageproc::RotatedBox> shuffled = row;
  std::mt19937 rng(3);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  EXPECT_EQ(find_lines(shuffled), (std::vector<DetectedLine>{line_of(row)}));
  EXPECT_EQ(separator_limits(shuffled, {}).min_height, 60u);
}

// Two columns of `rows` lines of 7 words, 50 wide with gaps of 10, rows 20
// high every 30; column B starts at x = 500 and is shifted down by b_dy.
struct TwoColumns {
  std::vector<imageproc::RotatedBox> words;  // raster order, as detection gives them
  std::vector<DetectedLine> a, b;
};
// Column A's words run from dx to dx + 410 and column B's start at dx + 500, leaving a 90-pixel
// gutter; dx moves both columns, b_dy only B.
TwoColumns two_columns(int rows, float b_dy, float dx) {
  TwoColumns page;
  page.a.resize(rows);
  page.b.resize(rows);
  for (int r = 0; r < rows; ++r) {
    for (int col = 0; col < 2; ++col) {
      for (int k = 0; k < 7; ++k) {
        const float left = dx + 500.0f * col + 60.0f * k;
        const float top = 30.0f * r + (col ? b_dy : 0);
        const imageproc::RotatedBox w = word(left, top, left + 50, top + 20);
        page.words.push_back(w);
        (col ? page.b : page.a)[r].words.push_back(w);
      }
    }
  }
  return page;
}

TEST(FindLinesTest, TwoColumnsReadColumnByColumn) {
  struct Case {
    float b_dy, dx;
    bool b_first;
  };
  // dx -2.5 puts the page edge at negative x.
  const Case cases[] = {{0, 0, false}, {4, 0, false}, {-6, 0, true}, {0, -2.5f, false}};
  for (const Case& c : cases) {
    const TwoColumns page = two_columns(10, c.b_dy, c.dx);
    // Without the gutter found, each row would be one line across it.
    ASSERT_EQ(group_words_into_lines(page.words, {}).size(), 10u);
    // The column whose lines start higher comes first: B raised by 6 leads, while B level with A
    // or lowered by 4 follows A.
    std::vector<DetectedLine> want = c.b_first ? page.b : page.a;
    const std::vector<DetectedLine>& second = c.b_first ? page.a : page.b;
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(find_lines(page.words), want) << c.b_dy << " " << c.dx;
  }
}

TEST(FindLinesTest, BlocksNeedPositiveHorizontalOverlap) {
  // One-word lines: L1 and L3 share x 0..100, L2 sits between them in y.
  const imageproc::RotatedBox l1 = word(0, 0, 100, 20), l3 = word(0, 44, 100, 64);
  struct Case {
    imageproc::RotatedBox l2;
    std::vector<imageproc::RotatedBox> order;
  };
  const Case cases[] = {
      {word(100, 22, 200, 42), {}},  // touches L1 only: own block, after L3
      {word(99, 22, 199, 42), {}},   // overlaps by one pixel: joins in order
  };
  // Within a block, lines come out top to bottom. A block joins only lines whose horizontal spans
  // overlap by more than zero, so the touching L2 is read after the L1 and L3 block.
  const std::vector<std::vector<imageproc::RotatedBox>> want = {{l1, l3, cases[0].l2}, {l1, cases[1].l2, l3}};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::vector<imageproc::RotatedBox> words = {l1, cases[i].l2, l3};
    std::vector<imageproc::RotatedBox> got;
    for (const DetectedLine& line : find_lines(words)) {
      ASSERT_EQ(line.words.size(), 1u);
      got.push_back(line.words[0]);
    }
    EXPECT_EQ(got, want[i]) << i;
  }
}

TEST(FindLinesTest, EqualLineKeysKeepStartOrder) {
  // Separate lines (b's left edge reaches far back over a's right edge)
  // whose centre lines truncate to the same y; a starts first, being left.
  const imageproc::RotatedBox a = word(0, 0.9f, 100, 20.9f);  // centre y 10.9
  const imageproc::RotatedBox b = word(50, 0.1f, 60, 20.1f);  // centre y 10.1
  const std::vector<imageproc::RotatedBox> words = {b, a};
  // b cannot link to a, because b's left side at 50 lies 50 back from a's right side at 100,
  // beyond the 5 allowed.
  EXPECT_EQ(find_lines(words), (std::vector<DetectedLine>{line_of({a}), line_of({b})}));
}

TEST(FindLinesTest, EveryWordInExactlyOneLine) {
  std::mt19937 rng(11);
  const std::vector<imageproc::RotatedBox> words = random_page(rng, 40, 12);
  std::size_t total = 0;
  for (const DetectedLine& line : find_lines(words)) {
    ASSERT_FALSE(line.words.empty());
    // Centre x rises strictly along each line, since every link needs a centre strictly to the
    // right.
    for (std::size_t i = 1; i < line.words.size(); ++i)
      EXPECT_GT(line.words[i].center_x, line.words[i - 1].center_x);
    for (const imageproc::RotatedBox& w : line.words) {
      // Every output word occurs exactly once in the input, and the totals match, so no word is
      // lost or doubled.
      EXPECT_EQ(std::count(words.begin(), words.end(), w), 1);
      ++total;
    }
  }
  EXPECT_EQ(total, words.size());
}

// NaN and infinite coordinates, and values beyond int32 range such as 3e9, must neither drop nor
// duplicate a word.
TEST(FindLinesTest, NonFiniteAndHugeBoxesStillGiveEveryWordOnce) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<imageproc::RotatedBox> words = {
      word_at(10, 10, 20, 20),   word_at(40, 10, 20, 20),       word_at(nan, 10, 20, 20),
      word_at(10, inf, 20, 20),  word_at(3e9f, -3e9f, 1e9f, 5), word_at(70, 12, inf, 20),
      word_at(100, 10, 20, nan), word_at(-1e30f, 1e30f, 1, 1),
  };
  std::size_t total = 0;
  for (const DetectedLine& line : find_lines(words)) {
    ASSERT_FALSE(line.words.empty());
    total += line.words.size();
  }
  EXPECT_EQ(total, words.size());
}

}  // namespace
}  // namespace lumo
