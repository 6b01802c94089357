/*
 * Tests the search for large empty rectangles. EmptyRectSearch returns one obstacle-free rectangle
 * inside a boundary on each max_empty_rects call, taking candidates from a heap keyed on
 * empty_rect_score, until it returns nullopt. find_column_separators runs the same draws through a
 * SeparatorFilter, which refuses a rectangle that overlaps an accepted one by half or more and
 * keeps the first 80 it accepts. The fixed cases pin down scores, minimum sizes, touching
 * obstacles, pivot choice and tie order with hand-traced numbers. plain_search rebuilds the search
 * from scratch with its own binary heap, and a randomized test requires the two to match draw for
 * draw.
 */
#include "lumo/layout_analysis/empty_rects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace lumo {
namespace {

// Drains one search: max_empty_rects yields rectangles until it returns nullopt, so the vector
// holds every draw in pop order, repeats included.
std::vector<imageproc::PixelRect> draw_all(const imageproc::PixelRect& boundary,
                                           const std::vector<imageproc::PixelRect>& obstacles,
                                           std::uint32_t min_width, std::uint32_t min_height) {
  EmptyRectSearch search = EmptyRectSearch::create(boundary, obstacles, min_width, min_height);
  std::vector<imageproc::PixelRect> out;
  while (const auto r = search.max_empty_rects()) out.push_back(*r);
  return out;
}

bool contains(const std::vector<imageproc::PixelRect>& v, const imageproc::PixelRect& r) {
  return std::find(v.begin(), v.end(), r) != v.end();
}

// The expected values fit score = sqrt(weight × width × height), with the weight taken from the
// long-to-short side ratio in either orientation. The weight is 0.5 below 8:1 (100 x 40 gives
// sqrt(0.5 × 4000) = 44.72) and 1.5 from 8:1 up (40 x 400 gives sqrt(1.5 × 16000) = 154.92). From
// 32:1 it is log2 of the ratio (1000 x 30, ratio 33.3, gives sqrt(5.06 × 30000) ≈ 389.57). A zero
// or negative side scores 0.
TEST(EmptyRectScoreTest, WorkedValues) {
  struct Case {
    std::int32_t w, h;
    float score;
  };
  const Case cases[] = {
      {100, 100, 70.7107f}, {8, 64, 27.7128f},     {40, 400, 154.9193f},
      {400, 40, 154.9193f}, {50, 1600, 632.4555f}, {1000, 30, 389.5726f},
      {100, 40, 44.7214f},  {0, 10, 0.0f},         {10, -1, 0.0f},
  };
  for (const Case& c : cases) {
    // Every rectangle starts at (7, 3), so only the size, not the position, can move the score.
    EXPECT_NEAR(empty_rect_score(imageproc::PixelRect{7, 3, 7 + c.w, 3 + c.h}), c.score, 1e-3f)
        << c.w << " x " << c.h;
  }
  // Exactly 8:1 already takes the middle weight, exactly 32:1 the ratio.
  EXPECT_FLOAT_EQ(empty_rect_score({0, 0, 8, 64}), std::sqrt(1.5f * 512));
  EXPECT_FLOAT_EQ(empty_rect_score({0, 0, 1600, 50}), std::sqrt(5.0f * 80000));
}

// The expected orders follow from pushing the bands as above, left, below, right into a max-heap
// whose pop moves down the right child when two children are equal, as plain_search's pop does. In
// the second case the right band (50 x 100, sqrt(2500) = 50) leads and the left band (30 x 100,
// sqrt(1500) = 38.73) comes last.
TEST(EmptyRectSearchTest, EqualScoresComeOutInHeapOrder) {
  struct Case {
    imageproc::PixelRect obstacle;
    std::vector<imageproc::PixelRect> order;
  };
  const Case cases[] = {
      // Four bands of equal score: above, below, left, right.
      {{40, 40, 60, 60}, {{0, 0, 100, 40}, {0, 60, 100, 100}, {0, 0, 40, 100}, {60, 0, 100, 100}}},
      // right 50, below 44.72, above 44.72, left 38.73.
      {{30, 40, 50, 60}, {{50, 0, 100, 100}, {0, 60, 100, 100}, {0, 0, 100, 40}, {0, 0, 30, 100}}},
  };
  for (const Case& c : cases) {
    // Each band only touches the obstacle at an edge, which is not overlap, so each band is drawn
    // whole as a finished rectangle.
    EXPECT_EQ(draw_all({0, 0, 100, 100}, {c.obstacle}, 1, 1), c.order);
    // No pair overlaps enough to be dropped.
    EXPECT_EQ(find_column_separators({0, 0, 100, 100}, std::vector{c.obstacle}, 1, 1), c.order);
  }
}

// Each case leaves nothing to draw, even with both minimum sizes 0: a boundary with zero or
// negative width or height, or one wholly covered by an obstacle.
TEST(EmptyRectSearchTest, EmptyResults) {
  struct Case {
    imageproc::PixelRect boundary;
    std::vector<imageproc::PixelRect> obstacles;
  };
  const Case cases[] = {
      {{0, 0, 0, 50}, {}},
      {{0, 0, 50, 0}, {}},
      {{10, 10, 5, 20}, {}},
      {{0, 0, 100, 100}, {{0, 0, 100, 100}}},
      {{0, 0, 100, 100}, {{-5, -5, 120, 130}}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(draw_all(c.boundary, c.obstacles, 0, 0).empty());
    EXPECT_TRUE(find_column_separators(c.boundary, c.obstacles, 0, 0).empty());
  }
}

// The minimum sizes do not hold back the boundary itself, so a 38 x 47 boundary still comes out
// once; later calls keep returning nullopt.
TEST(EmptyRectSearchTest, NoObstaclesGivesTheBoundaryOnce) {
  EmptyRectSearch search = EmptyRectSearch::create({2, 3, 40, 50}, {}, 1000, 1000);
  EXPECT_EQ(search.max_empty_rects(), (imageproc::PixelRect{2, 3, 40, 50}));
  EXPECT_EQ(search.max_empty_rects(), std::nullopt);
  EXPECT_EQ(search.max_empty_rects(), std::nullopt);
}

TEST(EmptyRectSearchTest, MinimumSizesAreInclusive) {
  // Bands of the obstacle (40, 40, 60, 60): above and below 100 x 40, left
  // and right 40 x 100.
  struct Case {
    std::uint32_t min_width, min_height;
    std::size_t count;
  };
  // A band passes when its width is at least min_width and its height at least min_height. A
  // minimum width of 41 rules out the 40-wide left and right bands, leaving 2, and 101 rules out
  // all four.
  const Case cases[] = {
      {40, 40, 4}, {41, 40, 2}, {40, 41, 2}, {41, 41, 0}, {100, 40, 2}, {101, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draw_all({0, 0, 100, 100}, {{40, 40, 60, 60}}, c.min_width, c.min_height).size(), c.count)
        << c.min_width << " " << c.min_height;
  }
}

TEST(EmptyRectSearchTest, ObstaclesTouchingABandStayOutOfIt) {
  // The pivot (40, 40, 60, 60) is the middle one by centre. The others touch
  // the above band (bottom edge y = 40) or the left band (right edge x = 40)
  // from outside, so those bands come out whole.
  struct Case {
    std::vector<imageproc::PixelRect> obstacles;
    imageproc::PixelRect whole_band;
  };
  // In both cases the pivot's centre (50, 50) sorts between (15, 45) and (85, 45), or between (42,
  // 5) and (70, 95), so the middle index 3 / 2 = 1 picks it.
  const Case cases[] = {
      {{{10, 40, 20, 50}, {40, 40, 60, 60}, {80, 40, 90, 50}}, {0, 0, 100, 40}},
      {{{40, 0, 45, 10}, {40, 40, 60, 60}, {40, 90, 100, 100}}, {0, 0, 40, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(contains(draw_all({0, 0, 100, 100}, c.obstacles, 1, 1), c.whole_band));
  }
}

TEST(EmptyRectSearchTest, ObstacleOrderIsByIntegerCentreAndStable) {
  // a and b share the integer centre (15, 50); c lies right of them. The
  // pivot of three is the middle one after a stable sort by centre, so it
  // is whichever of a and b comes second in the input.
  const imageproc::PixelRect a{10, 45, 20, 55}, b{14, 40, 17, 60}, c{45, 45, 55, 55};
  const std::vector<imageproc::PixelRect> pivot_b = {
      {55, 0, 100, 100}, {0, 60, 100, 100}, {0, 0, 100, 40}, {17, 55, 100, 100}};
  const std::vector<imageproc::PixelRect> pivot_a = {
      {55, 0, 100, 100}, {0, 60, 100, 100}, {0, 0, 100, 40}, {17, 0, 100, 45}};
  struct Case {
    std::vector<imageproc::PixelRect> obstacles;
    const std::vector<imageproc::PixelRect>* first_four;
  };
  // Where c stands does not matter; only which of a and b comes later decides the pivot.
  const Case cases[] = {
      {{a, b, c}, &pivot_b},
      {{c, a, b}, &pivot_b},
      {{b, a, c}, &pivot_a},
      {{c, b, a}, &pivot_a},
  };
  for (const Case& k : cases) {
    std::vector<imageproc::PixelRect> got = draw_all({0, 0, 100, 100}, k.obstacles, 1, 1);
    // Only the first four draws are compared; the last of them already tells the two pivots apart.
    got.resize(4);
    EXPECT_EQ(got, *k.first_four);
  }
}

TEST(EmptyRectSearchTest, ObstaclesOutsideOrInvertedStayHarmless) {
  // An obstacle wholly below the boundary must not stretch a band past it,
  // and an inverted one must not keep the search going for ever.
  const std::vector<imageproc::PixelRect> outside = {{40, 200, 60, 220}};
  for (const imageproc::PixelRect& r : draw_all({0, 0, 100, 100}, outside, 1, 1)) {
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, 100);
    EXPECT_LE(r.bottom, 100);
  }
  // The outside obstacle changes nothing: the only draw is the boundary.
  EXPECT_EQ(draw_all({0, 0, 100, 100}, outside, 1, 1), (std::vector<imageproc::PixelRect>{{0, 0, 100, 100}}));

  const std::vector<imageproc::PixelRect> inverted = {{60, 60, 40, 40}};
  // An obstacle with its corners swapped is expected to give the same draws as the same obstacle
  // with its corners in order.
  EXPECT_EQ(draw_all({0, 0, 100, 100}, inverted, 1, 1), draw_all({0, 0, 100, 100}, {{40, 40, 60, 60}}, 1, 1));
}

// The ratio is the shared area over the area of the smallest rectangle holding both. The first
// pair shares 40 x 40 = 1600 of a 100 x 100 box, giving 0.16, and the last shares 100 x 40 = 4000
// of 100 x 80, giving 0.5. Each pair is also tried swapped, since the result must not depend on
// argument order.
TEST(OverlapRatioTest, Cases) {
  struct Case {
    imageproc::PixelRect a, b;
    float ratio;
  };
  const Case cases[] = {
      {{0, 0, 100, 40}, {0, 0, 40, 100}, 0.16f},
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0f},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0f},  // touching along an edge
      {{0, 0, 10, 10}, {0, 10, 10, 20}, 0.0f},
      {{0, 0, 10, 10}, {30, 30, 40, 40}, 0.0f},  // apart on both axes
      {{0, 0, 100, 60}, {0, 20, 100, 80}, 0.5f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(overlap_ratio(c.a, c.b), c.ratio);
    EXPECT_FLOAT_EQ(overlap_ratio(c.b, c.a), c.ratio);
  }
}

// offer compares the new rectangle with the accepted ones and refuses it at a ratio of 0.5 or
// more; accepted holds only the rectangles let in, in the order offered.
TEST(SeparatorFilterTest, RefusesRatioAtOrAboveHalf) {
  SeparatorFilter filter;
  EXPECT_TRUE(filter.offer({0, 0, 100, 60}));
  EXPECT_FALSE(filter.offer({0, 20, 100, 80}));  // exactly 0.5
  EXPECT_TRUE(filter.offer({0, 21, 100, 80}));   // 39/80 just below
  EXPECT_TRUE(filter.offer({100, 0, 110, 60}));  // touches the first
  EXPECT_FALSE(filter.offer({0, 0, 100, 60}));   // a repeat: ratio 1
  EXPECT_EQ(filter.accepted,
            (std::vector<imageproc::PixelRect>{{0, 0, 100, 60}, {0, 21, 100, 80}, {100, 0, 110, 60}}));
}

// find_column_separators keeps the first copy and refuses the second, whose ratio with it is 1.
TEST(FindColumnSeparatorsTest, RepeatedRectangleIsAcceptedOnce) {
  // (0, 30, 50, 100) is reached along two split paths.
  const std::vector<imageproc::PixelRect> obstacles = {{50, 0, 60, 10}, {50, 70, 60, 80}, {10, 20, 20, 30}};
  const imageproc::PixelRect repeated{0, 30, 50, 100};
  const std::vector<imageproc::PixelRect> raw = draw_all({0, 0, 100, 100}, obstacles, 1, 1);
  EXPECT_EQ(std::count(raw.begin(), raw.end(), repeated), 2);
  const std::vector<imageproc::PixelRect> seps = find_column_separators({0, 0, 100, 100}, obstacles, 1, 1);
  EXPECT_EQ(std::count(seps.begin(), seps.end(), repeated), 1);
}

TEST(FindColumnSeparatorsTest, StopsAtEightyInSearchOrder) {
  // A grid of small obstacles leaves far more than 80 acceptable gaps.
  std::vector<imageproc::PixelRect> obstacles;
  // A 12 x 12 grid of 7 x 7 obstacles, one every 20 pixels each way.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) obstacles.push_back({x * 20 + 5, y * 20 + 5, x * 20 + 12, y * 20 + 12});
  const imageproc::PixelRect page{0, 0, 240, 240};

  EmptyRectSearch search = EmptyRectSearch::create(page, obstacles, 1, 1);
  // max_separators is raised so that this filter keeps everything acceptable; the 100000-draw cap
  // only bounds the loop.
  SeparatorFilter unlimited;
  unlimited.max_separators = 1'000'000;
  for (std::size_t draws = 0; draws < 100'000; ++draws) {
    const auto r = search.max_empty_rects();
    if (!r) break;
    unlimited.offer(*r);
  }
  ASSERT_GT(unlimited.accepted.size(), 80u);

  const std::vector<imageproc::PixelRect> seps = find_column_separators(page, obstacles, 1, 1);
  ASSERT_EQ(seps.size(), 80u);
  // The capped result must be the first 80 that the uncapped filter accepted, in the same order,
  // so the limit cuts the draw sequence and does not reorder it.
  EXPECT_TRUE(std::equal(seps.begin(), seps.end(), unlimited.accepted.begin()));
}

// The search written out plainly: every candidate carries its own filtered
// copy of its parent's obstacles.
std::vector<imageproc::PixelRect> plain_search(const imageproc::PixelRect& boundary,
                                               std::vector<imageproc::PixelRect> obstacles,
                                               std::uint32_t min_w, std::uint32_t min_h, std::size_t limit) {
  // A candidate holds its rectangle, the obstacles overlapping it in sorted order, and its score
  // as the heap key.
  struct Cand {
    imageproc::PixelRect rect;
    std::vector<imageproc::PixelRect> obs;
    float score;
  };
  std::vector<Cand> heap;
  // Sifts up only while strictly greater than the parent, so an equal score stays below the entry
  // pushed earlier.
  auto push = [&](Cand c) {
    heap.push_back(std::move(c));
    for (std::size_t i = heap.size() - 1; i > 0 && heap[i].score > heap[(i - 1) / 2].score; i = (i - 1) / 2)
      std::swap(heap[i], heap[(i - 1) / 2]);
  };
  // Moves the last entry to the root and walks it down to a leaf, always taking the larger child
  // and the right one on a tie, then sifts it up again. This fixed tie rule sets the order in
  // which equal scores come out.
  auto pop = [&] {
    std::swap(heap.front(), heap.back());
    Cand top = std::move(heap.back());
    heap.pop_back();
    std::size_t i = 0;
    const std::size_t n = heap.size();
    while (2 * i + 2 < n) {
      const std::size_t c = heap[2 * i + 1].score <= heap[2 * i + 2].score ? 2 * i + 2 : 2 * i + 1;
      std::swap(heap[i], heap[c]);
      i = c;
    }
    // A node whose only child is the last slot still moves down once.
    if (2 * i + 1 == n - 1 && n > 0) {
      std::swap(heap[i], heap[2 * i + 1]);
      i = 2 * i + 1;
    }
    for (; i > 0 && heap[i].score > heap[(i - 1) / 2].score; i = (i - 1) / 2)
      std::swap(heap[i], heap[(i - 1) / 2]);
    return top;
  };
  // Centres use integer division and compare as (x, y) pairs, so x decides first and y breaks
  // ties.
  auto key = [](const imageproc::PixelRect& r) {
    return std::pair<int, int>{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  };
  // The sort is stable, so equal centres keep input order; children copy their parent's list in
  // order, so every list stays sorted.
  std::stable_sort(
      obstacles.begin(), obstacles.end(),
      [&](const imageproc::PixelRect& a, const imageproc::PixelRect& b) { return key(a) < key(b); });
  std::vector<imageproc::PixelRect> out;
  // The boundary becomes the root without a minimum-size check; a boundary with zero or negative
  // width or height yields nothing.
  if (boundary.width() > 0 && boundary.height() > 0) push({boundary, obstacles, empty_rect_score(boundary)});
  // limit caps the emitted rectangles, not the number of pops.
  while (!heap.empty() && out.size() < limit) {
    Cand c = pop();
    // A candidate with no overlapping obstacle is finished and is emitted as it is.
    if (c.obs.empty()) {
      out.push_back(c.rect);
      continue;
    }
    // The pivot is the middle obstacle by centre: index 1 of 3, or 2 of 4.
    const imageproc::PixelRect p = c.obs[c.obs.size() / 2];
    const imageproc::PixelRect& r = c.rect;
    // The bands lie above, left of, below and right of the pivot, each spanning the whole
    // candidate the other way, so they overlap one another; pushing them in this order fixes the
    // tie order.
    for (const imageproc::PixelRect& b : {imageproc::PixelRect{r.left, r.top, r.right, p.top},
                                          imageproc::PixelRect{r.left, r.top, p.left, r.bottom},
                                          imageproc::PixelRect{r.left, p.bottom, r.right, r.bottom},
                                          imageproc::PixelRect{p.right, r.top, r.right, r.bottom}}) {
      // The sign tests come first, so only positive sizes reach the comparison with the unsigned
      // minimums.
      if (b.width() <= 0 || b.height() <= 0 || b.width() < min_w || b.height() < min_h) continue;
      Cand sub{b, {}, empty_rect_score(b)};
      for (const imageproc::PixelRect& o : c.obs) {
        // An obstacle goes to a band only if it overlaps with positive extent on both axes; an
        // obstacle that only touches an edge stays out.
        if (std::min(o.bottom, b.bottom) - std::max(o.top, b.top) > 0 &&
            std::min(o.right, b.right) - std::max(o.left, b.left) > 0)
          sub.obs.push_back(o);
      }
      push(std::move(sub));
    }
  }
  return out;
}

TEST(EmptyRectSearchTest, MatchesThePlainSearch) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 26; ++trial) {
    // Word-like obstacles in rows, some overlapping, some of zero size, all
    // inside the page.
    // The later trials hold several hundred obstacles, so that long lists
    // take the bitmap path when the middle obstacle is picked.
    const int rows = trial < 20 ? 3 + trial % 7 : 12 + trial % 5;
    const int per_row = trial < 20 ? 2 + trial % 9 : 14 + trial % 6;
    std::vector<imageproc::PixelRect> obstacles;
    // Widths and heights may be 0, and a gap minus 5 may be negative, so some obstacles have zero
    // size and some overlap.
    std::uniform_int_distribution<int> w(0, 60), gap(0, 30), h(0, 25), dy(-4, 4);
    for (int r = 0; r < rows; ++r) {
      int x = gap(rng);
      for (int k = 0; k < per_row; ++k) {
        const int top = 10 + 35 * r + dy(rng) + 4;
        const int width = w(rng);
        obstacles.push_back({x, top, x + width, top + h(rng)});
        x += width + gap(rng) - 5;
      }
    }
    // The page is the bounding box of the obstacles, so plain_search's root, which keeps every
    // obstacle, finds none of them outside it.
    imageproc::PixelRect page = obstacles[0];
    for (const imageproc::PixelRect& o : obstacles) {
      page = {std::min(page.left, o.left), std::min(page.top, o.top), std::max(page.right, o.right),
              std::max(page.bottom, o.bottom)};
    }
    // The minimums cycle through widths of 0, 5, 10, 15 and heights of 0, 7, 14.
    const std::uint32_t min_w = static_cast<std::uint32_t>(trial % 4 * 5);
    const std::uint32_t min_h = static_cast<std::uint32_t>(trial % 3 * 7);
    const std::size_t limit = 3000;
    std::vector<imageproc::PixelRect> got;
    EmptyRectSearch search = EmptyRectSearch::create(page, obstacles, min_w, min_h);
    while (got.size() < limit) {
      const auto r = search.max_empty_rects();
      if (!r) break;
      got.push_back(*r);
    }
    // Draws are compared one for one, in order, up to 3000, which also checks tie order and
    // repeats.
    EXPECT_EQ(got, plain_search(page, obstacles, min_w, min_h, limit)) << trial;
  }
}

}  // namespace
}  // namespace lumo
