#include "imageproc/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace imageproc {
namespace {

TEST(RotatedRect, CornersInFixedOrder) {
  // Upright on a y-down image: top-left, top-right, bottom-right, bottom-left.
  const RotatedRect r{10.0f, 20.0f, 0.0f, 1.0f, 8.0f, 4.0f};
  const auto c = corners(r);
  EXPECT_EQ(c[0], (PointF{6.0f, 18.0f}));
  EXPECT_EQ(c[1], (PointF{14.0f, 18.0f}));
  EXPECT_EQ(c[2], (PointF{14.0f, 22.0f}));
  EXPECT_EQ(c[3], (PointF{6.0f, 22.0f}));
}

TEST(RotatedRect, BoundingRectIsExtremeCorners) {
  struct Case {
    RotatedRect r;
  };
  const float h = std::sqrt(0.5f);
  const RotatedRect cases[] = {
      {0.0f, 0.0f, 0.0f, 1.0f, 4.0f, 2.0f},
      {5.0f, -3.0f, h, h, 4.0f, 2.0f},
      {1.5f, 2.5f, -0.6f, 0.8f, 10.0f, 3.0f},
      {0.0f, 0.0f, 1.0f, 0.0f, 6.0f, 0.0f},
  };
  for (const RotatedRect& r : cases) {
    const auto c = corners(r);
    const RectF b = bounding_rect(r);
    float l = c[0].x, t = c[0].y, rt = c[0].x, bt = c[0].y;
    for (const PointF& p : c) {
      l = std::fmin(l, p.x);
      t = std::fmin(t, p.y);
      rt = std::fmax(rt, p.x);
      bt = std::fmax(bt, p.y);
    }
    EXPECT_EQ(b, (RectF{l, t, rt, bt}));
  }
  // Sideways up axis: width runs along y.
  EXPECT_EQ(bounding_rect({0.0f, 0.0f, 1.0f, 0.0f, 6.0f, 2.0f}), (RectF{-1.0f, -3.0f, 1.0f, 3.0f}));
}

}  // namespace
}  // namespace imageproc
