// Rotations of 8-bit images: exact quarter turns, and bilinear turns by
// any angle.
//
// rotate_quarter turns an image clockwise by 0, 1, 2 or 3 quarter turns,
// moving whole pixels (any channel count, typically grey or RGB):
// - Cw90: pixel (x, y) of a w × h image goes to (h − 1 − y, x) of the h × w
//   result;
// - Cw180: to (w − 1 − x, h − 1 − y);
// - Cw270: to (y, w − 1 − x) of the h × w result;
// - None: a copy.
//
// rotate_bilinear resamples a grey image onto a canvas through the map
// from canvas to source coordinates that the caller's rotation gives.
// Canvas pixel (i, j) takes the source point map(i + 0.5, j + 0.5) minus
// half a pixel in x and y, sampled bilinearly: inside the source, and in a
// half-pixel margin around it that repeats the edge pixels; points beyond
// that margin leave `fill`. The mix rounds half up to a byte. The SSE2
// path does the portable path's f32 operations in the same order, so both
// give the same bytes.
//
// The results are new, unpadded images that the caller owns. Pure
// functions; safe from any thread.
#pragma once

#include <cstdint>

#include "imageproc/image.h"

namespace imageproc {

enum class QuarterTurns : uint8_t { None = 0, Cw90 = 1, Cw180 = 2, Cw270 = 3 };

Image8 rotate_quarter(const ImageView8& src, QuarterTurns turns);

// (x, y) → (a·x + c·y + e, b·x + d·y + f), canvas to source.
struct CanvasToSource {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The code path of rotate_bilinear; Sse2 falls back to Portable where the
// build lacks it. Tests run both.
enum class RotatePath : uint8_t { Sse2, Portable };

// `src` must have one channel; the canvas is width × height, one channel.
Image8 rotate_bilinear(const ImageView8& src, uint32_t width, uint32_t height, const CanvasToSource& map,
                       uint8_t fill, RotatePath path = RotatePath::Sse2);

}  // namespace imageproc
