// Points, rectangles and rotated rectangles shared by the geometry routines.
//
// Plain value types with no invariants beyond their fields; coordinates are
// image pixels with y pointing down. Free to copy and to use from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace imageproc {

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
struct RectF {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  friend bool operator==(const RectF&, const RectF&) = default;
};

// An axis-aligned rectangle of integer edges, right and bottom excluded.
struct IntRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const IntRect&, const IntRect&) = default;
};

// A rotated rectangle: centre, unit up axis, extent across the up axis
// (width) and along it (height). The field order matches the engine's box.
struct RotatedRect {
  float center_x = 0.0f;
  float center_y = 0.0f;
  float up_x = 0.0f;
  float up_y = 1.0f;
  float width = 0.0f;
  float height = 0.0f;
  friend bool operator==(const RotatedRect&, const RotatedRect&) = default;
};

// The four corners in fixed order. With u = up × height / 2 and
// s = (up_y, −up_x) × width / 2: P0 = c − u − s, P1 = c − u + s,
// P2 = c + u + s, P3 = c + u − s. For up (0, 1) on a y-down image these are
// top-left, top-right, bottom-right, bottom-left.
std::array<PointF, 4> corners(const RotatedRect& r);

// Exactly the smallest and largest x and y of the four corners.
RectF bounding_rect(const RotatedRect& r);

}  // namespace imageproc
