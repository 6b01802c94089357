#include "imageproc/min_area_rect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace imageproc {
namespace {

using Pts = std::vector<PointF>;

TEST(ConvexHull, DropsInteriorCollinearAndRepeatedPoints) {
  const Pts in{{0, 0}, {2, 0}, {4, 0}, {4, 4}, {2, 2}, {0, 4}, {4, 4}, {0, 2}};
  EXPECT_EQ(convex_hull(in), (Pts{{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
  EXPECT_EQ(convex_hull(Pts{{1, 1}, {1, 1}}), (Pts{{1, 1}}));
  EXPECT_EQ(convex_hull(Pts{{3, 3}, {0, 0}, {1, 1}, {2, 2}}), (Pts{{0, 0}, {3, 3}}));
  EXPECT_EQ(convex_hull(Pts{{0, 0}, {NAN, 1}, {1, INFINITY}, {2, 0}}), (Pts{{0, 0}, {2, 0}}));
}

TEST(MinAreaRect, DegenerateSets) {
  EXPECT_FALSE(min_area_rect(Pts{}).has_value());
  EXPECT_FALSE(min_area_rect(Pts{{NAN, NAN}}).has_value());
  EXPECT_EQ(min_area_rect(Pts{{3, 4}}), (RotatedBox{3, 4, 0, 1, 0, 0}));
  EXPECT_EQ(min_area_rect(Pts{{3, 4}, {3, 4}}), (RotatedBox{3, 4, 0, 1, 0, 0}));
  // Horizontal and vertical runs already have area 0: the box stays.
  EXPECT_EQ(min_area_rect(Pts{{0, 2}, {5, 2}, {10, 2}}), (RotatedBox{5, 2, 0, 1, 10, 0}));
  EXPECT_EQ(min_area_rect(Pts{{1, 0}, {1, 6}}), (RotatedBox{1, 3, 0, 1, 0, 6}));
  // A diagonal run lies along its own line: zero height, width its length.
  const auto d = min_area_rect(Pts{{0, 0}, {1, 1}, {3, 3}});
  ASSERT_TRUE(d.has_value());
  EXPECT_NEAR(d->width, 3.0f * std::sqrt(2.0f), 1e-5f);
  EXPECT_NEAR(d->height, 0.0f, 1e-5f);
  EXPECT_NEAR(d->center_x, 1.5f, 1e-5f);
  EXPECT_NEAR(d->center_y, 1.5f, 1e-5f);
  EXPECT_NEAR(std::fabs(d->up_x), std::sqrt(0.5f), 1e-6f);
}

TEST(MinAreaRect, UprightSetsKeepTheAxisBox) {
  // Every hull edge of an upright rectangle ties with the box, which stays.
  const std::vector<Pts> cases = {
      {{0, 0}, {9, 0}, {9, 3}, {0, 3}, {4, 1}},
      {{2, 5}, {2, 1}, {6, 1}, {6, 5}},
      {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {1, 0}},
  };
  for (const Pts& pts : cases) {
    const auto r = min_area_rect(pts);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->up_x, 0.0f);
    EXPECT_EQ(r->up_y, 1.0f);
  }
  EXPECT_EQ(min_area_rect(cases[0]), (RotatedBox{4.5f, 1.5f, 0, 1, 9, 3}));
}

TEST(MinAreaRect, RotatedSets) {
  struct Case {
    float angle, w, h, cx, cy;
  };
  const Case cases[] = {
      {0.3f, 20.0f, 6.0f, 50.0f, 40.0f},
      {-0.5f, 12.0f, 30.0f, 10.0f, 10.0f},
      {1.2f, 8.0f, 8.5f, -5.0f, 3.0f},
  };
  for (const Case& c : cases) {
    const float ex = std::cos(c.angle), ey = std::sin(c.angle);
    Pts pts;
    for (float s : {-0.5f, 0.5f}) {
      for (float t : {-0.5f, 0.5f}) {
        pts.push_back({c.cx + ex * s * c.w - ey * t * c.h, c.cy + ey * s * c.w + ex * t * c.h});
      }
    }
    pts.push_back({c.cx, c.cy});  // interior
    const auto r = min_area_rect(pts);
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR(r->width * r->height, c.w * c.h, 1e-2f);
    EXPECT_NEAR(r->center_x, c.cx, 1e-3f);
    EXPECT_NEAR(r->center_y, c.cy, 1e-3f);
    EXPECT_NEAR(std::hypot(r->up_x, r->up_y), 1.0f, 1e-6f);
    // The up axis is perpendicular to one side: along the true up or across it.
    const float along = std::fabs(r->up_x * -ey + r->up_y * ex);
    const float across = std::fabs(r->up_x * ex + r->up_y * ey);
    EXPECT_NEAR(std::fmax(along, across), 1.0f, 1e-4f);
    // Every input point lies inside the rectangle.
    for (const PointF& p : pts) {
      const float dx = p.x - r->center_x, dy = p.y - r->center_y;
      const float up = dx * r->up_x + dy * r->up_y;
      const float side = dx * r->up_y - dy * r->up_x;
      EXPECT_LE(std::fabs(up), r->height / 2 + 1e-3f);
      EXPECT_LE(std::fabs(side), r->width / 2 + 1e-3f);
    }
  }
}

TEST(MinAreaRect, UpAxisIsTheEdgeDirectionTurned) {
  // An obtuse triangle whose base, direction (2, 1), alone gives the
  // smallest rectangle (10 × 1): width along the base, up (−dy, dx).
  const float r5 = std::sqrt(5.0f);
  const Pts pts{{0, 0}, {4 * r5, 2 * r5}, {0.6f * r5, 0.8f * r5}};
  const auto r = min_area_rect(pts);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(r->width, 10.0f, 1e-4f);
  EXPECT_NEAR(r->height, 1.0f, 1e-4f);
  EXPECT_NEAR(r->up_x, -1 / r5, 1e-6f);
  EXPECT_NEAR(r->up_y, 2 / r5, 1e-6f);
  EXPECT_NEAR(r->center_x, 9.5f / r5, 1e-4f);
  EXPECT_NEAR(r->center_y, 6.0f / r5, 1e-4f);
}

TEST(MinAreaRect, OnlyStrictlySmallerAreasReplace) {
  // A 45-degree square: the box has area 4, every hull edge gives the same
  // square of area 2, and the first edge's candidate is kept.
  const Pts pts{{1, 0}, {2, 1}, {1, 2}, {0, 1}};
  const auto r = min_area_rect(pts);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(r->width * r->height, 2.0f, 1e-5f);
  // Hull order starts at (0, 1) towards (1, 0): edge (1, −1), up (1, 1)/√2.
  EXPECT_NEAR(r->up_x, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(r->up_y, std::sqrt(0.5f), 1e-6f);
}

}  // namespace
}  // namespace imageproc
