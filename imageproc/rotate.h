// Exact quarter-turn rotations of 8-bit images.
//
// rotate_quarter turns an image clockwise by 0, 1, 2 or 3 quarter turns,
// moving whole pixels (any channel count, typically grey or RGB):
// - Cw90: pixel (x, y) of a w × h image goes to (h − 1 − y, x) of the h × w
//   result;
// - Cw180: to (w − 1 − x, h − 1 − y);
// - Cw270: to (y, w − 1 − x) of the h × w result;
// - None: a copy.
// The result is a new, unpadded image that the caller owns. Pure function;
// safe from any thread.
#pragma once

#include <cstdint>

#include "imageproc/image.h"

namespace imageproc {

enum class QuarterTurns : uint8_t { None = 0, Cw90 = 1, Cw180 = 2, Cw270 = 3 };

Image8 rotate_quarter(const ImageView8& src, QuarterTurns turns);

}  // namespace imageproc
