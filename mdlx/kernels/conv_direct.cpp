// The direct convolution (input rows copied per band, split by column
// stride, read in place by the indirect micro-kernel) and the 1x1
// convolution with the wide kernel.
#include <algorithm>
#include <cstring>

#include "mdlx/kernels/conv_paths.h"
#include "mdlx/kernels/simd_avx2.h"
#include "mdlx/pool.h"

namespace mdlx::kernels::detail {

MDLX_AVX2 long deinterleave_avx2(const float* s, float* dst, long lo, long hi) {
  long j = lo;
  for (; j + 8 <= hi; j += 8) {
    if (2 * j + 15 > 2 * hi - 2) break;
    __m256 a = _mm256_loadu_ps(s + 2 * j), b = _mm256_loadu_ps(s + 2 * j + 8);
    __m256 e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    _mm256_storeu_ps(dst + j, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), 0xD8)));
  }
  return j;
}

namespace {

// The GEMM's B rows read in place: the input rows a band of output rows
// needs are copied with their zero padding, each row split into stride_w
// column phases (phase q, index t holds padded column t * stride_w + q).
// For every kernel tap the inputs of consecutive output columns are then
// contiguous, so the micro-kernel loads them where they lie instead of
// from a packed im2col panel.
struct DirectLayout {
  std::size_t band = 0;     // output rows per band
  std::size_t rows = 0;     // input rows one band reads
  std::size_t phase_w = 0;  // floats per phase of a row
  std::size_t row = 0;      // floats per row (stride_w phases)
  std::size_t plane = 0;    // floats per channel
};

// Band scratch stays near this size (one thread's share of a mid-size L2).
constexpr std::size_t kDirectBandBytes = 384 << 10;
// Beyond this, even a one-row band would not stay in cache: use im2col.
constexpr std::size_t kDirectMaxBytes = 4 << 20;

DirectLayout direct_layout(const Conv2dParams& p, std::size_t out_w, std::size_t band) {
  DirectLayout l;
  l.band = band;
  l.rows = (band - 1) * p.stride_h + (p.kernel_h - 1) * p.dilation_h + 1;
  // The last column block reads kNR floats from its first column.
  l.phase_w = round_up(out_w, kNR) + (p.kernel_w - 1) * p.dilation_w / p.stride_w;
  l.row = l.phase_w * p.stride_w;
  l.plane = l.rows * l.row;
  return l;
}

}  // namespace

// Whether the direct method suits this output width: column blocks of kNR
// waste at most a quarter of their lanes, and a one-row band fits.
bool direct_fits(const Conv2dParams& p, std::size_t cin_g, std::size_t out_w) {
  if (out_w * 4 < round_up(out_w, kNR) * 3) return false;
  return cin_g * direct_layout(p, out_w, 1).plane * sizeof(float) <= kDirectMaxBytes;
}

namespace {

// Copies input row `src` (in_w floats, or null for a row of padding) into
// the phases of one band row.
void fill_direct_row(const float* src, std::size_t in_w, std::size_t pl, std::size_t sw, std::size_t phase_w,
                     float* dst, bool use_avx2) {
  for (std::size_t q = 0; q < sw; ++q, dst += phase_w) {
    if (src == nullptr) {
      std::memset(dst, 0, phase_w * sizeof(float));
      continue;
    }
    // Phase index t reads input column t * sw + q - pl.
    const long off = static_cast<long>(q) - static_cast<long>(pl);
    const long step = static_cast<long>(sw);
    long lo = off >= 0 ? 0 : (-off + step - 1) / step;
    long hi = (static_cast<long>(in_w) - off + step - 1) / step;
    lo = std::min<long>(lo, static_cast<long>(phase_w));
    hi = std::clamp<long>(hi, lo, static_cast<long>(phase_w));
    std::memset(dst, 0, static_cast<std::size_t>(lo) * sizeof(float));
    if (sw == 1) {
      std::memcpy(dst + lo, src + lo + off, static_cast<std::size_t>(hi - lo) * sizeof(float));
    } else {
      long t = lo;
      if (sw == 2 && use_avx2) t = deinterleave_avx2(src + off, dst, lo, hi);
      for (; t < hi; ++t) dst[t] = src[t * step + off];
    }
    std::memset(dst + hi, 0, static_cast<std::size_t>(static_cast<long>(phase_w) - hi) * sizeof(float));
  }
}  // namespace

}  // namespace

// Output rows are cut into bands and output channels into tiles; each task
// copies its band's input rows, then runs the micro-kernel on them.
void direct_run(const Conv2dParams& p, const std::vector<PackedA>& packed, const std::vector<float>& bias,
                const Activation& act, const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w,
                float* y, Isa isa) {
  const std::size_t out_h = p.out_h(in_h), out_w = p.out_w(in_w), n = out_h * out_w;
  const std::size_t groups = p.groups, cin_g = p.in_channels / groups, m = p.out_channels / groups;
  const std::size_t k = cin_g * p.kernel_h * p.kernel_w;
  const std::size_t items = batch * groups;
  const WideIndirectMicroKernel wide = wide_indirect_micro_kernel(isa);
  const std::size_t step_m = wide ? kWideMR : kMR, step_n = wide ? kWideNR : kNR;
  // Output channel tiles of at most 96 rows, evenly split.
  const std::size_t m_tiles = (m + 95) / 96;
  const std::size_t mb = round_up((m + m_tiles - 1) / m_tiles, step_m);
  // Bands: as many rows as the scratch budget allows, but enough bands to
  // give every thread several tasks.
  std::size_t band = 1;
  while (band < out_h && cin_g * direct_layout(p, out_w, band + 1).plane * sizeof(float) <= kDirectBandBytes)
    ++band;
  const std::size_t want = pool::tasks_wanted();
  const std::size_t per_band = items * m_tiles;
  if (per_band * ((out_h + band - 1) / band) < want) band = std::max<std::size_t>(1, out_h * per_band / want);
  const DirectLayout l = direct_layout(p, out_w, band);
  const std::size_t bands = (out_h + band - 1) / band;

  // Where B row (channel, ki, kj) starts in the band, relative to the
  // output row's first column.
  std::vector<std::ptrdiff_t> offs;
  offs.reserve(k);
  for (std::size_t c = 0; c < cin_g; ++c)
    for (std::size_t ki = 0; ki < p.kernel_h; ++ki)
      for (std::size_t kj = 0; kj < p.kernel_w; ++kj) {
        const std::size_t col = kj * p.dilation_w;
        offs.push_back(static_cast<std::ptrdiff_t>(c * l.plane + ki * p.dilation_h * l.row +
                                                   (col % p.stride_w) * l.phase_w + col / p.stride_w));
      }

  const IndirectMicroKernel mk = indirect_micro_kernel(isa);
  const bool avx2 = usable(isa) == Isa::Avx2;
  const std::size_t tasks = items * bands * m_tiles;
  ScratchSlots slots(cin_g * l.plane);
  pool::parallel_for(0, tasks, 1, [&](std::size_t t0, std::size_t t1) {
    float* buf = slots.get();
    for (std::size_t t = t0; t < t1; ++t) {
      const std::size_t mt = t % m_tiles, bi = (t / m_tiles) % bands, item = t / (m_tiles * bands);
      const std::size_t b = item / groups, g = item % groups;
      const float* xg = x + (b * p.in_channels + g * cin_g) * in_h * in_w;
      float* yg = y + (b * p.out_channels + g * m) * n;
      const std::size_t oh0 = bi * band, oh1 = std::min(out_h, oh0 + band);
      // Input row of band row 0; rows outside the input are padding.
      const long ih0 = static_cast<long>(oh0 * p.stride_h) - static_cast<long>(p.pad_top);
      const std::size_t rows = (oh1 - oh0 - 1) * p.stride_h + (p.kernel_h - 1) * p.dilation_h + 1;
      for (std::size_t c = 0; c < cin_g; ++c)
        for (std::size_t r = 0; r < rows; ++r) {
          const long ih = ih0 + static_cast<long>(r);
          const float* src = ih >= 0 && ih < static_cast<long>(in_h)
                                 ? xg + (c * in_h + static_cast<std::size_t>(ih)) * in_w
                                 : nullptr;
          fill_direct_row(src, in_w, p.pad_left, p.stride_w, l.phase_w, buf + c * l.plane + r * l.row, avx2);
        }
      const std::size_t i0 = mt * mb, i1 = std::min(m, i0 + mb);
      for (std::size_t oh = oh0; oh < oh1; ++oh) {
        const float* base = buf + (oh - oh0) * p.stride_h * l.row;
        for (std::size_t j = 0; j < out_w; j += step_n) {
          const std::size_t nr = std::min(step_n, out_w - j);
          for (std::size_t k0 = 0; k0 < k; k0 += kKC) {
            const std::size_t kc = std::min(kKC, k - k0);
            const bool last = k0 + kc == k;
            for (std::size_t i = i0; i < i1; i += step_m) {
              const TileEpilogue te{bias.empty() ? nullptr : bias.data() + g * m + i, nullptr, act, 1.0f};
              const float* a = packed[g].data() + (i / kMR) * k * kMR + k0 * kMR;
              const std::size_t mr = std::min(step_m, i1 - i);
              float* c = yg + i * n + oh * out_w + j;
              if (wide) {
                // A lone last panel stands in for its missing partner.
                const float* a1 = mr > kMR ? a + k * kMR : a;
                wide(kc, a, a1, base + j, offs.data() + k0, c, n, mr, nr, k0 != 0, last ? &te : nullptr);
              } else {
                mk(kc, a, base + j, offs.data() + k0, c, n, mr, nr, k0 != 0, last ? &te : nullptr);
              }
            }
          }
        }
      }
    }
  });
}

// 1x1 convolutions with the wide kernel: B rows are the input channels
// themselves, read in place (masked at the row ends), so nothing is packed.
void pointwise_wide_run(const Conv2dParams& p, const std::vector<PackedA>& packed,
                        const std::vector<float>& bias, const Activation& act, const float* x,
                        std::size_t batch, std::size_t n, float* y, WideIndirectMicroKernel wide) {
  const std::size_t groups = p.groups, k = p.in_channels / groups, m = p.out_channels / groups;
  const std::size_t items = batch * groups;
  const TilePlan plan = plan_wide_tiles(items, m, n);
  const std::size_t m_tiles = plan.m_tiles, mb = plan.mb, nb = plan.nb, n_tiles = plan.n_tiles;
  std::vector<std::ptrdiff_t> offs(k);
  for (std::size_t c = 0; c < k; ++c) offs[c] = static_cast<std::ptrdiff_t>(c * n);
  pool::parallel_for(0, items * m_tiles * n_tiles, 1, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) {
      const std::size_t mt = t % m_tiles, nt = (t / m_tiles) % n_tiles, item = t / (m_tiles * n_tiles);
      const std::size_t b = item / groups, g = item % groups;
      const float* xg = x + (b * p.in_channels + g * k) * n;
      float* yg = y + (b * p.out_channels + g * m) * n;
      const std::size_t i0 = mt * mb, i1 = std::min(m, i0 + mb);
      const std::size_t j0 = nt * nb, j1 = std::min(n, j0 + nb);
      for (std::size_t j = j0; j < j1; j += kWideNR) {
        const std::size_t nr = std::min(kWideNR, j1 - j);
        for (std::size_t k0 = 0; k0 < k; k0 += kKC) {
          const std::size_t kc = std::min(kKC, k - k0);
          const bool last = k0 + kc == k;
          for (std::size_t i = i0; i < i1; i += kWideMR) {
            const TileEpilogue te{bias.empty() ? nullptr : bias.data() + g * m + i, nullptr, act, 1.0f};
            const float* a = packed[g].data() + (i / kMR) * k * kMR + k0 * kMR;
            const std::size_t mr = std::min(kWideMR, i1 - i);
            wide(kc, a, mr > kMR ? a + k * kMR : a, xg + j, offs.data() + k0, yg + i * n + j, n, mr, nr,
                 k0 != 0, last ? &te : nullptr);
          }
        }
      }
    }
  });
}

}  // namespace mdlx::kernels::detail
