/*
 * Finds how far a grey page's text lines slope and rotates pages about their centre. estimate_skew
 * reduces or copies the page, thresholds it with otsu_threshold and binarize, and lists the ink
 * once with InkPixels::from_mask. It then scores every coarse angle and then every fine angle with
 * projection_score, keeping the highest. rotate_gray is separate from the search; preprocessing
 * calls it with the negated estimate.
 */
#include "core/preprocess/deskew.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "imageproc/geometry.h"
#include "imageproc/resize.h"
#include "imageproc/rotate.h"

namespace core {
namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr uint32_t kSkewWidth = 600;
constexpr size_t kMinInk = 32;

// Round half away from zero, without a libm call per pixel. Below 2^23 the
// fraction v − trunc(v) is exact, so this equals std::round there.
float round_half_away(float v) {
  // At or beyond 2^23 every float is already whole and the int32 cast could be out of range, so
  // std::round takes these values, NaN and infinities.
  if (!(std::fabs(v) < 8388608.0f)) return std::round(v);
  const float r = float(int32_t(v));
  const float frac = v - r;
  // For v = −2.5, r = −2 and frac = −0.5, so the result is −3; for 2.5 it is 3.
  if (frac >= 0.5f) return r + 1.0f;
  if (frac <= -0.5f) return r - 1.0f;
  return r;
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
    // Splits that leave either class empty are skipped. If every pixel has one value, no split
    // remains and 128 is returned.
    if (n_b == 0 || n_f == 0) continue;
    const double diff = s_b / double(n_b) - (sum - s_b) / double(n_f);
    // n_b·n_f·(mean_b − mean_f)² is the between-class variance times total², so its maximum is
    // Otsu's choice.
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
  // k bounds the shift x·tan θ. At width 600 and 8°, tan ≈ 0.1405 and k = ceil(84.3) = 85, so
  // there are height + 172 counters.
  const int64_t k = imageproc::saturating_ceil_i32(std::fabs(t) * float(ink.width));
  const int64_t n = int64_t(ink.height) + 2 * k + 2;
  if (n <= 0) return 0.0f;
  std::vector<uint32_t> counters(static_cast<size_t>(n), 0);
  const float* xs = ink.xs.data();
  const float* ys = ink.ys.data();
  const size_t count = ink.size();
  for (size_t i = 0; i < count; ++i) {
    const float shifted = ys[i] - xs[i] * t;
    const int64_t r = int64_t(imageproc::saturating_trunc_i32(round_half_away(shifted))) + k + 1;
    // The k + 1 offset puts the lowest sheared row, near −k, at a non-negative index. The bound
    // check drops whatever rounding or saturation puts outside.
    if (r >= 0 && r < n) ++counters[static_cast<size_t>(r)];
  }
  float score = 0.0f;
  for (uint32_t c : counters) {
    const float f = float(c);
    score += f * f;
  }
  return score;
}

float projection_score(std::span<const uint8_t> mask, uint32_t width, uint32_t height, float angle_deg) {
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
  // The step accumulates in float, so the last angle may land just past end and be dropped.
  for (float a = coarse_best - 0.5f; a <= end; a += 0.05f) angles.push_back(a);
  return angles;
}

float estimate_skew(const imageproc::ImageView8& gray) {
  imageproc::Image8 work;
  if (gray.width > kSkewWidth) {
    // The height keeps the aspect ratio: 2400 × 3300 becomes 600 × 825, and it is never less than
    // one row.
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
      // Copied row by row so work.pixels holds unpadded rows of width × height, as from_mask
      // expects.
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
  // best_score carries over from the coarse search, so a fine angle must strictly beat the coarse
  // winner to replace it.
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
  // Maps (x, y) to (c·x − s·y, s·x + c·y); with y growing downwards, positive angles turn
  // clockwise.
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
    // The 0.001 slack keeps float noise from adding a row or column: an extent of 100.0004 gives
    // 100, not 101.
    const float v = std::ceil(extent - 0.001f);
    return v >= 1.0f ? static_cast<uint32_t>(v) : 1u;
  };
  const uint32_t out_w = side(max_x - min_x);
  const uint32_t out_h = side(max_y - min_y);

  Affine forward = rot;
  // Translating by −min moves the rotated bounding box's top-left corner to the canvas origin.
  forward.e = rot.apply_x(-hw, -hh) - min_x;
  forward.f = rot.apply_y(-hw, -hh) - min_y;
  const Affine inv = forward.inverse().value_or(Affine::identity());

  Rotated out;
  out.transform = forward;
  // rotate_bilinear receives the canvas-to-source map, which is the inverse of forward; 255 is the
  // fill where no source pixel reaches.
  out.image = imageproc::rotate_bilinear(gray, out_w, out_h, {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f}, 255);
  return out;
}

}  // namespace core
