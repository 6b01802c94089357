/*
 * Converts floats to 32-bit integers with saturation and supplies the engine's geometry helpers:
 * rect union, pixel rounding, and a rotated box's corners, bounding rect and left and right edges.
 * The box helpers work by adapting the box to imageproc's RotatedRect.
 */
#include "lumo/geometry.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "imageproc/geometry.h"

namespace lumo {
namespace {

constexpr float kTwo31 = 2147483648.0f;  // 2^31, exact in f32

// Assumes v is already integral or that truncation is wanted.
std::int32_t saturate(float v) {
  if (std::isnan(v)) return 0;
  // Since 2^31 - 1 has no f32 form, a single comparison against 2^31 catches every value that is
  // too large: 3e9 gives INT32_MAX, while -7.9 truncates to -7.
  if (v >= kTwo31) return std::numeric_limits<std::int32_t>::max();
  if (v <= -kTwo31) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// A key whose signed order is the IEEE 754 total order of the floats
// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
std::int32_t total_order_key(float v) {
  std::int32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // For a negative float the sign shift gives all ones, halved to 0x7FFFFFFF, so every bit except
  // the sign flips and larger magnitudes sort lower. Positive floats keep their bits, so -0.0
  // gives -1 and +0.0 gives 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

imageproc::RotatedRect to_rect(const RotatedBox& b) {
  return imageproc::RotatedRect{b.center_x, b.center_y, b.up_x, b.up_y, b.width, b.height};
}

// The corners sorted by x; insertion sort keeps equal keys in corner order.
std::array<PointF, 4> corners_by_x(const RotatedBox& box) {
  std::array<PointF, 4> c = box.corners();
  std::array<std::int32_t, 4> k;
  for (int i = 0; i < 4; ++i) k[i] = total_order_key(c[i].x);
  for (int i = 1; i < 4; ++i) {
    const PointF p = c[i];
    const std::int32_t key = k[i];
    int j = i;
    for (; j > 0 && k[j - 1] > key; --j) {
      c[j] = c[j - 1];
      k[j] = k[j - 1];
    }
    c[j] = p;
    k[j] = key;
  }
  return c;
}

}  // namespace

std::int32_t saturating_trunc_i32(float v) { return saturate(v); }
std::int32_t saturating_ceil_i32(float v) { return saturate(std::ceil(v)); }
std::int32_t saturating_round_i32(float v) { return saturate(std::round(v)); }

FloatRect FloatRect::union_with(const FloatRect& o) const {
  return FloatRect{left < o.left ? left : o.left, top < o.top ? top : o.top,
                   right > o.right ? right : o.right, bottom > o.bottom ? bottom : o.bottom};
}

PixelRect PixelRect::from_float_rect(const FloatRect& r) {
  return PixelRect{saturating_trunc_i32(r.left), saturating_trunc_i32(r.top),
                   saturating_ceil_i32(r.right), saturating_ceil_i32(r.bottom)};
}

std::array<PointF, 4> RotatedBox::corners() const {
  const std::array<imageproc::PointF, 4> c = imageproc::corners(to_rect(*this));
  return {PointF{c[0].x, c[0].y}, PointF{c[1].x, c[1].y}, PointF{c[2].x, c[2].y}, PointF{c[3].x, c[3].y}};
}

FloatRect RotatedBox::bounding_rect() const {
  const imageproc::RectF r = imageproc::bounding_rect(to_rect(*this));
  return FloatRect{r.left, r.top, r.right, r.bottom};
}

Edge RotatedBox::left_edge() const {
  const std::array<PointF, 4> c = corners_by_x(*this);
  // The two corners with the smallest x, in ascending x order, with ties kept in corner order;
  // right_edge takes the two with the largest x.
  return {c[0], c[1]};
}

Edge RotatedBox::right_edge() const {
  const std::array<PointF, 4> c = corners_by_x(*this);
  return {c[2], c[3]};
}

}  // namespace lumo
