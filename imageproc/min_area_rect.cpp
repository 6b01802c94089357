/*
 * Builds the convex hull of the finite points by the monotone chain, then finds the smallest
 * enclosing rectangle by trying the axis-aligned box and one rectangle per hull edge.
 * min_area_rect uses consecutive hull vertices, wrapping from last to first, as those edges.
 */
#include "imageproc/min_area_rect.h"

#include <algorithm>
#include <cmath>

namespace imageproc {
namespace {

// Twice the signed area of o, a, b, taken in double: positive for a counterclockwise turn in y-up
// axes, zero when the three are collinear.
double cross(PointF o, PointF a, PointF b) {
  return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

}  // namespace

std::vector<PointF> convex_hull(std::span<const PointF> points) {
  std::vector<PointF> pts;
  pts.reserve(points.size());
  for (const PointF& p : points) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) pts.push_back(p);
  }
  std::sort(pts.begin(), pts.end(),
            [](PointF a, PointF b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() <= 2) return pts;

  // Monotone chain: the side of smaller y left to right, then back along
  // the other side, dropping points that do not turn.
  std::vector<PointF> hull(2 * pts.size());
  size_t k = 0;
  for (const PointF& p : pts) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0.0) --k;
    hull[k++] = p;
  }
  // The return pass pops only while k >= lower, so the whole lower chain, its right end included,
  // stays.
  const size_t lower = k + 1;
  for (size_t i = pts.size() - 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0.0) --k;
    hull[k++] = pts[i];
  }
  hull.resize(k - 1);  // the last point repeats the first
  return hull;
}

std::optional<RotatedBox> min_area_rect(std::span<const PointF> points) {
  const std::vector<PointF> hull = convex_hull(points);
  if (hull.empty()) return std::nullopt;

  double min_x = hull[0].x, max_x = min_x, min_y = hull[0].y, max_y = min_y;
  for (const PointF& p : hull) {
    min_x = std::min(min_x, double(p.x));
    max_x = std::max(max_x, double(p.x));
    min_y = std::min(min_y, double(p.y));
    max_y = std::max(max_y, double(p.y));
  }
  double best_area = (max_x - min_x) * (max_y - min_y);
  RotatedBox best{float((min_x + max_x) * 0.5), float((min_y + max_y) * 0.5), 0.0f, 1.0f,
                  float(max_x - min_x),         float(max_y - min_y)};

  const size_t n = hull.size();
  if (n < 2) return best;
  for (size_t i = 0; i < n; ++i) {
    const PointF a = hull[i];
    const PointF b = hull[(i + 1) % n];
    double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
    const double len = std::hypot(ex, ey);
    // The negation skips a NaN length as well as a zero one.
    if (!(len > 0.0)) continue;
    ex /= len;
    ey /= len;
    const double ux = -ey, uy = ex;
    double s_min = INFINITY, s_max = -INFINITY, t_min = INFINITY, t_max = -INFINITY;
    for (const PointF& p : hull) {
      const double s = p.x * ex + p.y * ey;
      const double t = p.x * ux + p.y * uy;
      s_min = std::min(s_min, s);
      s_max = std::max(s_max, s);
      t_min = std::min(t_min, t);
      t_max = std::max(t_max, t);
    }
    const double w = s_max - s_min, h = t_max - t_min;
    const double area = w * h;
    // Example: the diamond (0, 1), (1, 0), (2, 1), (1, 2) starts at box area 4; edge (1, 0)→(2, 1)
    // gives a √2 × √2 rectangle of area 2, which replaces it. The centre cs·e + ct·u maps back
    // from the edge axes.
    if (area < best_area) {
      best_area = area;
      const double cs = (s_min + s_max) * 0.5, ct = (t_min + t_max) * 0.5;
      best = RotatedBox{
          float(ex * cs + ux * ct), float(ey * cs + uy * ct), float(ux), float(uy), float(w), float(h)};
    }
  }
  return best;
}

}  // namespace imageproc
