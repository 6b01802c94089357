#include "imageproc/contours.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace imageproc {
namespace {

// Work-buffer labels. The buffer has a one-pixel frame of background, so
// the tracer never tests bounds.
constexpr uint8_t kBackground = 0;
constexpr uint8_t kUntraced = 1;
constexpr uint8_t kTraced = 2;
// A traced pixel whose right neighbour is background met during the trace,
// that is, background outside the region: a row scan leaves the region here.
constexpr uint8_t kRightExit = 3;

// Neighbour directions, counter-clockwise on a y-down image starting east.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

class Tracer {
 public:
  // Points are moved by (ox, oy) less the frame.
  Tracer(uint8_t* buf, ptrdiff_t stride, int32_t ox, int32_t oy, Contours& out)
      : buf_(buf), ox_(ox - 1), oy_(oy - 1), out_(out) {
    for (int d = 0; d < 8; ++d) off_[d] = kDx[d] + kDy[d] * stride;
  }

  // Follows the outer border that starts at buffer position p0, frame
  // coordinates (x0, y0); its left neighbour is background.
  void trace(ptrdiff_t p0, int32_t x0, int32_t y0) {
    out_.starts.push_back(out_.points.size());

    // Clockwise from the west neighbour for the first non-zero pixel.
    int d1 = -1;
    for (int k = 0; k < 8; ++k) {
      const int d = (4 - k) & 7;
      if (buf_[p0 + off_[d]] != kBackground) {
        d1 = d;
        break;
      }
    }
    if (d1 < 0) {  // isolated pixel
      buf_[p0] = kRightExit;
      out_.points.push_back(Point{x0 + ox_, y0 + oy_});
      return;
    }

    const ptrdiff_t p1 = p0 + off_[d1];
    ptrdiff_t p3 = p0;
    int32_t x3 = x0, y3 = y0;
    int d2 = d1;  // direction from p3 to the previous border pixel
    for (;;) {
      out_.points.push_back(Point{x3 + ox_, y3 + oy_});
      // Counter-clockwise from just after the previous pixel.
      int d = d2;
      bool right_zero = false;
      for (;;) {
        d = (d + 1) & 7;
        if (buf_[p3 + off_[d]] != kBackground) break;
        if (d == 0) right_zero = true;
      }
      if (right_zero) {
        buf_[p3] = kRightExit;
      } else if (buf_[p3] == kUntraced) {
        buf_[p3] = kTraced;
      }
      const ptrdiff_t p4 = p3 + off_[d];
      if (p4 == p0 && p3 == p1) break;
      p3 = p4;
      x3 += kDx[d];
      y3 += kDy[d];
      d2 = (d + 4) & 7;
    }
  }

 private:
  uint8_t* buf_;
  int32_t ox_, oy_;
  Contours& out_;
  ptrdiff_t off_[8];
};

// The first position at or after x in [x, end) whose byte is non-zero.
inline size_t skip_zeros(const uint8_t* row, size_t x, size_t end) {
  while (x + 8 <= end) {
    uint64_t w;
    std::memcpy(&w, row + x, 8);
    if (w != 0) return x + static_cast<size_t>(__builtin_ctzll(w) >> 3);
    x += 8;
  }
  while (x < end && row[x] == 0) ++x;
  return x;
}

// The first position at or after x whose label is kTraced or kRightExit.
inline size_t skip_to_border(const uint8_t* row, size_t x, size_t end) {
  constexpr uint64_t kHigh = 0xfefefefefefefefeull;  // bits above the lowest
  while (x + 8 <= end) {
    uint64_t w;
    std::memcpy(&w, row + x, 8);
    const uint64_t m = w & kHigh;  // non-zero bytes are labels >= 2
    if (m != 0) return x + static_cast<size_t>(__builtin_ctzll(m) >> 3);
    x += 8;
  }
  while (x < end && row[x] < kTraced) ++x;
  return x;
}

}  // namespace

Contours find_outer_contours(std::span<const uint8_t> mask, size_t width, size_t height) {
  ContourTracer tracer;
  tracer.trace(mask, width, height);
  return std::move(tracer.contours_);
}

namespace {

void check_sides(size_t width, size_t height) {
  constexpr size_t kMaxSide = static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 2;
  if (width > kMaxSide || height > kMaxSide) std::abort();
  if (width != 0 && height > std::numeric_limits<size_t>::max() / width) std::abort();
}

}  // namespace

void ContourTracer::begin_mask(size_t width, size_t height) {
  check_sides(width, height);
  width_ = width;
  height_ = height;
  const size_t stride = width + 2;
  const size_t rows = height + 2;
  if (work_.size() < stride * rows) {
    // Drop the old buffer first, so that the two are never held together.
    work_ = std::vector<uint8_t>();
    work_.resize(stride * rows);
  }
  uint8_t* const base = work_.data();
  std::memset(base, 0, stride);
  std::memset(base + (rows - 1) * stride, 0, stride);
  for (size_t y = 1; y + 1 < rows; ++y) {
    base[y * stride] = 0;
    base[y * stride + width + 1] = 0;
  }
}

const Contours& ContourTracer::trace(std::span<const uint8_t> mask, size_t width, size_t height) {
  check_sides(width, height);
  if (mask.size() != width * height) std::abort();
  begin_mask(width, height);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* src = mask.data() + y * width;
    uint8_t* dst = mask_row(y);
    for (size_t x = 0; x < width; ++x) dst[x] = src[x] != 0;
  }
  return trace_mask(0, 0);
}

const Contours& ContourTracer::trace_mask(int32_t origin_x, int32_t origin_y) {
  Contours& out = contours_;
  out.points.clear();
  out.starts.clear();
  const size_t width = width_, height = height_;
  if (width == 0 || height == 0) return out;

  const size_t stride = width + 2;
  uint8_t* const base = work_.data();
  Tracer tracer(base, static_cast<ptrdiff_t>(stride), origin_x, origin_y, out);
  const size_t end = width + 1;
  for (size_t y = 1; y <= height; ++y) {
    uint8_t* row = base + y * stride;
    size_t x = 1;
    for (;;) {
      // Outside every region: the next non-zero pixel either starts a new
      // outermost region or enters one traced from an earlier row.
      x = skip_zeros(row, x, end);
      if (x >= end) break;
      if (row[x] == kUntraced) {
        tracer.trace(static_cast<ptrdiff_t>(y * stride + x), static_cast<int32_t>(x),
                     static_cast<int32_t>(y));
      }
      // Inside a region (its holes and anything in them included) until a
      // border pixel whose right side is the outside.
      while (row[x] != kRightExit) {
        x = skip_to_border(row, x + 1, end);
        if (x >= end) break;
      }
      if (x >= end) break;
      ++x;
    }
  }
  return out;
}

}  // namespace imageproc
