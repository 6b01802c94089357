#include "imageproc/geometry.h"

namespace imageproc {

std::array<PointF, 4> corners(const RotatedRect& r) {
  const float ux = r.up_x * r.height / 2.0f;
  const float uy = r.up_y * r.height / 2.0f;
  const float sx = r.up_y * r.width / 2.0f;
  const float sy = -r.up_x * r.width / 2.0f;
  const float cx = r.center_x;
  const float cy = r.center_y;
  return {PointF{cx - ux - sx, cy - uy - sy}, PointF{cx - ux + sx, cy - uy + sy},
          PointF{cx + ux + sx, cy + uy + sy}, PointF{cx + ux - sx, cy + uy - sy}};
}

RectF bounding_rect(const RotatedRect& r) {
  const auto c = corners(r);
  RectF b{c[0].x, c[0].y, c[0].x, c[0].y};
  for (int i = 1; i < 4; ++i) {
    if (c[i].x < b.left) b.left = c[i].x;
    if (c[i].y < b.top) b.top = c[i].y;
    if (c[i].x > b.right) b.right = c[i].x;
    if (c[i].y > b.bottom) b.bottom = c[i].y;
  }
  return b;
}

}  // namespace imageproc
