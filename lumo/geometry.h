// The engine's text lines, and the edges of a word that line finding and
// line cutting compare.
//
// Words are imageproc::RotatedBox, in image pixels with y pointing down.
// Plain values: copy them freely, share them between threads read-only.
#pragma once

#include <array>
#include <vector>

#include "imageproc/geometry.h"

namespace lumo {

// Two corners of a box, in the order RotatedBox::left_edge and right_edge
// give them.
using Edge = std::array<imageproc::PointF, 2>;

// One text line: its words left to right, never empty; each word's
// center_x is strictly greater than the one before it.
struct DetectedLine {
  std::vector<imageproc::RotatedBox> words;

  friend bool operator==(const DetectedLine&, const DetectedLine&) = default;
};

}  // namespace lumo
