// Outer contours of a binary mask by Suzuki–Abe border following.
//
// find_outer_contours traces the outer border of every outermost region of
// a mask: a region is a set of 8-connected non-zero pixels, and it is
// outermost when it touches the background that reaches the image border.
// Holes are not reported, and neither are regions lying inside a hole.
// Pixels outside the mask count as background, so a region touching the
// border is traced along it.
//
// Each contour lists its border pixels in tracing order, starting at its
// first pixel in raster order (top row first, left to right) and going
// down the region's left side first; the contours come in the raster order
// of those first pixels. A single pixel gives a one-point contour; a
// one-pixel-wide line gives each pixel once per side it is passed on.
//
// The result owns its points (all contours back to back).
// find_outer_contours keeps no state and is safe to run on several threads
// at once. A ContourTracer keeps its work buffer and result between calls,
// so tracing page after page touches no fresh memory; one tracer serves
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imageproc/geometry.h"

namespace imageproc {

struct Contours {
  std::vector<Point> points;   // every contour's points, back to back
  std::vector<size_t> starts;  // index in points of each contour's first point

  size_t size() const { return starts.size(); }
  bool empty() const { return starts.empty(); }
  std::span<const Point> operator[](size_t i) const {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : points.size();
    return std::span<const Point>(points).subspan(starts[i], end - starts[i]);
  }
};

// mask holds width × height bytes, row after row; non-zero is foreground.
// A mask of another size, or a side beyond 2^31 − 3, is a programming
// fault and aborts.
Contours find_outer_contours(std::span<const uint8_t> mask, size_t width, size_t height);

class ContourTracer {
 public:
  // The same as find_outer_contours; the result stays valid until the next
  // call on this tracer.
  const Contours& trace(std::span<const uint8_t> mask, size_t width, size_t height);

  // Tracing a mask written straight into the work buffer, so that no copy
  // of it is held: begin_mask readies a width × height buffer, mask_row(y)
  // is where row y's width bytes go (each 0 or 1, nothing else; rows may be
  // written from several threads at once), and trace_mask traces them,
  // every point moved by (origin_x, origin_y). Sides as for trace. The
  // work buffer may throw std::bad_alloc.
  void begin_mask(size_t width, size_t height);
  uint8_t* mask_row(size_t y) { return work_.data() + (y + 1) * (width_ + 2) + 1; }
  const Contours& trace_mask(int32_t origin_x, int32_t origin_y);

 private:
  friend Contours find_outer_contours(std::span<const uint8_t>, size_t, size_t);

  std::vector<uint8_t> work_;
  size_t width_ = 0;
  size_t height_ = 0;
  Contours contours_;
};

}  // namespace imageproc
