#include "imageproc/polygon.h"

#include <algorithm>
#include <cstdlib>

namespace imageproc {
namespace {

struct Edge {
  int64_t x0, y0, dx, dy;  // y0 < y0 + dy
};

// floor(n / d) for d > 0.
template <class T>
T floor_div(T n, T d) {
  T q = n / d;
  if ((n % d != 0) && (n < 0)) --q;
  return q;
}

// The first pixel column whose centre lies at or right of the edge's
// crossing with the centre line of row y: the smallest x with
// x + 0.5 >= x0 + (y + 0.5 - y0) · dx / dy, computed exactly.
int64_t crossing_column(const Edge& e, int64_t y, bool wide) {
  const int64_t den = 2 * e.dy;
  if (!wide) {
    const int64_t num = (2 * e.x0 - 1) * e.dy + (2 * (y - e.y0) + 1) * e.dx;
    return -floor_div<int64_t>(-num, den);
  }
  const __int128 num = __int128(2 * e.x0 - 1) * e.dy + __int128(2 * (y - e.y0) + 1) * e.dx;
  return int64_t(-floor_div<__int128>(-num, __int128(den)));
}

}  // namespace

std::optional<PixelRect> polygon_bounds(std::span<const Point> polygon) {
  if (polygon.empty()) return std::nullopt;
  PixelRect b{polygon[0].x, polygon[0].y, polygon[0].x, polygon[0].y};
  for (const Point& p : polygon) {
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  return b;
}

std::vector<PixelSpan> polygon_spans(std::span<const Point> polygon, std::optional<PixelRect> clip) {
  std::vector<PixelSpan> out;
  if (polygon.size() < 3) return out;
  const PixelRect b = *polygon_bounds(polygon);
  int64_t x_lo = b.left, x_hi = b.right, y_lo = b.top, y_hi = b.bottom;
  if (clip) {
    x_lo = std::max<int64_t>(x_lo, clip->left);
    x_hi = std::min<int64_t>(x_hi, clip->right);
    y_lo = std::max<int64_t>(y_lo, clip->top);
    y_hi = std::min<int64_t>(y_hi, clip->bottom);
  }
  if (x_lo >= x_hi || y_lo >= y_hi) return out;

  // Products stay within 64 bits while coordinates stay within ±2^29.
  constexpr int32_t kNarrow = 1 << 29;
  const bool wide = b.left < -kNarrow || b.right > kNarrow || b.top < -kNarrow || b.bottom > kNarrow;

  std::vector<Edge> edges;
  edges.reserve(polygon.size());
  for (size_t i = 0; i < polygon.size(); ++i) {
    Point a = polygon[i];
    Point c = polygon[(i + 1) % polygon.size()];
    if (a.y == c.y) continue;  // horizontal edges cross no centre line
    if (a.y > c.y) std::swap(a, c);
    edges.push_back(Edge{a.x, a.y, int64_t(c.x) - a.x, int64_t(c.y) - a.y});
  }
  // Edges sorted by their top row; the active set grows as rows advance.
  std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.y0 < r.y0; });

  std::vector<const Edge*> active;
  std::vector<int64_t> xs;
  size_t next = 0;
  for (int64_t y = y_lo; y < y_hi; ++y) {
    // An edge crosses row y's centre line when y0 <= y < y0 + dy.
    while (next < edges.size() && edges[next].y0 <= y) active.push_back(&edges[next++]);
    std::erase_if(active, [y](const Edge* e) { return e->y0 + e->dy <= y; });
    if (active.empty()) {
      if (next == edges.size()) break;
      y = std::max(y, edges[next].y0 - 1);  // jump over rows no edge reaches
      continue;
    }
    xs.clear();
    for (const Edge* e : active) xs.push_back(crossing_column(*e, y, wide));
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      const int64_t x0 = std::max(xs[k], x_lo);
      const int64_t x1 = std::min(xs[k + 1], x_hi);
      if (x0 < x1) out.push_back(PixelSpan{int32_t(y), int32_t(x0), int32_t(x1)});
    }
  }
  return out;
}

}  // namespace imageproc
