/*
 * Pools NCHW float planes: max and average windows with padding, and whole-plane mean and max,
 * each splitting planes over the pool through over_planes. window() turns an output index into the
 * range of taps that land inside the input, and the max and average loops walk only those taps, so
 * no padded position of the input is read. Max pooling takes an AVX2 row-buffer route when columns
 * have stride 1 and no dilation, and a per-tap loop otherwise. Average sums in double and divides
 * by either the clipped padded window or the covered element count; global mean uses eight double
 * partial sums that the portable and AVX2 paths add in the same order.
 */
#include "mdlx/kernels/pool2d.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "mdlx/kernels/gemm_driver.h"
#include "mdlx/kernels/simd_avx2.h"
#include "mdlx/pool.h"

namespace mdlx::kernels {

using detail::precondition_failed;

namespace {

// The starting value of every max: a window with no input tap, and each padded row-buffer cell,
// keeps it.
constexpr float kLowest = std::numeric_limits<float>::lowest();

// Rejects a zero in any of the six sizes before any index is computed; window() divides by the
// dilation.
void check(const Pool2dParams& p) {
  if (p.kernel_h == 0 || p.kernel_w == 0 || p.stride_h == 0 || p.stride_w == 0 || p.dilation_h == 0 ||
      p.dilation_w == 0)
    precondition_failed("pool2d: zero kernel, stride or dilation");
}

// Input rows (or columns) [lo, hi) of window o, and its taps' first index.
struct Span {
  // Unclamped input index of tap 0, first = o*stride - pad, so tap i sits at first + i*dilation.
  long first;          // position of tap 0 (may be negative)
  // Taps [t0, t1) are exactly those landing in [0, in); t0 == t1 when none do.
  std::size_t t0, t1;  // taps inside the input
};

// Gets t0 as the first tap at or past index 0 and t1 as one past the last tap below in, each by a
// division by the dilation rounded up, then caps t1 at the kernel. Example: o 0, stride 1, pad 1,
// kernel 3, dilation 1, in 4 gives first -1, t0 1, t1 3, so taps 1 and 2 read rows 0 and 1.
Span window(std::size_t o, std::size_t stride, std::size_t pad, std::size_t kernel, std::size_t dil,
            std::size_t in) {
  long first = static_cast<long>(o * stride) - static_cast<long>(pad);
  long d = static_cast<long>(dil);
  long t0 = first >= 0 ? 0 : (-first + d - 1) / d;
  long t1 = static_cast<long>(in) - first <= 0 ? 0 : (static_cast<long>(in) - first + d - 1) / d;
  t1 = std::min<long>(t1, static_cast<long>(kernel));
  // A window lying wholly in the leading padding gives t0 above the capped t1; equalising them
  // makes the tap loops run zero times and keeps t1 - t0 from wrapping in average pooling.
  if (t0 > t1) t0 = t1;
  return {first, static_cast<std::size_t>(t0), static_cast<std::size_t>(t1)};
}

// Per-tap max for any stride and dilation: each output cell scans only its in-range taps from
// kLowest, so a window of pure padding yields the lowest float.
void max_plane_generic(const float* x, std::size_t in_h, std::size_t in_w, const Pool2dParams& p,
                       std::size_t out_h, std::size_t out_w, float* y) {
  for (std::size_t oh = 0; oh < out_h; ++oh) {
    // The row span depends only on oh, so it is computed once per output row.
    Span sh = window(oh, p.stride_h, p.pad_top, p.kernel_h, p.dilation_h, in_h);
    for (std::size_t ow = 0; ow < out_w; ++ow) {
      Span sw = window(ow, p.stride_w, p.pad_left, p.kernel_w, p.dilation_w, in_w);
      float m = kLowest;
      for (std::size_t i = sh.t0; i < sh.t1; ++i) {
        const float* row =
            x + static_cast<std::size_t>(sh.first + static_cast<long>(i * p.dilation_h)) * in_w;
        for (std::size_t j = sw.t0; j < sw.t1; ++j)
          m = std::max(m, row[sw.first + static_cast<long>(j * p.dilation_w)]);
      }
      y[oh * out_w + ow] = m;
    }
  }
}

// Stride-1 undilated columns: a row of the padded plane (lowest float as
// padding) is reduced with unaligned vector loads.
MDLX_AVX2 void max_plane_avx2(const float* x, std::size_t in_h, std::size_t in_w, const Pool2dParams& p,
                              std::size_t out_h, std::size_t out_w, float* y, float* rowbuf,
                              std::size_t width) {
  for (std::size_t oh = 0; oh < out_h; ++oh) {
    Span sh = window(oh, p.stride_h, p.pad_top, p.kernel_h, p.dilation_h, in_h);
    float* yr = y + oh * out_w;
    // rowbuf = column-wise max of the window's rows, padded.
    std::fill(rowbuf, rowbuf + width, kLowest);
    // Each in-window input row is folded into the buffer at offset pad_left, so buffer column k
    // stands for input column k - pad_left.
    for (std::size_t i = sh.t0; i < sh.t1; ++i) {
      const float* row = x + static_cast<std::size_t>(sh.first + static_cast<long>(i * p.dilation_h)) * in_w;
      float* dst = rowbuf + p.pad_left;
      // Input columns past the buffer's end belong to no output window and are not read; the
      // caller's pad_left < width test keeps this subtraction from wrapping.
      std::size_t n = std::min(in_w, width - p.pad_left);
      std::size_t j = 0;
      for (; j + 8 <= n; j += 8)
        _mm256_storeu_ps(dst + j, _mm256_max_ps(_mm256_loadu_ps(dst + j), _mm256_loadu_ps(row + j)));
      for (; j < n; ++j) dst[j] = std::max(dst[j], row[j]);
    }
    std::size_t ow = 0;
    // With stride 1, output column ow covers buffer columns [ow, ow + kernel_w), so eight adjacent
    // outputs are the max of kernel_w shifted unaligned loads. Example: kernel_w 3 gives yr[ow] =
    // max(rowbuf[ow], rowbuf[ow+1], rowbuf[ow+2]).
    for (; ow + 8 <= out_w; ow += 8) {
      __m256 m = _mm256_loadu_ps(rowbuf + ow);
      for (std::size_t j = 1; j < p.kernel_w; ++j) m = _mm256_max_ps(m, _mm256_loadu_ps(rowbuf + ow + j));
      _mm256_storeu_ps(yr + ow, m);
    }
    // The last out_w % 8 outputs, same reduction one at a time.
    for (; ow < out_w; ++ow) {
      float m = rowbuf[ow];
      for (std::size_t j = 1; j < p.kernel_w; ++j) m = std::max(m, rowbuf[ow + j]);
      yr[ow] = m;
    }
  }
}

// Gives pool::parallel_for chunks of whole planes, about 16384 values each: planes of 1024 values
// give a grain of 16, planes over 16384 a grain of 1, and an empty plane counts as size 1.
template <class Body>
void over_planes(std::size_t planes, std::size_t plane_size, Body&& body) {
  std::size_t grain = std::max<std::size_t>(1, 16384 / std::max<std::size_t>(plane_size, 1));
  pool::parallel_for(0, planes, grain, body);
}

}  // namespace

void max_pool2d(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w, const Pool2dParams& p,
                std::size_t out_h, std::size_t out_w, float* y, Isa isa) {
  check(p);
  if (out_h == 0 || out_w == 0) return;
  // The row buffer maps output column ow straight to buffer column ow, which holds only with unit
  // stride and no dilation along the width; rows keep their own stride and dilation.
  bool fast = usable(isa) == Isa::Avx2 && p.stride_w == 1 && p.dilation_w == 1;
  // Padded row: every column a window of the output may read.
  std::size_t width = out_w + p.kernel_w - 1 + 8;
  // Each chunk allocates its own buffer, so concurrent chunks never share one; it stays empty on
  // the generic path.
  over_planes(planes, out_h * out_w, [&](std::size_t b, std::size_t e) {
    std::vector<float> rowbuf(fast ? width : 0);
    for (std::size_t i = b; i < e; ++i) {
      const float* xp = x + i * in_h * in_w;
      float* yp = y + i * out_h * out_w;
      // A pad_left of width or more would make width - pad_left wrap, so such planes take the
      // generic path.
      if (fast && p.pad_left < width)
        max_plane_avx2(xp, in_h, in_w, p, out_h, out_w, yp, rowbuf.data(), width);
      else
        max_plane_generic(xp, in_h, in_w, p, out_h, out_w, yp);
    }
  });
}

void average_pool2d(const float* x, std::size_t planes, std::size_t in_h, std::size_t in_w,
                    const Pool2dParams& p, std::size_t out_h, std::size_t out_w, float* y) {
  check(p);
  if (out_h == 0 || out_w == 0) return;
  // Far edges of the padded input; the near edges are -pad_top and -pad_left.
  long padded_h = static_cast<long>(in_h + p.pad_bottom), padded_w = static_cast<long>(in_w + p.pad_right);
  over_planes(planes, out_h * out_w, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* xp = x + i * in_h * in_w;
      float* yp = y + i * out_h * out_w;
      for (std::size_t oh = 0; oh < out_h; ++oh) {
        Span sh = window(oh, p.stride_h, p.pad_top, p.kernel_h, 1, in_h);
        // Window rows clipped to the padded extent, for count_include_pad.
        long h_end = std::min<long>(sh.first + static_cast<long>(p.kernel_h), padded_h);
        // first is never below -pad_top, so this counts rows from first to the clipped end.
        // Example: in_h 4, pads 1 and 1, kernel 3, stride 2, oh 2 gives first 3, h_end 5, h_count
        // 2.
        long h_count = h_end - std::max<long>(sh.first, -static_cast<long>(p.pad_top));
        for (std::size_t ow = 0; ow < out_w; ++ow) {
          Span sw = window(ow, p.stride_w, p.pad_left, p.kernel_w, 1, in_w);
          double sum = 0;
          for (std::size_t r = sh.t0; r < sh.t1; ++r) {
            const float* row = xp + static_cast<std::size_t>(sh.first + static_cast<long>(r)) * in_w;
            for (std::size_t c = sw.t0; c < sw.t1; ++c) sum += row[sw.first + static_cast<long>(c)];
          }
          long count;
          if (p.count_include_pad) {
            long w_end = std::min<long>(sw.first + static_cast<long>(p.kernel_w), padded_w);
            long w_count = w_end - std::max<long>(sw.first, -static_cast<long>(p.pad_left));
            // A window starting at or past the padded edge gives a count of zero or less; clamping
            // makes the product 0, and the cell becomes 0.
            count = std::max<long>(h_count, 0) * std::max<long>(w_count, 0);
          } else {
            // Only taps inside the input count here, so a window of pure padding gives 0.
            count = static_cast<long>((sh.t1 - sh.t0) * (sw.t1 - sw.t0));
          }
          yp[oh * out_w + ow] = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
        }
      }
    }
  });
}

namespace {

// The plane's sum as eight double partial sums over every eighth value,
// added in order, then the tail.
double plane_sum_portable(const float* xp, std::size_t size) {
  // Part l collects values l, l+8, l+16 and so on; the size % 8 tail is added after the eight
  // parts.
  double part[8] = {};
  std::size_t j = 0;
  for (; j + 8 <= size; j += 8)
    for (std::size_t l = 0; l < 8; ++l) part[l] += xp[j + l];
  double sum = 0;
  for (double v : part) sum += v;
  for (; j < size; ++j) sum += xp[j];
  return sum;
}

// The same sums, the eight parts in two vectors.
MDLX_AVX2 double plane_sum_avx2(const float* xp, std::size_t size) {
  // lo holds parts 0 to 3 and hi parts 4 to 7, each value widened to double before adding, so
  // every part gets the same additions in the same order as the portable loop and both return the
  // same sum.
  __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
  std::size_t j = 0;
  for (; j + 8 <= size; j += 8) {
    lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm_loadu_ps(xp + j)));
    hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm_loadu_ps(xp + j + 4)));
  }
  alignas(32) double part[8];
  _mm256_store_pd(part, lo);
  _mm256_store_pd(part + 4, hi);
  double sum = 0;
  for (double v : part) sum += v;
  for (; j < size; ++j) sum += xp[j];
  return sum;
}

}  // namespace

void global_average_pool(const float* x, std::size_t planes, std::size_t size, float* y, Isa isa) {
  // The path is chosen once, outside the parallel region, and shared by all chunks.
  const bool fast = usable(isa) == Isa::Avx2;
  over_planes(planes, size, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* xp = x + i * size;
      // Eight partial sums: vectorisable and more accurate than one chain.
      const double sum = fast ? plane_sum_avx2(xp, size) : plane_sum_portable(xp, size);
      // An empty plane sums to 0 and is written as 0 rather than dividing by zero.
      y[i] = size > 0 ? static_cast<float>(sum / static_cast<double>(size)) : 0.0f;
    }
  });
}

void global_max_pool(const float* x, std::size_t planes, std::size_t size, float* y) {
  over_planes(planes, size, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* xp = x + i * size;
      // An empty plane keeps the lowest float as its max.
      float m = kLowest;
      for (std::size_t j = 0; j < size; ++j) m = std::max(m, xp[j]);
      y[i] = m;
    }
  });
}

}  // namespace mdlx::kernels
