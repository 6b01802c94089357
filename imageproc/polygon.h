// The pixels inside a polygon of integer points, by the even-odd rule.
//
// A pixel (x, y) is inside when its centre (x + 0.5, y + 0.5) is, by the
// even-odd rule; a centre exactly on an edge counts as inside when the
// edge is crossed going right into the polygon, and outside when crossed
// leaving it (left edges in, right edges out). Since vertices are integer,
// a centre never falls on a vertex. Consequently every inside pixel lies
// in the polygon's bounding box with its maximum x and y excluded.
//
// polygon_spans delivers the inside pixels row by row as spans
// [x_begin, x_end) of one row y: rows ascending, spans ascending and
// disjoint, none empty. An optional clip rectangle limits the rows and
// columns visited (and the work and memory spent) to its area. The
// polygon is closed implicitly; fewer than three points give nothing.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imageproc/geometry.h"

namespace imageproc {

struct PixelSpan {
  int32_t y = 0;
  int32_t x_begin = 0;
  int32_t x_end = 0;
  friend bool operator==(const PixelSpan&, const PixelSpan&) = default;
};

// The smallest and largest x and y of the points, as PixelRect{min_x, min_y,
// max_x, max_y}; nothing for no points.
std::optional<PixelRect> polygon_bounds(std::span<const Point> polygon);

std::vector<PixelSpan> polygon_spans(std::span<const Point> polygon,
                                     std::optional<PixelRect> clip = std::nullopt);

}  // namespace imageproc
