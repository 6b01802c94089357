#include "imageproc/simplify.h"

#include <gtest/gtest.h>

#include <vector>

namespace imageproc {
namespace {

using Pts = std::vector<PointF>;

TEST(SimplifyPolyline, KnownPolylines) {
  struct Case {
    const char* name;
    Pts in;
    float tolerance;
    Pts out;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 2.0f, {}},
      {"two points kept", {{0, 0}, {5, 5}}, 2.0f, {{0, 0}, {5, 5}}},
      {"collinear interior dropped", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0.5f, {{0, 0}, {3, 0}}},
      {"deviation at the tolerance is dropped", {{0, 0}, {5, 2}, {10, 0}}, 2.0f, {{0, 0}, {10, 0}}},
      {"deviation above the tolerance is kept",
       {{0, 0}, {5, 2.01f}, {10, 0}},
       2.0f,
       {{0, 0}, {5, 2.01f}, {10, 0}}},
      {"farthest point splits, then each side",
       {{0, 0}, {2, 3}, {4, 0}, {6, 8}, {8, 0}, {10, 0}},
       1.0f,
       {{0, 0}, {2, 3}, {4, 0}, {6, 8}, {8, 0}, {10, 0}}},
      {"small wiggles vanish",
       {{0, 0}, {1, 0.5f}, {2, -0.5f}, {3, 0.5f}, {4, 0}, {4, 10}},
       1.0f,
       {{0, 0}, {4, 0}, {4, 10}}},
      // A closed contour: ends are neighbouring pixels, distances measured
      // from the short closing segment pick the far corner first.
      {"square contour keeps its corners",
       {{0, 0},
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
        {1, 0}},
       0.5f,
       {{0, 0}, {0, 4}, {4, 4}, {4, 0}, {1, 0}}},
      {"coincident ends measure from the point", {{0, 0}, {3, 0}, {0, 0}}, 1.0f, {{0, 0}, {3, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simplify_polyline(c.in, c.tolerance), c.out) << c.name;
  }
}

TEST(SimplifyPolyline, EqualDistancesKeepTheEarlierPoint) {
  // (5, 3) and (15, 3) lie 3 from the chord; splitting on either leaves the
  // other within 2.9 of the new chord, so only the earlier survives.
  EXPECT_EQ(simplify_polyline(Pts{{0, 0}, {5, 3}, {15, 3}, {20, 0}}, 2.9f), (Pts{{0, 0}, {5, 3}, {20, 0}}));
}

}  // namespace
}  // namespace imageproc
