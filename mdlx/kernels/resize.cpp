/*
 * Resamples and constant-pads NCHW float planes. Both resizes validate with check_scales, then
 * build per-axis tap tables once from source_coordinate (index pairs and a weight for bilinear,
 * one index for nearest), and every output row reads those tables. over_rows flattens planes times
 * output rows into one range for the pool, so a few large planes still split across workers, and
 * passes the body a plane and row. pad_constant uses the same row split, filling rows outside the
 * input and copying a clamped column span for the rest.
 */
#include "mdlx/kernels/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mdlx/kernels/gemm_driver.h"
#include "mdlx/pool.h"

namespace mdlx::kernels {

using detail::precondition_failed;

namespace {

// Maps output index o to a real input coordinate that may fall outside [0, in-1]; callers clamp.
// Example: HalfPixel with scale 2 maps o 0 to -0.25 and o 1 to 0.25; AlignCorners ignores scale,
// so in 4, out 7 maps o 1 to 0.5.
double source_coordinate(std::size_t o, std::size_t in, std::size_t out, float scale, CoordinateMode mode) {
  double x = static_cast<double>(o);
  switch (mode) {
    case CoordinateMode::HalfPixel: return (x + 0.5) / scale - 0.5;
    // A one-wide output samples coordinate 0 instead of the half-pixel centre.
    case CoordinateMode::PytorchHalfPixel: return out > 1 ? (x + 0.5) / scale - 0.5 : 0.0;
    case CoordinateMode::Asymmetric: return x / scale;
    case CoordinateMode::AlignCorners:
      return out > 1 ? x * static_cast<double>(in - 1) / static_cast<double>(out - 1) : 0.0;
    case CoordinateMode::TfHalfPixelForNn:
    case CoordinateMode::TfCropAndResize: break;  // refused by check_scales
  }
  // The tf_ modes fall through to the identity here; the public kernels refuse them in
  // check_scales first.
  return x;
}

struct LinearTap {
  std::size_t i0, i1;
  float w1;  // weight of i1; i0 gets 1 - w1
};

// Clamping first keeps i0 and i1 inside the input, and the truncating cast acts as a floor because
// s is not negative. Example: s 2.3 with in 4 gives i0 2, i1 3, w1 0.3; s clamped to 3 gives i0 =
// i1 = 3, w1 0. Needs in > 0, or in - 1 wraps.
std::vector<LinearTap> linear_taps(std::size_t in, std::size_t out, float scale, CoordinateMode mode) {
  std::vector<LinearTap> t(out);
  for (std::size_t o = 0; o < out; ++o) {
    double s = std::clamp(source_coordinate(o, in, out, scale, mode), 0.0, static_cast<double>(in - 1));
    std::size_t i0 = static_cast<std::size_t>(s);
    std::size_t i1 = std::min(i0 + 1, in - 1);
    t[o] = {i0, i1, static_cast<float>(s - static_cast<double>(i0))};
  }
  return t;
}

// The two round modes break halves differently: s 1.5 becomes ceil(1.0) = 1 under RoundPreferFloor
// and floor(2.0) = 2 under RoundPreferCeil. Rounding comes before clamping, so a HalfPixel
// coordinate of -0.25 ends at 0 and one past the end at in - 1.
std::vector<std::size_t> nearest_taps(std::size_t in, std::size_t out, float scale, CoordinateMode mode,
                                      NearestMode rounding) {
  std::vector<std::size_t> t(out);
  for (std::size_t o = 0; o < out; ++o) {
    double s = source_coordinate(o, in, out, scale, mode);
    double r = 0;
    switch (rounding) {
      case NearestMode::RoundPreferFloor: r = std::ceil(s - 0.5); break;
      case NearestMode::RoundPreferCeil: r = std::floor(s + 0.5); break;
      case NearestMode::Floor: r = std::floor(s); break;
      case NearestMode::Ceil: r = std::ceil(s); break;
    }
    r = std::clamp(r, 0.0, static_cast<double>(in - 1));
    t[o] = static_cast<std::size_t>(r);
  }
  return t;
}

// Runs before the tap tables, whose in - 1 would wrap on an empty input; AlignCorners skips the
// scale test because its coordinate never uses the scale.
void check_scales(std::size_t in_h, std::size_t in_w, float sh, float sw, CoordinateMode mode) {
  if (in_h == 0 || in_w == 0) precondition_failed("resize: empty input");
  if (mode == CoordinateMode::TfHalfPixelForNn || mode == CoordinateMode::TfCropAndResize)
    precondition_failed("resize: a tf_ coordinate mode");
  if (mode != CoordinateMode::AlignCorners && !(sh > 0.0f && sw > 0.0f))
    precondition_failed("resize: scales must be positive");
}

// Rows of all planes as one range, so that few large planes still spread.
template <class Body>
void over_rows(std::size_t planes, std::size_t rows, std::size_t row_len, Body&& body) {
  // About 8192 output values per chunk: rows of 1024 give 8 rows, rows over 8192 give 1.
  std::size_t grain = std::max<std::size_t>(1, 8192 / std::max<std::size_t>(row_len, 1));
  pool::parallel_for(0, planes * rows, grain, [&](std::size_t b, std::size_t e) {
    // rows is never 0 here: every caller returns before this when its output height is zero.
    for (std::size_t r = b; r < e; ++r) body(r / rows, r % rows);
  });
}

}  // namespace

void resize_linear(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, float* y,
                   std::size_t out_h, std::size_t out_w, float scale_h, float scale_w, CoordinateMode mode) {
  // An empty output returns before check_scales, so an empty input is accepted in that case.
  if (planes == 0 || out_h == 0 || out_w == 0) return;
  check_scales(in_h, in_w, scale_h, scale_w, mode);
  auto rows = linear_taps(in_h, out_h, scale_h, mode);
  auto cols = linear_taps(in_w, out_w, scale_w, mode);
  over_rows(planes, out_h, out_w, [&](std::size_t p, std::size_t oh) {
    const LinearTap& r = rows[oh];
    const float* r0 = x + (p * in_h + r.i0) * in_w;
    const float* r1 = x + (p * in_h + r.i1) * in_w;
    float* yr = y + (p * out_h + oh) * out_w;
    float wr = r.w1;
    for (std::size_t ow = 0; ow < out_w; ++ow) {
      const LinearTap& c = cols[ow];
      // Each term is a + w*(b - a), which gives a exactly when the weight is 0, as on a clamped
      // edge tap.
      float top = r0[c.i0] + c.w1 * (r0[c.i1] - r0[c.i0]);
      float bottom = r1[c.i0] + c.w1 * (r1[c.i1] - r1[c.i0]);
      yr[ow] = top + wr * (bottom - top);
    }
  });
}

void resize_nearest(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, float* y,
                    std::size_t out_h, std::size_t out_w, float scale_h, float scale_w, CoordinateMode mode,
                    NearestMode rounding) {
  if (planes == 0 || out_h == 0 || out_w == 0) return;
  check_scales(in_h, in_w, scale_h, scale_w, mode);
  auto rows = nearest_taps(in_h, out_h, scale_h, mode, rounding);
  auto cols = nearest_taps(in_w, out_w, scale_w, mode, rounding);
  over_rows(planes, out_h, out_w, [&](std::size_t p, std::size_t oh) {
    const float* src = x + (p * in_h + rows[oh]) * in_w;
    float* yr = y + (p * out_h + oh) * out_w;
    for (std::size_t ow = 0; ow < out_w; ++ow) yr[ow] = src[cols[ow]];
  });
}

void pad_constant(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, float* y, long top,
                  long left, long bottom, long right, float value) {
  // Negative amounts crop. Example: in_w 5, left -2, right 1 gives ow_n 4.
  long oh_n = static_cast<long>(in_h) + top + bottom, ow_n = static_cast<long>(in_w) + left + right;
  if (oh_n < 0 || ow_n < 0) precondition_failed("pad_constant: negative output size");
  // A zero-sized output is valid and writes nothing.
  if (planes == 0 || oh_n == 0 || ow_n == 0) return;
  std::size_t out_h = static_cast<std::size_t>(oh_n), out_w = static_cast<std::size_t>(ow_n);
  // Output columns [c0, c1) copy input columns from c0 - left.
  long c0 = std::clamp<long>(left, 0, ow_n);
  // c0 lifts a negative left to 0 and c1 stays within [c0, ow_n]. Continuing the example, c0 0 and
  // c1 3: output columns 0 to 2 copy input columns 2 to 4 and column 3 gets value.
  long c1 = std::clamp<long>(left + static_cast<long>(in_w), c0, ow_n);
  over_rows(planes, out_h, out_w, [&](std::size_t p, std::size_t oh) {
    float* yr = y + (p * out_h + oh) * out_w;
    long ih = static_cast<long>(oh) - top;
    // Output rows with no input row, from padding or from cropping, are filled whole with value.
    if (ih < 0 || ih >= static_cast<long>(in_h)) {
      std::fill(yr, yr + out_w, value);
      return;
    }
    const float* src = x + (p * in_h + static_cast<std::size_t>(ih)) * in_w;
    std::fill(yr, yr + c0, value);
    std::copy(src + (c0 - left), src + (c1 - left), yr + c0);
    std::fill(yr + c1, yr + out_w, value);
  });
}

}  // namespace mdlx::kernels
