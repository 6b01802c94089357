/*
 * Tests polygon_spans, which rasterises a polygon into row spans of pixels whose centres (x + 0.5,
 * y + 0.5) are inside by the even-odd rule. Fixed shapes are drawn as character grids and compared
 * whole. Clipping to a PixelRect is checked, and random polygons are compared with an exact
 * integer centre test, including sorted, non-overlapping spans within the bounds.
 */
#include "imageproc/polygon.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace imageproc {
namespace {

using Poly = std::vector<Point>;

// The pixels as rows of '#' and '.', over columns [x0, x1) and rows [y0, y1).
std::vector<std::string> draw(const std::vector<PixelSpan>& spans, int x0, int y0, int x1, int y1) {
  // Grid cells are indexed relative to (x0, y0); spans outside the window are not expected.
  std::vector<std::string> rows(size_t(y1 - y0), std::string(size_t(x1 - x0), '.'));
  for (const PixelSpan& s : spans) {
    // A span covers columns [x_begin, x_end) on row y.
    for (int x = s.x_begin; x < s.x_end; ++x) rows[size_t(s.y - y0)][size_t(x - x0)] = '#';
  }
  return rows;
}

TEST(PolygonSpans, KnownShapes) {
  struct Case {
    const char* name;
    Poly poly;
    std::vector<std::string> pixels;  // over [0, 6) × [0, 5)
  };
  // For the square, centres 1.5, 2.5 and 3.5 fall inside and 4.5 does not, so columns 1–3 and rows
  // 1–2 are filled. A centre lying exactly on a slanted side counts as inside on a left side and
  // outside on a right side.
  const std::vector<Case> cases = {
      {"square excludes its max edges",
       {{1, 1}, {4, 1}, {4, 3}, {1, 3}},
       {"......", ".###..", ".###..", "......", "......"}},
      {"orientation does not matter",
       {{1, 1}, {1, 3}, {4, 3}, {4, 1}},
       {"......", ".###..", ".###..", "......", "......"}},
      {"centres on a slanted right side are out",
       {{0, 0}, {4, 4}, {0, 4}},
       {"......", "#.....", "##....", "###...", "......"}},
      {"centres on a slanted left side are in",
       {{4, 0}, {4, 4}, {0, 4}},
       {"...#..", "..##..", ".###..", "####..", "......"}},
      {"concave U",
       {{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 0}, {6, 0}, {6, 4}, {0, 4}},
       {"##..##", "##..##", "######", "######", "......"}},
      {"self-intersecting bow tie, even-odd",
       {{0, 0}, {4, 4}, {4, 0}, {0, 4}},
       {"...#..", "#.##..", "#.##..", "...#..", "......"}},
      {"degenerate: a line has no inside",
       {{0, 0}, {4, 4}, {2, 2}},
       {"......", "......", "......", "......", "......"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draw(polygon_spans(c.poly), 0, 0, 6, 5), c.pixels) << c.name;
  }
  // Two points enclose no area and give no spans.
  EXPECT_TRUE(polygon_spans(Poly{{0, 0}, {3, 3}}).empty());
}

TEST(PolygonSpans, ClipLimitsRowsAndColumns) {
  const Poly square{{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
  // Spans are {y, x_begin, x_end}, cut to rows 0–1 and columns 0–2 of the clip.
  EXPECT_EQ(polygon_spans(square, PixelRect{0, 0, 3, 2}), (std::vector<PixelSpan>{{0, 0, 3}, {1, 0, 3}}));
  EXPECT_TRUE(polygon_spans(square, PixelRect{10, 10, 20, 20}).empty());
  // A polygon spanning billions of rows costs nothing beyond the clip.
  const Poly huge{{-2000000000, -2000000000},
                  {2000000000, -2000000000},
                  {2000000000, 2000000000},
                  {-2000000000, 2000000000}};
  EXPECT_EQ(polygon_spans(huge, PixelRect{0, 0, 2, 1}), (std::vector<PixelSpan>{{0, 0, 2}}));
}

TEST(PolygonSpans, MatchesCentreTestInsideTheBoundingBox) {
  // Random polygons against a direct even-odd test of each pixel centre in
  // exact rational arithmetic, and no pixel outside [min, max).
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    Poly poly;
    const int n = 3 + int(rng() % 8);
    for (int i = 0; i < n; ++i) poly.push_back({int(rng() % 21) - 5, int(rng() % 17) - 3});
    // Dereferencing is fine here because every random polygon has at least three points. The loops
    // run one pixel past the bounds on each side to catch pixels drawn outside them.
    const PixelRect b = *polygon_bounds(poly);
    std::set<std::pair<int, int>> expect;
    for (int y = b.top - 1; y <= b.bottom; ++y) {
      for (int x = b.left - 1; x <= b.right; ++x) {
        // Centre (x + 0.5, y + 0.5) scaled by 2: (2x + 1, 2y + 1).
        const long cx = 2 * x + 1, cy = 2 * y + 1;
        bool inside = false;
        for (int i = 0; i < n; ++i) {
          Point a = poly[size_t(i)], c = poly[size_t((i + 1) % n)];
          // Doubled centre rows are odd and doubled vertex rows even, so no vertex lies on a
          // centre row and the strict test never ties.
          if (a.y == c.y) continue;
          if (a.y > c.y) std::swap(a, c);
          if (!(2L * a.y < cy && cy < 2L * c.y)) continue;
          // crossing x (scaled by 2) <= cx ?  2·a.x + (cy − 2·a.y)(c.x − a.x)/(c.y − a.y) <= cx
          const long lhs = (2L * a.x) * (c.y - a.y) + (cy - 2L * a.y) * (c.x - a.x);
          // A crossing at or left of the centre toggles, so a centre on a left side is in and one
          // on a right side is out, matching the fixed shapes.
          if (lhs <= cx * (c.y - a.y)) inside = !inside;
        }
        if (inside) expect.insert({x, y});
      }
    }
    std::set<std::pair<int, int>> got;
    // Spans must come sorted by row, then by x, without overlap; last_y starts above every row.
    int last_y = b.top - 1, last_end = 0;
    for (const PixelSpan& s : polygon_spans(poly)) {
      ASSERT_LT(s.x_begin, s.x_end);
      ASSERT_TRUE(s.y > last_y || (s.y == last_y && s.x_begin >= last_end));
      last_y = s.y;
      last_end = s.x_end;
      ASSERT_GE(s.x_begin, b.left);
      // The bounds are exclusive on the right and bottom, so spans end at or before right and rows
      // stay below bottom.
      ASSERT_LE(s.x_end, b.right);
      ASSERT_GE(s.y, b.top);
      ASSERT_LT(s.y, b.bottom);
      for (int x = s.x_begin; x < s.x_end; ++x) got.insert({x, s.y});
    }
    ASSERT_EQ(got, expect) << "trial " << trial;
  }
}

}  // namespace
}  // namespace imageproc
