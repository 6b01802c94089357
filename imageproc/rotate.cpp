#include "imageproc/rotate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A bilinear mix of bytes is never negative.
uint8_t round_to_byte(float v) {
  if (v >= 255.0f) return 255;
  const int32_t r = int32_t(v);
  return static_cast<uint8_t>(v - float(r) >= 0.5f ? r + 1 : r);
}

// floor for −1 < v < 2^31, without a libm call.
int32_t floor_index(float v) {
  const int32_t t = int32_t(v);
  return float(t) > v ? t - 1 : t;
}

// One source sample of a grey image at any position, or -1 beyond the
// half-pixel margin: the reference for every canvas pixel.
struct BilinearSampler {
  ImageView8 src;
  float lim_x = float(src.width) - 0.5f;
  float lim_y = float(src.height) - 0.5f;
  int32_t last_x = int32_t(src.width) - 1;
  int32_t last_y = int32_t(src.height) - 1;

  int operator()(float sx, float sy) const {
    if (sx < -0.5f || sy < -0.5f || sx > lim_x || sy > lim_y) return -1;
    const int32_t x0 = floor_index(sx);
    const int32_t y0 = floor_index(sy);
    const float fx = sx - float(x0);
    const float fy = sy - float(y0);
    const size_t stride = src.stride;
    float p00, p10, p01, p11;
    if (x0 >= 0 && y0 >= 0 && x0 < last_x && y0 < last_y) {
      const uint8_t* q = src.data + size_t(y0) * stride + size_t(x0);
      p00 = q[0], p10 = q[1], p01 = q[stride], p11 = q[stride + 1];
    } else {  // the half-pixel margin repeats the edge pixels
      const int32_t xa = std::clamp(x0, 0, last_x);
      const int32_t xb = std::clamp(x0 + 1, 0, last_x);
      const uint8_t* r0 = src.row(uint32_t(std::clamp(y0, 0, last_y)));
      const uint8_t* r1 = src.row(uint32_t(std::clamp(y0 + 1, 0, last_y)));
      p00 = r0[xa], p10 = r0[xb], p01 = r1[xa], p11 = r1[xb];
    }
    const float v = fy * (p11 * fx + p01 * (1.0f - fx)) + (1.0f - fy) * (p10 * fx + p00 * (1.0f - fx));
    return round_to_byte(v);
  }
};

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

Image8 rotate_bilinear(const ImageView8& src, uint32_t width, uint32_t height, const CanvasToSource& map,
                       uint8_t fill, RotatePath path) {
  Image8 out;
  out.width = width;
  out.height = height;
  out.channels = 1;
  out.pixels.assign(size_t(width) * height, fill);
  if (src.width == 0 || src.height == 0) return out;

  // a·x and b·x per canvas column once; the row's c·y and d·y once per
  // row. The sums are the same f32 operations as applying the map directly.
  std::vector<float> ax(width), bx(width);
  for (uint32_t i = 0; i < width; ++i) {
    ax[i] = map.a * (float(i) + 0.5f);
    bx[i] = map.b * (float(i) + 0.5f);
  }
  const BilinearSampler sample{src};

#if defined(__SSE2__)
  const bool sse2 = path == RotatePath::Sse2;
  const int32_t last_x = sample.last_x;
  const int32_t last_y = sample.last_y;
  const uint8_t* data = src.data;
  const size_t stride = src.stride;
  const __m128 v_e = _mm_set1_ps(map.e), v_f = _mm_set1_ps(map.f), half = _mm_set1_ps(0.5f);
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), v255 = _mm_set1_ps(255.0f);
  const __m128 end_x = _mm_set1_ps(float(last_x)), end_y = _mm_set1_ps(float(last_y));
#else
  (void)path;
#endif
  for (uint32_t j = 0; j < height; ++j) {
    const float cy = map.c * (float(j) + 0.5f);
    const float dy = map.d * (float(j) + 0.5f);
    uint8_t* dst = out.pixels.data() + size_t(j) * width;
    uint32_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time where all four read inside the source; the
    // lanes do the sampler's f32 operations in the same order.
    const __m128 v_cy = _mm_set1_ps(cy), v_dy = _mm_set1_ps(dy);
    for (; sse2 && i + 4 <= width; i += 4) {
      const __m128 sx = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(&ax[i]), v_cy), v_e), half);
      const __m128 sy = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(&bx[i]), v_dy), v_f), half);
      // 0 <= s < last: floor is truncation and both neighbours exist.
      const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(sx, zero), _mm_cmplt_ps(sx, end_x)),
                                       _mm_and_ps(_mm_cmpge_ps(sy, zero), _mm_cmplt_ps(sy, end_y)));
      if (_mm_movemask_ps(inside) != 0xF) {
        alignas(16) float xs[4], ys[4];
        _mm_store_ps(xs, sx);
        _mm_store_ps(ys, sy);
        for (int l = 0; l < 4; ++l) {
          const int v = sample(xs[l], ys[l]);
          if (v >= 0) dst[i + l] = uint8_t(v);
        }
        continue;
      }
      const __m128i x0 = _mm_cvttps_epi32(sx);
      const __m128i y0 = _mm_cvttps_epi32(sy);
      const __m128 fx = _mm_sub_ps(sx, _mm_cvtepi32_ps(x0));
      const __m128 fy = _mm_sub_ps(sy, _mm_cvtepi32_ps(y0));
      alignas(16) int32_t xi[4], yi[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(xi), x0);
      _mm_store_si128(reinterpret_cast<__m128i*>(yi), y0);
      alignas(16) float q00[4], q10[4], q01[4], q11[4];
      for (int l = 0; l < 4; ++l) {
        const uint8_t* q = data + size_t(yi[l]) * stride + size_t(xi[l]);
        q00[l] = q[0], q10[l] = q[1], q01[l] = q[stride], q11[l] = q[stride + 1];
      }
      const __m128 gx = _mm_sub_ps(one, fx);
      const __m128 top = _mm_add_ps(_mm_mul_ps(_mm_load_ps(q10), fx), _mm_mul_ps(_mm_load_ps(q00), gx));
      const __m128 bot = _mm_add_ps(_mm_mul_ps(_mm_load_ps(q11), fx), _mm_mul_ps(_mm_load_ps(q01), gx));
      const __m128 v = _mm_add_ps(_mm_mul_ps(fy, bot), _mm_mul_ps(_mm_sub_ps(one, fy), top));
      // round_to_byte: truncate, add one where the fraction is at least a
      // half, 255 at or above 255.
      const __m128i t = _mm_cvttps_epi32(_mm_min_ps(v, v255));
      const __m128 up = _mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(t)), half);
      __m128i r = _mm_sub_epi32(t, _mm_castps_si128(up));
      r = _mm_min_epi16(r, _mm_set1_epi32(255));
      alignas(16) int32_t out4[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(out4), r);
      for (int l = 0; l < 4; ++l) dst[i + l] = uint8_t(out4[l]);
    }
#endif
    for (; i < width; ++i) {
      const int v = sample(ax[i] + cy + map.e - 0.5f, bx[i] + dy + map.f - 0.5f);
      if (v >= 0) dst[i] = uint8_t(v);
    }
  }
  return out;
}

}  // namespace imageproc
