/*
 * Checks the geometry helpers. These are RotatedBox corners, edges and bounds given a centre, an
 * up axis, a width and a height. They are also PixelRect conversion from float rects with
 * truncation, ceiling, NaN and saturation, its 64-bit width and height, the saturating round, and
 * FloatRect union.
 */
#include "imageproc/geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace imageproc {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using Edge = std::array<PointF, 2>;

TEST(RotatedBoxTest, CornersInFixedOrder) {
  // Upright on a y-down image: top-left, top-right, bottom-right, bottom-left.
  const RotatedBox r{10.0f, 20.0f, 0.0f, 1.0f, 8.0f, 4.0f};
  const auto c = r.corners();
  EXPECT_EQ(c[0], (PointF{6.0f, 18.0f}));
  EXPECT_EQ(c[1], (PointF{14.0f, 18.0f}));
  EXPECT_EQ(c[2], (PointF{14.0f, 22.0f}));
  EXPECT_EQ(c[3], (PointF{6.0f, 22.0f}));
}

TEST(RotatedBoxTest, BoundingRectIsExtremeCorners) {
  struct Case {
    RotatedBox r;
  };
  // (h, h) is a unit up axis at 45 degrees.
  const float h = std::sqrt(0.5f);
  const RotatedBox cases[] = {
      {0.0f, 0.0f, 0.0f, 1.0f, 4.0f, 2.0f},
      {5.0f, -3.0f, h, h, 4.0f, 2.0f},
      {1.5f, 2.5f, -0.6f, 0.8f, 10.0f, 3.0f},
      {0.0f, 0.0f, 1.0f, 0.0f, 6.0f, 0.0f},
  };
  for (const RotatedBox& r : cases) {
    const auto c = r.corners();
    const FloatRect b = r.bounding_rect();
    float l = c[0].x, t = c[0].y, rt = c[0].x, bt = c[0].y;
    for (const PointF& p : c) {
      l = std::fmin(l, p.x);
      t = std::fmin(t, p.y);
      rt = std::fmax(rt, p.x);
      bt = std::fmax(bt, p.y);
    }
    // Exact equality holds because the reference is built from the very same corners.
    EXPECT_EQ(b, (FloatRect{l, t, rt, bt}));
  }
  // Sideways up axis: width runs along y.
  EXPECT_EQ((RotatedBox{0.0f, 0.0f, 1.0f, 0.0f, 6.0f, 2.0f}.bounding_rect()),
            (FloatRect{-1.0f, -3.0f, 1.0f, 3.0f}));
}

TEST(PixelRectTest, FromFloatRectTruncatesLeftTopAndCeilsRightBottom) {
  struct Case {
    FloatRect in;
    PixelRect want;
  };
  // Left and top truncate toward zero (−2.7 → −2, −0.5 → 0), right and bottom take the ceiling
  // (10.2 → 11, −3.5 → −3), and reversed sides are not reordered. NaN gives 0, and values beyond
  // int32 saturate. 2147483520 is the largest float below 2³¹, so it converts exactly, while
  // 2147483648 is already out of range.
  const Case cases[] = {
      {{-2.7f, -0.5f, 10.2f, 7.0f}, {-2, 0, 11, 7}},
      {{3.9f, 4.1f, -0.5f, -3.5f}, {3, 4, 0, -3}},
      {{kNaN, kNaN, kNaN, kNaN}, {0, 0, 0, 0}},
      {{-kInf, -1e20f, kInf, 1e20f}, {kMin, kMin, kMax, kMax}},
      {{kInf, 2147483648.0f, -kInf, -3e9f}, {kMax, kMax, kMin, kMin}},
      {{-2147483648.0f, 2147483520.0f, 2147483520.0f, -2147483648.0f}, {kMin, 2147483520, 2147483520, kMin}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PixelRect::from_float_rect(c.in), c.want)
        << c.in.left << " " << c.in.top << " " << c.in.right << " " << c.in.bottom;
  }
}

TEST(PixelRectTest, WidthAndHeightDoNotOverflow) {
  const PixelRect r{kMin, kMin, kMax, kMax};
  // kMax − kMin is 2³² − 1, which only fits because width returns a 64-bit value.
  EXPECT_EQ(r.width(), std::int64_t{kMax} - kMin);
  // With bottom before top, 1 − 9 gives a negative height that is not clamped.
  EXPECT_EQ(PixelRect({5, 9, 2, 1}).height(), -8);
}

TEST(ConversionTest, RoundHalfAwayFromZeroSaturating) {
  struct Case {
    float in;
    std::int32_t want;
  };
  // Halves round away from zero, NaN gives 0, and out-of-range values saturate.
  const Case cases[] = {{2.5f, 3}, {-2.5f, -3},  {2.49f, 2},   {-0.4f, 0},
                        {kNaN, 0}, {3e9f, kMax}, {-3e9f, kMin}};
  for (const Case& c : cases) EXPECT_EQ(saturating_round_i32(c.in), c.want) << c.in;
}

TEST(FloatRectTest, UnionTakesOuterSides) {
  const FloatRect a{0, 5, 10, 8};
  const FloatRect b{-3, 6, 4, 20};
  EXPECT_EQ(a.union_with(b), (FloatRect{-3, 5, 10, 20}));
  EXPECT_EQ(b.union_with(a), (FloatRect{-3, 5, 10, 20}));
}

TEST(RotatedBoxTest, UprightCornersAreTopLeftClockwise) {
  // With centre (50, 20), width 40 and height 10, the box spans x 30–70 and y 15–25.
  const RotatedBox box{50, 20, 0, 1, 40, 10};
  const auto c = box.corners();
  EXPECT_EQ(c[0], (PointF{30, 15}));
  EXPECT_EQ(c[1], (PointF{70, 15}));
  EXPECT_EQ(c[2], (PointF{70, 25}));
  EXPECT_EQ(c[3], (PointF{30, 25}));
  EXPECT_EQ(box.bounding_rect(), (FloatRect{30, 15, 70, 25}));
  // Equal x: the earlier corner comes first within each edge.
  EXPECT_EQ(box.left_edge(), (Edge{PointF{30, 15}, PointF{30, 25}}));
  EXPECT_EQ(box.right_edge(), (Edge{PointF{70, 15}, PointF{70, 25}}));
}

TEST(RotatedBoxTest, TurnedBoxEdgesAndBoundsFollowCorners) {
  // Up axis pointing right: width runs along y.
  const RotatedBox turned{10, 10, 1, 0, 8, 4};
  const auto c = turned.corners();
  EXPECT_EQ(c[0], (PointF{8, 14}));
  EXPECT_EQ(c[1], (PointF{8, 6}));
  EXPECT_EQ(c[2], (PointF{12, 6}));
  EXPECT_EQ(c[3], (PointF{12, 14}));
  EXPECT_EQ(turned.left_edge(), (Edge{c[0], c[1]}));
  EXPECT_EQ(turned.right_edge(), (Edge{c[2], c[3]}));
  EXPECT_EQ(turned.bounding_rect(), (FloatRect{8, 6, 12, 14}));

  // Tilted by 45 degrees: all four x differ.
  const float h = std::sqrt(0.5f);
  const RotatedBox tilted{0, 0, h, h, 2, 2};
  const auto t = tilted.corners();
  const Edge left = tilted.left_edge();
  const Edge right = tilted.right_edge();
  // Tilted, each edge is ordered by x and every left-edge x is at most every right-edge x.
  EXPECT_LE(left[0].x, left[1].x);
  EXPECT_LE(left[1].x, right[0].x);
  EXPECT_LE(right[0].x, right[1].x);
  const FloatRect b = tilted.bounding_rect();
  for (const PointF& p : t) {
    EXPECT_GE(p.x, b.left);
    EXPECT_LE(p.x, b.right);
    EXPECT_GE(p.y, b.top);
    EXPECT_LE(p.y, b.bottom);
  }
}

}  // namespace
}  // namespace imageproc
