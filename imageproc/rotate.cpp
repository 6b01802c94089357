#include "imageproc/rotate.h"

#include <algorithm>
#include <cstring>

namespace imageproc {
namespace {

// Pixels move in square tiles so that both the rows read and the rows
// written stay in cache during a transposing turn.
constexpr uint32_t kTile = 32;

template <int CH>
inline void copy_pixel(uint8_t* d, const uint8_t* s, int channels) {
  if constexpr (CH > 0) {
    for (int c = 0; c < CH; ++c) d[c] = s[c];
  } else {
    std::memcpy(d, s, size_t(channels));
  }
}

// dst(r, c) = src(x, y) with (x, y) = map(r, c), over the destination.
template <int CH, bool kCw90>
void transpose_turn(const ImageView8& src, Image8& dst) {
  const int ch = int(src.channels);
  const uint32_t w = src.width, h = src.height;  // dst is h wide, w high
  const size_t dstride = size_t(h) * ch;
  for (uint32_t r0 = 0; r0 < w; r0 += kTile) {
    const uint32_t r1 = std::min(w, r0 + kTile);
    for (uint32_t c0 = 0; c0 < h; c0 += kTile) {
      const uint32_t c1 = std::min(h, c0 + kTile);
      for (uint32_t r = r0; r < r1; ++r) {
        uint8_t* out = dst.pixels.data() + size_t(r) * dstride;
        // Cw90: dst(r, c) = src(x = r, y = h − 1 − c);
        // Cw270: dst(r, c) = src(x = w − 1 − r, y = c).
        const size_t x = kCw90 ? r : w - 1 - r;
        for (uint32_t c = c0; c < c1; ++c) {
          const uint32_t y = kCw90 ? h - 1 - c : c;
          copy_pixel<CH>(out + size_t(c) * ch, src.row(y) + x * ch, ch);
        }
      }
    }
  }
}

template <int CH>
void half_turn(const ImageView8& src, Image8& dst) {
  const int ch = int(src.channels);
  const uint32_t w = src.width, h = src.height;
  const size_t stride = size_t(w) * ch;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = src.row(y);
    uint8_t* out = dst.pixels.data() + size_t(h - 1 - y) * stride;
    for (uint32_t x = 0; x < w; ++x) copy_pixel<CH>(out + size_t(w - 1 - x) * ch, in + size_t(x) * ch, ch);
  }
}

template <int CH>
void turn(const ImageView8& src, QuarterTurns turns, Image8& dst) {
  switch (turns) {
    case QuarterTurns::Cw90: transpose_turn<CH, true>(src, dst); break;
    case QuarterTurns::Cw180: half_turn<CH>(src, dst); break;
    case QuarterTurns::Cw270: transpose_turn<CH, false>(src, dst); break;
    case QuarterTurns::None: break;
  }
}

}  // namespace

Image8 rotate_quarter(const ImageView8& src, QuarterTurns turns) {
  const bool swap = turns == QuarterTurns::Cw90 || turns == QuarterTurns::Cw270;
  Image8 dst;
  dst.width = swap ? src.height : src.width;
  dst.height = swap ? src.width : src.height;
  dst.channels = src.channels;
  const size_t row_len = size_t(src.width) * src.channels;
  dst.pixels.resize(row_len * src.height);
  if (dst.pixels.empty()) return dst;
  if (turns == QuarterTurns::None) {
    for (uint32_t y = 0; y < src.height; ++y) {
      std::memcpy(dst.pixels.data() + size_t(y) * row_len, src.row(y), row_len);
    }
    return dst;
  }
  switch (src.channels) {
    case 1: turn<1>(src, turns, dst); break;
    case 3: turn<3>(src, turns, dst); break;
    case 4: turn<4>(src, turns, dst); break;
    default: turn<0>(src, turns, dst); break;
  }
  return dst;
}

}  // namespace imageproc
