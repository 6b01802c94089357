// Points, rectangles and rotated boxes: the geometry records that the
// raster routines, the engine and the pipeline share.
//
// All coordinates are image pixels, origin top-left, y pointing down. These
// are plain values with no invariants beyond their fields: copy them
// freely, share them between threads read-only. Every conversion from f32
// to i32 here saturates to the i32 range and maps NaN to 0, so no input
// makes a conversion undefined.
#pragma once

#include <array>
#include <cstdint>

namespace imageproc {

// f32 to i32 conversions, saturating, NaN giving 0.
std::int32_t saturating_trunc_i32(float v);  // toward zero
std::int32_t saturating_ceil_i32(float v);   // toward +infinity
std::int32_t saturating_round_i32(float v);  // half away from zero

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PointF {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const PointF&, const PointF&) = default;
};

// An axis-aligned rectangle of f32 edges.
struct FloatRect {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;

  // The smaller left and top, the larger right and bottom.
  FloatRect union_with(const FloatRect& other) const;

  friend bool operator==(const FloatRect&, const FloatRect&) = default;
};

// An axis-aligned rectangle of whole pixels, right and bottom excluded.
// Width or height may be zero or negative, which makes it empty.
struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  // Computed in 64 bits, so extreme coordinates never overflow.
  int64_t width() const { return int64_t{right} - left; }
  int64_t height() const { return int64_t{bottom} - top; }

  // left and top truncated toward zero, right and bottom rounded up;
  // -2.7 gives left -2 and 10.2 gives right 11.
  static PixelRect from_float_rect(const FloatRect& r);

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A rotated rectangle, such as a detected word: centre, a unit vector
// (up_x, up_y) as its up axis, its extent across the up axis (width) and
// along it (height).
struct RotatedBox {
  float center_x = 0.0f;
  float center_y = 0.0f;
  float up_x = 0.0f;
  float up_y = 1.0f;
  float width = 0.0f;
  float height = 0.0f;

  // P0..P3. With u = up × height / 2 and s = (up_y, −up_x) × width / 2:
  // c − u − s, c − u + s, c + u + s, c + u − s; for up (0, 1) on a y-down
  // image these are top-left, top-right, bottom-right, bottom-left.
  std::array<PointF, 4> corners() const;

  // Exactly the smallest and largest x and y of the four corners.
  FloatRect bounding_rect() const;

  // The corners sorted by x (IEEE total order, stable): the left edge is
  // the first two, the right edge the last two.
  std::array<PointF, 2> left_edge() const;
  std::array<PointF, 2> right_edge() const;

  friend bool operator==(const RotatedBox&, const RotatedBox&) = default;
};

}  // namespace imageproc
