/*
 * Implements saturating float-to-int conversions, rectangle union and rounding to whole pixels,
 * and the corners of a rotated box. left_edge and right_edge both sort the four corners by x with
 * a stable insertion sort on an IEEE total-order integer key, then take the first or last two.
 */
#include "imageproc/geometry.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace imageproc {
namespace {

constexpr float kTwo31 = 2147483648.0f;  // 2^31, exact in f32

// Assumes v is already integral or that truncation is wanted.
int32_t saturate(float v) {
  if (std::isnan(v)) return 0;
  // 2^31 is compared as a float because INT32_MAX is not exact in f32; for example, 3e9 saturates
  // to INT32_MAX.
  if (v >= kTwo31) return std::numeric_limits<int32_t>::max();
  if (v <= -kTwo31) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// A key whose signed order is the IEEE 754 total order of the floats
// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
int32_t total_order_key(float v) {
  int32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // bits >> 31 is −1 for negatives, and the unsigned shift turns it into 0x7fffffff, so only
  // negatives get their magnitude bits flipped; −0.0 gives −1.
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

// The corners sorted by x; insertion sort keeps equal keys in corner order.
std::array<PointF, 4> corners_by_x(const RotatedBox& box) {
  std::array<PointF, 4> c = box.corners();
  std::array<int32_t, 4> k;
  for (int i = 0; i < 4; ++i) k[i] = total_order_key(c[i].x);
  for (int i = 1; i < 4; ++i) {
    const PointF p = c[i];
    const int32_t key = k[i];
    int j = i;
    // Strict > stops at equal keys, so corners with equal x keep their corner order.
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

int32_t saturating_trunc_i32(float v) { return saturate(v); }
int32_t saturating_ceil_i32(float v) { return saturate(std::ceil(v)); }
int32_t saturating_round_i32(float v) { return saturate(std::round(v)); }

FloatRect FloatRect::union_with(const FloatRect& o) const {
  return FloatRect{left < o.left ? left : o.left, top < o.top ? top : o.top,
                   right > o.right ? right : o.right, bottom > o.bottom ? bottom : o.bottom};
}

PixelRect PixelRect::from_float_rect(const FloatRect& r) {
  return PixelRect{saturating_trunc_i32(r.left), saturating_trunc_i32(r.top), saturating_ceil_i32(r.right),
                   saturating_ceil_i32(r.bottom)};
}

std::array<PointF, 4> RotatedBox::corners() const {
  const float ux = up_x * height / 2.0f;
  const float uy = up_y * height / 2.0f;
  const float sx = up_y * width / 2.0f;
  const float sy = -up_x * width / 2.0f;
  const float cx = center_x;
  const float cy = center_y;
  return {PointF{cx - ux - sx, cy - uy - sy}, PointF{cx - ux + sx, cy - uy + sy},
          PointF{cx + ux + sx, cy + uy + sy}, PointF{cx + ux - sx, cy + uy - sy}};
}

FloatRect RotatedBox::bounding_rect() const {
  const auto c = corners();
  // Starting from corner 0, a NaN in a later corner is never picked, since comparisons with NaN
  // are false.
  FloatRect b{c[0].x, c[0].y, c[0].x, c[0].y};
  for (int i = 1; i < 4; ++i) {
    if (c[i].x < b.left) b.left = c[i].x;
    if (c[i].y < b.top) b.top = c[i].y;
    if (c[i].x > b.right) b.right = c[i].x;
    if (c[i].y > b.bottom) b.bottom = c[i].y;
  }
  return b;
}

std::array<PointF, 2> RotatedBox::left_edge() const {
  const std::array<PointF, 4> c = corners_by_x(*this);
  return {c[0], c[1]};
}

std::array<PointF, 2> RotatedBox::right_edge() const {
  const std::array<PointF, 4> c = corners_by_x(*this);
  return {c[2], c[3]};
}

}  // namespace imageproc
