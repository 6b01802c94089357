/*
 * Tests outer-contour tracing on small 8-bit masks, checking point lists and order for hand-drawn
 * shapes, a reused ContourTracer, a mask written in place with an origin, zero-sized masks, and
 * random masks against an independent flood-fill model. parse turns rows of characters into
 * row-major bytes, and trace copies each traced contour into plain vectors so whole results
 * compare with ==. The model marks the background reachable from outside a one-pixel frame, labels
 * 8-connected regions in row-major order, and keeps only regions touching that background, which
 * is the set of regions the tracer is expected to report.
 */
#include "imageproc/contours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace imageproc {
namespace {

struct Mask {
  size_t width = 0, height = 0;
  std::vector<uint8_t> data;
};

// Rows of '#' (foreground) and '.' (background).
Mask parse(const std::vector<std::string>& rows) {
  Mask m;
  m.height = rows.size();
  // The width comes from the first row, so all rows are taken to have equal length; an empty list
  // gives a 0 × 0 mask.
  m.width = rows.empty() ? 0 : rows[0].size();
  for (const auto& r : rows) {
    // Rows are appended in order, so the data is row-major with stride width.
    for (char c : r) m.data.push_back(c == '#' ? 255 : 0);
  }
  return m;
}

// Contours elements expose begin and end, so each contour is copied into a vector that gtest can
// compare and print.
std::vector<std::vector<Point>> trace(const Mask& m) {
  const Contours c = find_outer_contours(m.data, m.width, m.height);
  std::vector<std::vector<Point>> out;
  for (size_t i = 0; i < c.size(); ++i) out.emplace_back(c[i].begin(), c[i].end());
  return out;
}

using Pts = std::vector<Point>;

struct Case {
  const char* name;
  std::vector<std::string> mask;
  std::vector<Pts> contours;
};

// The expected lists fix the order: each contour starts at its region's first pixel in row-major
// scan and goes down the left side first. A one-pixel-wide run is walked out and back, so three
// pixels give four points. Contours are ordered by their starting pixel in that scan.
TEST(FindOuterContours, KnownShapes) {
  const std::vector<Case> cases = {
      {"empty", {"...", "..."}, {}},
      {"single pixel", {"...", ".#.", "..."}, {{{1, 1}}}},
      {"2x2 square, down the left side first", {"##", "##"}, {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}},
      {"horizontal line passes each inner pixel twice", {"###"}, {{{0, 0}, {1, 0}, {2, 0}, {1, 0}}}},
      {"vertical line", {"#", "#", "#"}, {{{0, 0}, {0, 1}, {0, 2}, {0, 1}}}},
      {"diagonal pixels are one region", {"#.", ".#"}, {{{0, 0}, {1, 1}}}},
      {"anti-diagonal", {".#", "#."}, {{{1, 0}, {0, 1}}}},
      {"ring gives its outer border only",
       {"###", "#.#", "###"},
       {{{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}}}},
      {"blob inside a ring's hole is not reported",
       {"#####", "#...#", "#.#.#", "#...#", "#####"},
       {{{0, 0},
         {0, 1},
         {0, 2},
         {0, 3},
         {0, 4},
         {1, 4},
         {2, 4},
         {3, 4},
         {4, 4},
         {4, 3},
         {4, 2},
         {4, 1},
         {4, 0},
         {3, 0},
         {2, 0},
         {1, 0}}}},
      {"regions in one row come left to right", {"#.#.#"}, {{{0, 0}}, {{2, 0}}, {{4, 0}}}},
      {"earlier first row wins over smaller x",
       {"...#", "#..#", "#..."},
       {{{3, 0}, {3, 1}}, {{0, 1}, {0, 2}}}},
  };
  // The case name is streamed so that a failure shows which shape broke.
  for (const Case& c : cases) {
    EXPECT_EQ(trace(parse(c.mask)), c.contours) << c.name;
  }
}

TEST(FindOuterContours, RegionsTouchingTheBorderAndFilledMasks) {
  // A full mask is one region traced along the image border.
  const auto full = trace(parse({"###", "###", "###"}));
  // ASSERT stops the test before full[0] is read on a wrong count.
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0], (Pts{{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}}));

  // A region in the hole of a ring that is itself in another ring's hole,
  // plus a region right of the outer ring on the same rows.
  const auto nested = trace(parse({
      "#######..",
      "#.....#..",
      "#.###.#.#",
      "#.#.#.#.#",
      "#.###.#..",
      "#.....#..",
      "#######..",
  }));
  // The inner ring and the blob inside it lie in the outer ring's hole, so only the outer ring and
  // the column at x = 8 remain. The outer ring's start (0, 0) comes before (8, 2) in the scan.
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].front(), (Point{0, 0}));
  // A vertical two-pixel run gives just its two points.
  EXPECT_EQ(nested[1], (Pts{{8, 2}, {8, 3}}));
}

TEST(ContourTracer, ReuseGivesFreshResults) {
  // A larger, busier mask first leaves labels in the work buffer; the next
  // masks must not see them.
  const Mask big = parse({"#.#.#.#", ".#.#.#.", "#######", "#.....#", "#######"});
  const Mask small = parse({"##.", "...", "..#"});
  ContourTracer tracer;
  tracer.trace(big.data, big.width, big.height);
  const Contours& again = tracer.trace(small.data, small.width, small.height);
  // (2, 2) is not 8-adjacent to (1, 0), so the small mask has two regions.
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(std::vector<Point>(again[0].begin(), again[0].end()), (Pts{{0, 0}, {1, 0}}));
  EXPECT_EQ(std::vector<Point>(again[1].begin(), again[1].end()), (Pts{{2, 2}}));
  // Zero width with empty data gives no contours even when the height is nonzero.
  EXPECT_TRUE(tracer.trace({}, 0, 3).empty());
}

TEST(ContourTracer, MaskWrittenInPlaceTracesAsAPartOfALargerMask) {
  // The part of a page that holds text, written row by row after a busier
  // trace, gives the contours of the whole page, moved by its origin.
  const Mask part = parse({"##..#", "#...#", "..###", "#...."});
  // The part is placed at (3, 2) on a page 5 columns wider and 4 rows taller, leaving background
  // on every side.
  const size_t ox = 3, oy = 2;
  Mask page{part.width + 5, part.height + 4, {}};
  page.data.assign(page.width * page.height, 0);
  for (size_t y = 0; y < part.height; ++y)
    for (size_t x = 0; x < part.width; ++x)
      page.data[(y + oy) * page.width + x + ox] = part.data[y * part.width + x];

  ContourTracer tracer;
  const Mask busy = parse({"#.#.#.#.#", ".#.#.#.#.", "#########"});
  tracer.trace(busy.data, busy.width, busy.height);
  // The test follows the order begin_mask, then writes through mask_row, then trace_mask;
  // mask_row(y) is indexed by x in [0, part.width).
  tracer.begin_mask(part.width, part.height);
  for (size_t y = 0; y < part.height; ++y)
    for (size_t x = 0; x < part.width; ++x) tracer.mask_row(y)[x] = part.data[y * part.width + x] != 0;
  // The origin passed here must shift every point so the result equals tracing the whole page.
  const Contours& got = tracer.trace_mask(int32_t(ox), int32_t(oy));
  std::vector<std::vector<Point>> moved;
  for (size_t i = 0; i < got.size(); ++i) moved.emplace_back(got[i].begin(), got[i].end());
  EXPECT_EQ(moved, trace(page));
  // The three regions are the top-left corner group, the right-hand hook, and the lone pixel at
  // (0, 3).
  EXPECT_EQ(moved.size(), 3u);
}

TEST(FindOuterContours, ZeroSizedMasks) {
  // An empty span is passed as data because no pixel is ever read.
  EXPECT_TRUE(find_outer_contours({}, 0, 0).empty());
  EXPECT_TRUE(find_outer_contours({}, 5, 0).empty());
}

// Independent model: 8-connected foreground regions, the background
// 4-connected to the outside, and the region pixels 4-adjacent to it.
struct Model {
  std::vector<Point> firsts;  // first pixel of each outermost region
  // For each kept region, the region pixels 4-adjacent to the outer background; this list is
  // parallel to firsts.
  std::vector<std::set<std::pair<int, int>>> borders;
};

Model model(const Mask& m) {
  const int w = int(m.width), h = int(m.height);
  // Out-of-range coordinates count as background, so the frame around the image is always
  // passable.
  auto fg = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && m.data[size_t(y) * w + x] != 0;
  };
  // Outer background over a frame one pixel wider on each side.
  std::vector<uint8_t> outer(size_t(w + 2) * (h + 2), 0);
  // Maps frame coordinates in [−1, w] × [−1, h] to indices by shifting both by one.
  auto oi = [&](int x, int y) { return size_t(y + 1) * (w + 2) + (x + 1); };
  // The corner (−1, −1) is in the frame and never foreground, so the flood from it reaches all
  // background connected to the outside.
  std::vector<std::pair<int, int>> stack{{-1, -1}};
  outer[oi(-1, -1)] = 1;
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    const int d4[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto& d : d4) {
      const int nx = x + d[0], ny = y + d[1];
      // Keeps the flood within the one-pixel frame.
      if (nx < -1 || ny < -1 || nx > w || ny > h) continue;
      if (fg(nx, ny) || outer[oi(nx, ny)]) continue;
      outer[oi(nx, ny)] = 1;
      stack.emplace_back(nx, ny);
    }
  }
  Model out;
  // A label of −1 marks an unvisited pixel.
  std::vector<int> label(size_t(w) * h, -1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The row-major scan makes (x, y) the region's first pixel in scan order, which is the point
      // each traced contour is expected to start from.
      if (!fg(x, y) || label[size_t(y) * w + x] >= 0) continue;
      const int id = int(out.borders.size());
      std::set<std::pair<int, int>> border;
      bool outermost = false;
      stack = {{x, y}};
      label[size_t(y) * w + x] = id;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        const int d4[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (auto& d : d4) {
          // px and py lie inside the image, so the neighbour index stays inside the frame. A
          // region with no such neighbour lies in a hole and is dropped later.
          if (outer[oi(px + d[0], py + d[1])]) {
            border.insert({px, py});
            outermost = true;
          }
        }
        // The 3 × 3 loop also visits the pixel itself, but that pixel is already labelled, so it
        // is skipped.
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (fg(nx, ny) && label[size_t(ny) * w + nx] < 0) {
              label[size_t(ny) * w + nx] = id;
              stack.emplace_back(nx, ny);
            }
          }
        }
      }
      out.borders.push_back(std::move(border));
      // (−1, −1) marks a region that never touched the outer background.
      out.firsts.push_back(outermost ? Point{x, y} : Point{-1, -1});
    }
  }
  // Filtering keeps the scan order, so model entries line up with the tracer's contours.
  Model kept;
  for (size_t i = 0; i < out.firsts.size(); ++i) {
    if (out.firsts[i].x < 0) continue;
    kept.firsts.push_back(out.firsts[i]);
    kept.borders.push_back(out.borders[i]);
  }
  return kept;
}

// The fixed seed makes the 300 trials repeatable. Sizes are 1–40 × 1–30 and densities 20–79
// percent.
TEST(FindOuterContours, MatchesConnectedComponentModelOnRandomMasks) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    Mask m;
    m.width = 1 + rng() % 40;
    m.height = 1 + rng() % 30;
    const unsigned density = 20 + rng() % 60;
    // Foreground bytes are 1 rather than 255, so the tracer is expected to treat any nonzero byte
    // as foreground.
    for (size_t i = 0; i < m.width * m.height; ++i) m.data.push_back(rng() % 100 < density);
    const Model expect = model(m);
    const auto got = trace(m);
    ASSERT_EQ(got.size(), expect.firsts.size()) << "trial " << trial;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].front(), expect.firsts[i]) << "trial " << trial << " contour " << i;
      std::set<std::pair<int, int>> pts;
      for (const Point& p : got[i]) pts.insert({p.x, p.y});
      // Comparing as sets ignores order and the repeated points of out-and-back walks.
      ASSERT_EQ(pts, expect.borders[i]) << "trial " << trial << " contour " << i;
      // Consecutive points are 8-neighbours, closing back to the start.
      for (size_t k = 0; k < got[i].size(); ++k) {
        // The index wraps, so the last point is also checked against the first.
        const Point a = got[i][k], b = got[i][(k + 1) % got[i].size()];
        if (got[i].size() > 1) {
          ASSERT_LE(std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)), 1);
        }
      }
    }
  }
}

}  // namespace
}  // namespace imageproc
