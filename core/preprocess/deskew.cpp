#include "core/preprocess/deskew.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <emmintrin.h>

#include "imageproc/resize.h"

namespace core {
namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr uint32_t kSkewWidth = 600;
constexpr size_t kMinInk = 32;

// f32 to i32, saturating at the ends; NaN gives 0.
int32_t saturating_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Round half away from zero, without a libm call per pixel. Below 2^23 the
// fraction v − trunc(v) is exact, so this equals std::round there.
float round_half_away(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return std::round(v);
  const float r = float(int32_t(v));
  const float frac = v - r;
  if (frac >= 0.5f) return r + 1.0f;
  if (frac <= -0.5f) return r - 1.0f;
  return r;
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

}  // namespace

std::vector<uint8_t> binarize(std::span<const uint8_t> gray, uint8_t threshold) {
  std::vector<uint8_t> mask(gray.size());
  for (size_t i = 0; i < gray.size(); ++i) mask[i] = gray[i] <= threshold ? 1 : 0;
  return mask;
}

uint8_t otsu_threshold(std::span<const uint64_t, 256> histogram) {
  uint64_t total = 0;
  double sum = 0;
  for (int v = 0; v < 256; ++v) {
    total += histogram[v];
    sum += double(v) * double(histogram[v]);
  }
  if (total == 0) return 128;
  uint64_t n_b = 0;
  double s_b = 0;
  double best = 0;
  int threshold = -1;
  for (int t = 0; t < 256; ++t) {
    n_b += histogram[t];
    s_b += double(t) * double(histogram[t]);
    const uint64_t n_f = total - n_b;
    if (n_b == 0 || n_f == 0) continue;
    const double diff = s_b / double(n_b) - (sum - s_b) / double(n_f);
    const double score = double(n_f) * double(n_b) * diff * diff;
    if (threshold < 0 || score > best) {
      best = score;
      threshold = t;
    }
  }
  return threshold < 0 ? 128 : static_cast<uint8_t>(threshold);
}

InkPixels InkPixels::from_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
  InkPixels ink;
  ink.width = width;
  ink.height = height;
  if (width == 0 || mask.size() < size_t(width) * height) return ink;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = mask.data() + size_t(y) * width;
    for (uint32_t x = 0; x < width; ++x) {
      if (row[x] == 0) continue;
      ink.xs.push_back(float(x));
      ink.ys.push_back(float(y));
    }
  }
  return ink;
}

float projection_score(const InkPixels& ink, float angle_deg) {
  const float t = std::tan(angle_deg * kDegToRad);
  const int64_t k = saturating_i32(std::ceil(std::fabs(t) * float(ink.width)));
  const int64_t n = int64_t(ink.height) + 2 * k + 2;
  if (n <= 0) return 0.0f;
  std::vector<uint32_t> counters(static_cast<size_t>(n), 0);
  const float* xs = ink.xs.data();
  const float* ys = ink.ys.data();
  const size_t count = ink.size();
  for (size_t i = 0; i < count; ++i) {
    const float shifted = ys[i] - xs[i] * t;
    const int64_t r = int64_t(saturating_i32(round_half_away(shifted))) + k + 1;
    if (r >= 0 && r < n) ++counters[static_cast<size_t>(r)];
  }
  float score = 0.0f;
  for (uint32_t c : counters) {
    const float f = float(c);
    score += f * f;
  }
  return score;
}

float projection_score(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                       float angle_deg) {
  return projection_score(InkPixels::from_mask(mask, width, height), angle_deg);
}

std::vector<float> coarse_skew_angles() {
  std::vector<float> angles;
  float a = -8.0f;
  for (int i = 0; i < 33; ++i) {
    angles.push_back(a);
    a += 0.5f;
  }
  return angles;
}

std::vector<float> fine_skew_angles(float coarse_best) {
  std::vector<float> angles;
  const float end = coarse_best + 0.5f;
  for (float a = coarse_best - 0.5f; a <= end; a += 0.05f) angles.push_back(a);
  return angles;
}

float estimate_skew(const imageproc::ImageView8& gray) {
  imageproc::Image8 work;
  if (gray.width > kSkewWidth) {
    const uint64_t h = uint64_t(gray.height) * kSkewWidth / gray.width;
    auto reduced = imageproc::resample(gray, kSkewWidth, uint32_t(std::max<uint64_t>(h, 1)),
                                       imageproc::ResampleFilter::Triangle);
    if (!reduced) return 0.0f;
    work = std::move(reduced).value();
  } else {
    work.width = gray.width;
    work.height = gray.height;
    work.pixels.resize(size_t(gray.width) * gray.height);
    for (uint32_t y = 0; y < gray.height; ++y) {
      std::copy_n(gray.row(y), gray.width, work.pixels.data() + size_t(y) * gray.width);
    }
  }

  std::array<uint64_t, 256> histogram{};
  for (uint8_t v : work.pixels) ++histogram[v];
  const uint8_t threshold = otsu_threshold(histogram);
  const std::vector<uint8_t> mask = binarize(work.pixels, threshold);
  const InkPixels ink = InkPixels::from_mask(mask, work.width, work.height);
  if (ink.size() < kMinInk) return 0.0f;

  float best = 0.0f;
  float best_score = -std::numeric_limits<float>::infinity();
  for (float a : coarse_skew_angles()) {
    const float s = projection_score(ink, a);
    if (s > best_score) {
      best_score = s;
      best = a;
    }
  }
  const float coarse = best;
  for (float a : fine_skew_angles(coarse)) {
    const float s = projection_score(ink, a);
    if (s > best_score) {
      best_score = s;
      best = a;
    }
  }
  return std::fabs(best) < 0.1f ? 0.0f : best;
}

Rotated rotate_gray(const imageproc::ImageView8& gray, float angle_deg) {
  const float rad = angle_deg * kDegToRad;
  const float s = std::sin(rad);
  const float c = std::cos(rad);
  const float w = float(gray.width);
  const float h = float(gray.height);
  const float hw = w / 2.0f;
  const float hh = h / 2.0f;
  const Affine rot{c, s, -s, c, 0.0f, 0.0f};

  float min_x = std::numeric_limits<float>::infinity();
  float min_y = min_x;
  float max_x = -min_x;
  float max_y = -min_x;
  const float corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
  for (const auto& p : corners) {
    const float x = rot.apply_x(p[0] - hw, p[1] - hh);
    const float y = rot.apply_y(p[0] - hw, p[1] - hh);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  const auto side = [](float extent) {
    const float v = std::ceil(extent - 0.001f);
    return v >= 1.0f ? static_cast<uint32_t>(v) : 1u;
  };
  const uint32_t out_w = side(max_x - min_x);
  const uint32_t out_h = side(max_y - min_y);

  Affine forward = rot;
  forward.e = rot.apply_x(-hw, -hh) - min_x;
  forward.f = rot.apply_y(-hw, -hh) - min_y;
  const Affine inv = forward.inverse().value_or(Affine::identity());

  Rotated out;
  out.transform = forward;
  out.image.width = out_w;
  out.image.height = out_h;
  out.image.channels = 1;
  out.image.pixels.assign(size_t(out_w) * out_h, 255);
  if (gray.width == 0 || gray.height == 0) return out;

  // a·x and b·x per destination column once; the row's c·y and d·y once per
  // row. The sums are the same f32 operations as applying inv directly.
  std::vector<float> ax(out_w), bx(out_w);
  for (uint32_t i = 0; i < out_w; ++i) {
    ax[i] = inv.a * (float(i) + 0.5f);
    bx[i] = inv.b * (float(i) + 0.5f);
  }
  const float lim_x = w - 0.5f;
  const float lim_y = h - 0.5f;
  const int32_t last_x = int32_t(gray.width) - 1;
  const int32_t last_y = int32_t(gray.height) - 1;
  const uint8_t* src = gray.data;
  const size_t stride = gray.stride;
  // One source sample, any position: the reference path for every pixel.
  const auto sample = [&](float sx, float sy) -> int {
    if (sx < -0.5f || sy < -0.5f || sx > lim_x || sy > lim_y) return -1;
    const int32_t x0 = floor_index(sx);
    const int32_t y0 = floor_index(sy);
    const float fx = sx - float(x0);
    const float fy = sy - float(y0);
    float p00, p10, p01, p11;
    if (x0 >= 0 && y0 >= 0 && x0 < last_x && y0 < last_y) {
      const uint8_t* q = src + size_t(y0) * stride + size_t(x0);
      p00 = q[0], p10 = q[1], p01 = q[stride], p11 = q[stride + 1];
    } else {  // the half-pixel margin repeats the edge pixels
      const int32_t xa = std::clamp(x0, 0, last_x);
      const int32_t xb = std::clamp(x0 + 1, 0, last_x);
      const uint8_t* r0 = gray.row(uint32_t(std::clamp(y0, 0, last_y)));
      const uint8_t* r1 = gray.row(uint32_t(std::clamp(y0 + 1, 0, last_y)));
      p00 = r0[xa], p10 = r0[xb], p01 = r1[xa], p11 = r1[xb];
    }
    const float v = fy * (p11 * fx + p01 * (1.0f - fx)) + (1.0f - fy) * (p10 * fx + p00 * (1.0f - fx));
    return round_to_byte(v);
  };

  // Four pixels at a time where all four read inside the source; the lanes
  // do the scalar path's f32 operations in the same order, so the results
  // are the same bytes.
  const __m128 v_e = _mm_set1_ps(inv.e), v_f = _mm_set1_ps(inv.f), half = _mm_set1_ps(0.5f);
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), v255 = _mm_set1_ps(255.0f);
  const __m128 end_x = _mm_set1_ps(float(last_x)), end_y = _mm_set1_ps(float(last_y));
  for (uint32_t j = 0; j < out_h; ++j) {
    const float cy = inv.c * (float(j) + 0.5f);
    const float dy = inv.d * (float(j) + 0.5f);
    const __m128 v_cy = _mm_set1_ps(cy), v_dy = _mm_set1_ps(dy);
    uint8_t* dst = out.image.pixels.data() + size_t(j) * out_w;
    uint32_t i = 0;
    for (; i + 4 <= out_w; i += 4) {
      const __m128 sx = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(&ax[i]), v_cy), v_e), half);
      const __m128 sy = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(&bx[i]), v_dy), v_f), half);
      // 0 <= s < last: floor is truncation and both neighbours exist.
      const __m128 inside = _mm_and_ps(
          _mm_and_ps(_mm_cmpge_ps(sx, zero), _mm_cmplt_ps(sx, end_x)),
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
        const uint8_t* q = src + size_t(yi[l]) * stride + size_t(xi[l]);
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
    for (; i < out_w; ++i) {
      const int v = sample(ax[i] + cy + inv.e - 0.5f, bx[i] + dy + inv.f - 0.5f);
      if (v >= 0) dst[i] = uint8_t(v);
    }
  }
  return out;
}

}  // namespace core
