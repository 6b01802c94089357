// The minimum-area enclosing rectangle of a point set, and the convex hull
// it is built on.
//
// min_area_rect starts from the axis-aligned bounding box (up (0, 1),
// width along x, height along y) and tries one rectangle per edge of the
// convex hull, in hull order: the rectangle has its width along the edge
// and its up axis perpendicular to it (edge direction (dx, dy), normalised,
// gives up (−dy, dx)). A candidate replaces the current rectangle only when
// its area is strictly smaller, so a set whose box is already minimal
// keeps up (0, 1), and on equal areas the earlier candidate stays.
// Extents are computed in double and stored as f32.
//
// An empty set (or one without a finite point) gives nothing; a single
// point gives a 0 × 0 rectangle on it; collinear points give a rectangle of
// zero height along their line. Non-finite points are ignored.
//
// convex_hull returns the hull vertices without collinear or repeated
// points, starting at the smallest (x, y) and running with increasing x
// along the side of smaller y (clockwise on a y-down image).
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "imageproc/geometry.h"

namespace imageproc {

std::vector<PointF> convex_hull(std::span<const PointF> points);

std::optional<RotatedBox> min_area_rect(std::span<const PointF> points);

}  // namespace imageproc
