#include "imageproc/simplify.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace imageproc {
namespace {

// Squared distance from p to the segment a-b, in double so that long,
// nearly degenerate segments still rank points correctly.
double segment_distance_sq(PointF p, PointF a, PointF b) {
  const double abx = double(b.x) - a.x, aby = double(b.y) - a.y;
  const double apx = double(p.x) - a.x, apy = double(p.y) - a.y;
  const double len_sq = abx * abx + aby * aby;
  double t = 0.0;
  if (len_sq > 0.0) {
    t = (apx * abx + apy * aby) / len_sq;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  }
  const double dx = apx - t * abx, dy = apy - t * aby;
  return dx * dx + dy * dy;
}

}  // namespace

std::vector<PointF> simplify_polyline(std::span<const PointF> points, float tolerance) {
  const size_t n = points.size();
  if (n <= 2) return std::vector<PointF>(points.begin(), points.end());

  const double tol = tolerance;
  const double tol_sq = tol * tol;
  std::vector<uint8_t> keep(n, 0);
  keep[0] = keep[n - 1] = 1;
  std::vector<std::pair<size_t, size_t>> stack;
  stack.emplace_back(0, n - 1);
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    if (b - a < 2) continue;
    double best = -1.0;
    size_t best_i = a;
    for (size_t i = a + 1; i < b; ++i) {
      const double d = segment_distance_sq(points[i], points[a], points[b]);
      if (d > best) {
        best = d;
        best_i = i;
      }
    }
    // A negative tolerance keeps every point; NaN keeps none but the ends.
    if (best > tol_sq || (tol < 0.0 && best >= 0.0)) {
      keep[best_i] = 1;
      stack.emplace_back(best_i, b);
      stack.emplace_back(a, best_i);
    }
  }

  std::vector<PointF> out;
  for (size_t i = 0; i < n; ++i) {
    if (keep[i]) out.push_back(points[i]);
  }
  return out;
}

}  // namespace imageproc
