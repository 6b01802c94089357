// The engine's shared geometry records: detected words as rotated boxes,
// axis-aligned float and pixel rectangles, and text lines.
//
// All coordinates are image pixels, origin top-left, y pointing down. These
// are plain values: copy them freely, share them between threads read-only.
// Every conversion from f32 to i32 here saturates to the i32 range and maps
// NaN to 0, so no input makes a conversion undefined.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace lumo {

// f32 to i32 conversions, saturating, NaN giving 0.
std::int32_t saturating_trunc_i32(float v);  // toward zero
std::int32_t saturating_ceil_i32(float v);   // toward +infinity
std::int32_t saturating_round_i32(float v);  // half away from zero

struct PointF {
  float x = 0;
  float y = 0;

  friend bool operator==(const PointF&, const PointF&) = default;
};

// Two corners of a box, in the order the edge functions give them.
using Edge = std::array<PointF, 2>;

// Axis-aligned rectangle in f32 pixels.
struct FloatRect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;

  // The smaller left and top, the larger right and bottom.
  FloatRect union_with(const FloatRect& other) const;

  friend bool operator==(const FloatRect&, const FloatRect&) = default;
};

// Axis-aligned rectangle in whole pixels. Width or height may be zero or
// negative, which makes the rectangle empty.
struct PixelRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  // Computed in 64 bits, so extreme coordinates never overflow.
  std::int64_t width() const { return std::int64_t{right} - left; }
  std::int64_t height() const { return std::int64_t{bottom} - top; }

  // left and top truncated toward zero, right and bottom rounded up;
  // -2.7 gives left -2 and 10.2 gives right 11.
  static PixelRect from_float_rect(const FloatRect& r);

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A detected word: a rectangle rotated so that (up_x, up_y), a unit vector,
// is its up axis. `width` runs across the up axis, `height` along it.
struct RotatedBox {
  float center_x = 0;
  float center_y = 0;
  float up_x = 0;
  float up_y = 1;
  float width = 0;
  float height = 0;

  // P0..P3. With u = up * height / 2 and s = (up_y, -up_x) * width / 2:
  // centre - u - s, centre - u + s, centre + u + s, centre + u - s; for an
  // upright box these are top-left, top-right, bottom-right, bottom-left.
  std::array<PointF, 4> corners() const;

  // Exactly the minimum and maximum x and y of the four corners.
  FloatRect bounding_rect() const;

  // The corners sorted by x (IEEE total order, stable): the left edge is
  // the first two, the right edge the last two.
  Edge left_edge() const;
  Edge right_edge() const;

  friend bool operator==(const RotatedBox&, const RotatedBox&) = default;
};

// One text line: its words left to right, never empty; each word's
// center_x is strictly greater than the one before it.
struct DetectedLine {
  std::vector<RotatedBox> words;

  friend bool operator==(const DetectedLine&, const DetectedLine&) = default;
};

}  // namespace lumo
