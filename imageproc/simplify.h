// Douglas–Peucker simplification of a polyline.
//
// simplify_polyline keeps the first and the last point and, recursively,
// the point farthest from the segment joining the kept ends of each piece
// whenever that distance is strictly greater than the tolerance; on equal
// distances the earlier point is taken. Distances are to the segment, not
// to its line, so a piece whose ends coincide measures from that point.
// A closed contour is passed as its point list in tracing order: its start
// and end (neighbouring border pixels) are then both kept.
//
// The result is a new list, a subsequence of the input in input order. No
// recursion (long contours are safe); no state; safe from any thread.
#pragma once

#include <span>
#include <vector>

#include "imageproc/geometry.h"

namespace imageproc {

std::vector<PointF> simplify_polyline(std::span<const PointF> points, float tolerance);

}  // namespace imageproc
