/*
 * Samples a 4-D float image at the points of a normalised [-1, 1] grid with nearest, bilinear or
 * bicubic interpolation. Border, reflection or zero padding applies outside the image. Per image
 * axis, Axis maps grid values to pixel coordinates, pads out-of-range points and resolves each
 * integer tap to a pixel or to a zero. Work is split over output rows (N * H_out). For each row,
 * every output column's taps and weights are computed once and then reused for all C channels.
 */
#include "mdlx/ops/grid_sample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

// x mirrored at lo and hi until it lies between them.
float reflect(float x, float lo, float hi) {
  // Example: lo 0, hi 3 and x -4 give dx 4, n 1 and r 1. n is odd, so v becomes hi - r = 2:
  // mirrored at 0 to 4, then at 3 to 2.
  const double range = static_cast<double>(hi) - lo;
  // A zero range, as with one pixel and align_corners, leaves only lo.
  if (range <= 0) return lo;
  double v = x;
  if (v < lo || v > hi) {
    const double dx = v < lo ? lo - v : v - hi;
    const double n = std::floor(dx / range);
    // The clamp keeps floating rounding from pushing r outside [0, range].
    const double r = std::clamp(dx - n * range, 0.0, range);
    const bool even = std::fmod(n, 2.0) == 0.0;
    v = (v < lo) == even ? lo + r : hi - r;
  }
  return static_cast<float>(v);
}

// Where the points of one axis fall and which pixels a tap reads.
struct Axis {
  std::int64_t size;
  float lo, hi;  // the coordinates of the image's edges
  bool align_corners;
  GridSamplePadding padding;
  bool clamp_points;  // bicubic taps reach past a border on their own

  // With align_corners, -1 and 1 map to the centres of the first and last pixels; otherwise they
  // map to the outer pixel edges. For size 4, g 0 gives 1.5 either way, and g -1 gives 0 or -0.5.
  float source(float g) const {
    return align_corners ? (g + 1.0f) / 2.0f * static_cast<float>(size - 1)
                         : ((g + 1.0f) * static_cast<float>(size) - 1.0f) / 2.0f;
  }
  // A point outside the edges moves to the border or is mirrored inward
  // before its taps are found.
  float pad(float x) const {
    if (x >= lo && x <= hi) return x;
    if (padding == GridSamplePadding::Border) {
      // Bicubic points stay put; beyond 3 pixels out every tap reads the
      // border alike, so the bound only keeps the arithmetic in range.
      return clamp_points ? std::clamp(x, 0.0f, static_cast<float>(size - 1))
                          : std::clamp(x, -4.0f, static_cast<float>(size) + 3.0f);
    }
    // Zeros padding leaves the point alone; taps past the edge become zeros in pixel().
    if (padding == GridSamplePadding::Reflection) return reflect(x, lo, hi);
    return x;
  }
  // The pixel a tap at integer position i reads, or -1 for a zero.
  std::int64_t pixel(std::int64_t i) const {
    // Reflection mirrors the integer tap inside [lo, hi], truncates it and clamps it into the
    // image. With lo 0 and hi 3, tap -2 reads pixel 2.
    if (i >= 0 && i < size) return i;
    switch (padding) {
      case GridSamplePadding::Zeros: return -1;
      case GridSamplePadding::Border: return std::clamp<std::int64_t>(i, 0, size - 1);
      case GridSamplePadding::Reflection:
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(reflect(static_cast<float>(i), lo, hi)), 0,
                                        size - 1);
    }
    return -1;
  }
};

// Fills the cubic convolution weights with A = -0.75 for the four taps at distances 1 + t, t, 1 -
// t and 2 - t, where t is in [0, 1). For t 0 the weights are 0, 1, 0, 0.
void cubic_coeffs(float t, float c[4]) {
  constexpr float A = -0.75f;
  const float x = std::fabs(t);
  c[0] = ((A * (x + 1) - 5 * A) * (x + 1) + 8 * A) * (x + 1) - 4 * A;
  c[1] = ((A + 2) * x - (A + 3)) * x * x + 1;
  c[2] = ((A + 2) * (1 - x) - (A + 3)) * (1 - x) * (1 - x) + 1;
  c[3] = ((A * (2 - x) - 5 * A) * (2 - x) + 8 * A) * (2 - x) - 4 * A;
}

struct Tap {
  std::int64_t index;  // into one image plane, or -1
  float weight;
};

}  // namespace

RunResult<OpOutputs> GridSample::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x0 = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* g0 = SUPPORT_TRY(inputs.tensor(1));
  if (x0->dtype() != DataType::Float || g0->dtype() != DataType::Float)
    return support::err(RunError::wrong_type("X and grid must be float tensors, got " + x0->describe() +
                                             " and " + g0->describe()));
  if (x0->rank() != 4)
    return support::err(RunError::unsupported("only 4-D X [N, C, H, W] is taken, got " + x0->describe()));
  if (g0->rank() != 4 || g0->dim(3) != 2 || g0->dim(0) != x0->dim(0))
    return support::err(RunError::invalid("grid must be [N, H_out, W_out, 2] with the N of X " +
                                          x0->describe() + ", got " + g0->describe()));
  // Contiguous copies let pixels and grid pairs be addressed by flat offsets.
  const Tensor x = x0->contiguous();
  const Tensor grid = g0->contiguous();
  const std::int64_t N = x.dim(0), C = x.dim(1), H = x.dim(2), W = x.dim(3);
  const std::int64_t Ho = grid.dim(1), Wo = grid.dim(2);
  OpOutputs out;
  // With no pixels to read, the output is all zeros of shape [N, C, H_out, W_out].
  if (H == 0 || W == 0) {
    out.emplace_back(SUPPORT_TRY(Tensor::zeros(DataType::Float, {N, C, Ho, Wo})));
    return out;
  }
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, {N, C, Ho, Wo}));
  if (y.numel() == 0) {
    out.emplace_back(std::move(y));
    return out;
  }
  const bool ac = p_.align_corners;
  // Only bicubic keeps border points unclamped, since its taps already reach past the border.
  const bool clamp_points = p_.mode != GridSampleMode::Bicubic;
  // lo and hi are the edge coordinates: pixel centres with align_corners, outer edges (-0.5 and
  // size - 0.5) without.
  const Axis ax{W,  ac ? 0.0f : -0.5f, ac ? static_cast<float>(W - 1) : static_cast<float>(W) - 0.5f,
                ac, p_.padding_mode,   clamp_points};
  const Axis ay{H,  ac ? 0.0f : -0.5f, ac ? static_cast<float>(H - 1) : static_cast<float>(H) - 0.5f,
                ac, p_.padding_mode,   clamp_points};
  // One tap for nearest, a 2 x 2 neighbourhood for bilinear and 4 x 4 for bicubic.
  const std::size_t K = p_.mode == GridSampleMode::Nearest ? 1 : p_.mode == GridSampleMode::Bilinear ? 4 : 16;
  const float* xp = x.data<float>();
  const float* gp = grid.data<float>();
  float* yp = y.mutable_data<float>();
  const std::size_t plane = static_cast<std::size_t>(H * W);
  const std::size_t rows = static_cast<std::size_t>(N * Ho);
  // The grain aims at about 4096 output values per chunk, with one row writing W_out * C values.
  const std::size_t grain =
      std::max<std::size_t>(1, 4096 / static_cast<std::size_t>(std::max<std::int64_t>(Wo * C, 1)));
  pool::parallel_for(0, rows, grain, [&](std::size_t r0, std::size_t r1) {
    // The tap buffer is local to each chunk, so chunks share no mutable state.
    std::vector<Tap> taps(static_cast<std::size_t>(Wo) * K);
    for (std::size_t row = r0; row < r1; ++row) {
      // Row r is output row oy of image n: with H_out 5, row 7 is n 1, oy 2.
      const std::int64_t n = static_cast<std::int64_t>(row) / Ho, oy = static_cast<std::int64_t>(row) % Ho;
      const float* g = gp + (static_cast<std::size_t>(row) * static_cast<std::size_t>(Wo)) * 2;
      for (std::int64_t ox = 0; ox < Wo; ++ox) {
        Tap* t = taps.data() + static_cast<std::size_t>(ox) * K;
        const float sx = ax.pad(ax.source(g[2 * ox])), sy = ay.pad(ay.source(g[2 * ox + 1]));
        // NaN reads as NaN; a point far beyond a zero border reads zeros
        // (and keeps the integer conversions below in range).
        const bool nan = std::isnan(sx) || std::isnan(sy);
        // The bound [-4, size + 3] is the one the border clamp uses; past it even a bicubic tap
        // cannot reach a pixel.
        const bool far = p_.padding_mode == GridSamplePadding::Zeros &&
                         !(sx > -4.0f && sx < static_cast<float>(W) + 3.0f && sy > -4.0f &&
                           sy < static_cast<float>(H) + 3.0f);
        if (nan || far) {
          for (std::size_t k = 0; k < K; ++k)
            t[k] = {-1, nan ? std::numeric_limits<float>::quiet_NaN() : 0.0f};
          continue;
        }
        const auto at = [&](std::int64_t iy, std::int64_t ix) {
          const std::int64_t py = ay.pixel(iy), px = ax.pixel(ix);
          return py < 0 || px < 0 ? std::int64_t{-1} : py * W + px;
        };
        if (p_.mode == GridSampleMode::Nearest) {
          // nearbyint rounds halves to even under the default rounding mode, so 2.5 picks pixel 2.
          t[0] = {at(static_cast<std::int64_t>(std::nearbyint(sy)),
                     static_cast<std::int64_t>(std::nearbyint(sx))),
                  1.0f};
        } else if (p_.mode == GridSampleMode::Bilinear) {
          const float fx = std::floor(sx), fy = std::floor(sy);
          const auto x1 = static_cast<std::int64_t>(fx), y1 = static_cast<std::int64_t>(fy);
          // sx 1.25 gives x1 1 with weights 0.75 for column 1 and 0.25 for column 2.
          const float dx1 = sx - fx, dx2 = fx + 1.0f - sx, dy1 = sy - fy, dy2 = fy + 1.0f - sy;
          t[0] = {at(y1, x1), dy2 * dx2};
          t[1] = {at(y1, x1 + 1), dy2 * dx1};
          t[2] = {at(y1 + 1, x1), dy1 * dx2};
          t[3] = {at(y1 + 1, x1 + 1), dy1 * dx1};
        } else {
          const float fx = std::floor(sx), fy = std::floor(sy);
          // The four taps per axis are floor - 1 through floor + 2.
          const auto x1 = static_cast<std::int64_t>(fx) - 1, y1 = static_cast<std::int64_t>(fy) - 1;
          float cx[4], cy[4];
          cubic_coeffs(sx - fx, cx);
          cubic_coeffs(sy - fy, cy);
          for (std::int64_t i = 0; i < 4; ++i)
            for (std::int64_t j = 0; j < 4; ++j) t[i * 4 + j] = {at(y1 + i, x1 + j), cy[i] * cx[j]};
        }
      }
      for (std::int64_t c = 0; c < C; ++c) {
        const float* src = xp + static_cast<std::size_t>(n * C + c) * plane;
        float* dst = yp + (static_cast<std::size_t>(n * C + c) * static_cast<std::size_t>(Ho) +
                           static_cast<std::size_t>(oy)) *
                              static_cast<std::size_t>(Wo);
        for (std::int64_t ox = 0; ox < Wo; ++ox) {
          const Tap* t = taps.data() + static_cast<std::size_t>(ox) * K;
          float acc = 0.0f;
          // A tap index of -1 adds zero but still multiplies its weight, so NaN propagates.
          for (std::size_t k = 0; k < K; ++k) acc += t[k].weight * (t[k].index >= 0 ? src[t[k].index] : 0.0f);
          dst[ox] = acc;
        }
      }
    }
  });
  out.emplace_back(std::move(y));
  return out;
}

}  // namespace mdlx::ops
