#include "mdlx/kernels/conv.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mdlx/kernels/gemm_driver.h"
#include "mdlx/kernels/simd_avx2.h"
#include "mdlx/pool.h"

namespace mdlx::kernels {

using namespace detail;

namespace {

std::size_t conv_out(std::size_t in, std::size_t pad_a, std::size_t pad_b, std::size_t kernel,
                     std::size_t stride, std::size_t dilation) {
  std::size_t span = dilation * (kernel - 1) + 1;
  std::size_t padded = in + pad_a + pad_b;
  if (stride == 0 || padded < span) return 0;
  return (padded - span) / stride + 1;
}

// Where depth row kidx = (channel, ki, kj) of the patch matrix reads from:
// the channel's plane offset and the kernel tap's row and column offsets.
struct PatchRow {
  std::size_t plane;
  long dy, dx;
};

std::vector<PatchRow> patch_rows(const Conv2dParams& p, std::size_t cin_g, std::size_t in_h,
                                 std::size_t in_w) {
  std::vector<PatchRow> rows;
  rows.reserve(cin_g * p.kernel_h * p.kernel_w);
  for (std::size_t c = 0; c < cin_g; ++c)
    for (std::size_t ki = 0; ki < p.kernel_h; ++ki)
      for (std::size_t kj = 0; kj < p.kernel_w; ++kj)
        rows.push_back({c * in_h * in_w, static_cast<long>(ki * p.dilation_h),
                        static_cast<long>(kj * p.dilation_w)});
  return rows;
}

// Packs the input patches of one image and group as a [kc][NR] B panel:
// depth row kidx = (channel, ki, kj), column = output pixel.
struct Im2colB {
  const float* x;  // first channel of the group
  const PatchRow* rows;
  std::size_t in_h, in_w, out_w, n;
  std::size_t sh, sw, pt, pl;

  const float* panel(std::size_t j0, std::size_t k0, std::size_t kc, float* out) const {
    std::size_t cols = std::min(kNR, n - j0);
    long ih0[kNR], iw0[kNR];
    for (std::size_t c = 0; c < cols; ++c) {
      std::size_t p = j0 + c;
      ih0[c] = static_cast<long>((p / out_w) * sh) - static_cast<long>(pt);
      iw0[c] = static_cast<long>((p % out_w) * sw) - static_cast<long>(pl);
    }
    bool one_row = cols == kNR && j0 / out_w == (j0 + kNR - 1) / out_w;
    const long H = static_cast<long>(in_h), W = static_cast<long>(in_w);
    const long step = static_cast<long>(sw);
    for (std::size_t p = 0; p < kc; ++p) {
      const PatchRow& pr = rows[k0 + p];
      const float* plane = x + pr.plane;
      float* dst = out + p * kNR;
      if (one_row) {
        long ih = ih0[0] + pr.dy;
        if (ih < 0 || ih >= H) {
          std::memset(dst, 0, kNR * sizeof(float));
          continue;
        }
        const float* row = plane + ih * W;
        long iw = iw0[0] + pr.dx;
        if (iw >= 0 && iw + static_cast<long>(kNR - 1) * step < W) {
          if (step == 1)
            std::memcpy(dst, row + iw, kNR * sizeof(float));
          else
            for (std::size_t c = 0; c < kNR; ++c) dst[c] = row[iw + static_cast<long>(c) * step];
          continue;
        }
        for (std::size_t c = 0; c < kNR; ++c) {
          long w = iw + static_cast<long>(c) * step;
          dst[c] = (w >= 0 && w < W) ? row[w] : 0.0f;
        }
        continue;
      }
      std::size_t c = 0;
      for (; c < cols; ++c) {
        long ih = ih0[c] + pr.dy, iw = iw0[c] + pr.dx;
        dst[c] = (ih >= 0 && ih < H && iw >= 0 && iw < W) ? plane[ih * W + iw] : 0.0f;
      }
      for (; c < kNR; ++c) dst[c] = 0.0f;
    }
    return out;
  }
  static constexpr bool packed = false;
};

// dst[j] = s[2j] for j in [lo, hi), eight at a time, never reading past
// s[2*hi - 2]; returns the first j not done.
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

// ---- Direct ---------------------------------------------------------------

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

// Whether the direct method suits this output width: column blocks of kNR
// waste at most a quarter of their lanes, and a one-row band fits.
bool direct_fits(const Conv2dParams& p, std::size_t cin_g, std::size_t out_w) {
  if (out_w * 4 < round_up(out_w, kNR) * 3) return false;
  return cin_g * direct_layout(p, out_w, 1).plane * sizeof(float) <= kDirectMaxBytes;
}

// Copies input row `src` (in_w floats, or null for a row of padding) into
// the phases of one band row.
void fill_direct_row(const float* src, std::size_t in_w, std::size_t pl, std::size_t sw,
                     std::size_t phase_w, float* dst, bool use_avx2) {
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
}

// Output rows are cut into bands and output channels into tiles; each task
// copies its band's input rows, then runs the micro-kernel on them.
void direct_run(const Conv2dParams& p, const std::vector<PackedA>& packed, const std::vector<float>& bias,
                const Activation& act, const float* x, std::size_t batch, std::size_t in_h,
                std::size_t in_w, float* y, Isa isa) {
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
  const std::size_t want = 4 * pool::thread_count();
  const std::size_t per_band = items * m_tiles;
  if (per_band * ((out_h + band - 1) / band) < want)
    band = std::max<std::size_t>(1, out_h * per_band / want);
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
void pointwise_wide_run(const Conv2dParams& p, const std::vector<PackedA>& packed, const std::vector<float>& bias,
                        const Activation& act, const float* x, std::size_t batch, std::size_t n, float* y,
                        WideIndirectMicroKernel wide) {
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
            wide(kc, a, mr > kMR ? a + k * kMR : a, xg + j, offs.data() + k0, yg + i * n + j, n, mr, nr, k0 != 0,
                 last ? &te : nullptr);
          }
        }
      }
    }
  });
}

// ---- Depthwise ----------------------------------------------------------

// One channel plane copied with its zero padding, so that the inner loops
// need no bounds checks. With horizontal stride 2 the columns are split
// into even and odd halves so that loads stay contiguous.
struct PaddedPlane {
  std::size_t rows = 0, width = 0;  // width of one row (of one half when split)
  bool split = false;
};

PaddedPlane padded_layout(const Conv2dParams& p, std::size_t out_h, std::size_t out_w, bool split) {
  PaddedPlane l;
  l.rows = (out_h - 1) * p.stride_h + (p.kernel_h - 1) * p.dilation_h + 1;
  l.split = split;
  if (split)
    l.width = round_up(out_w, 8) + p.kernel_w / 2 + 8;
  else
    l.width = round_up(out_w, 8) * p.stride_w + (p.kernel_w - 1) * p.dilation_w + 8;
  return l;
}

void fill_padded(const float* x, std::size_t in_h, std::size_t in_w, std::size_t pt, std::size_t pl,
                 const PaddedPlane& l, float fill, float* out, bool use_avx2) {
  for (std::size_t r = 0; r < l.rows; ++r) {
    long ih = static_cast<long>(r) - static_cast<long>(pt);
    bool inside = ih >= 0 && ih < static_cast<long>(in_h);
    const float* src = inside ? x + static_cast<std::size_t>(ih) * in_w : nullptr;
    if (!l.split) {
      float* dst = out + r * l.width;
      if (!inside) {
        std::fill(dst, dst + l.width, fill);
        continue;
      }
      // Padded column c holds input column c - pl.
      std::size_t lead = std::min(pl, l.width);
      std::size_t copy = std::min(in_w, l.width - lead);
      std::fill(dst, dst + lead, fill);
      std::memcpy(dst + lead, src, copy * sizeof(float));
      std::fill(dst + lead + copy, dst + l.width, fill);
      continue;
    }
    for (std::size_t h = 0; h < 2; ++h) {
      float* dst = out + (r * 2 + h) * l.width;
      if (!inside) {
        std::fill(dst, dst + l.width, fill);
        continue;
      }
      // Half h, column j holds input column 2j + h - pl; fill outside the
      // input, copy without checks inside.
      long off = static_cast<long>(h) - static_cast<long>(pl);
      long lo = off >= 0 ? 0 : (-off + 1) / 2;
      long hi = (static_cast<long>(in_w) - off + 1) / 2;  // first j past the input
      lo = std::min<long>(lo, static_cast<long>(l.width));
      hi = std::clamp<long>(hi, lo, static_cast<long>(l.width));
      std::fill(dst, dst + lo, fill);
      const float* s = src + off;
      long j = lo;
      if (use_avx2) j = deinterleave_avx2(s, dst, lo, hi);
      for (; j < hi; ++j) dst[j] = s[2 * j];
      std::fill(dst + hi, dst + l.width, fill);
    }
  }
}

// Row pointer of the padded plane for kernel column kj: the returned
// pointer indexed by output column ow reads padded column ow*stride + kj.
inline const float* tap_row(const float* plane, const PaddedPlane& l, std::size_t r, std::size_t kj,
                            std::size_t dilation_w) {
  if (l.split) return plane + (r * 2 + (kj & 1)) * l.width + kj / 2;
  return plane + r * l.width + kj * dilation_w;
}

void depthwise_plane_portable(const float* plane, const PaddedPlane& l, const Conv2dParams& p,
                              const float* w, float bias, const Activation& act, std::size_t out_h,
                              std::size_t out_w, float* y) {
  std::size_t step = l.split ? 1 : p.stride_w;
  for (std::size_t oh = 0; oh < out_h; ++oh) {
    float* yr = y + oh * out_w;
    for (std::size_t ow = 0; ow < out_w; ++ow) yr[ow] = bias;
    for (std::size_t ki = 0; ki < p.kernel_h; ++ki) {
      std::size_t r = oh * p.stride_h + ki * p.dilation_h;
      for (std::size_t kj = 0; kj < p.kernel_w; ++kj) {
        const float* src = tap_row(plane, l, r, kj, p.dilation_w);
        float wv = w[ki * p.kernel_w + kj];
        for (std::size_t ow = 0; ow < out_w; ++ow) yr[ow] += wv * src[ow * step];
      }
    }
    if (act.kind != ActivationKind::None || act.has_post())
      for (std::size_t ow = 0; ow < out_w; ++ow) yr[ow] = act.apply(yr[ow]);
  }
}

// The SIMD depthwise kernel, written once over two vector widths. Its body
// has no target of its own and is only ever inlined (flatten) into the two
// targeted plane functions; the ops therefore take and return vectors
// through references, since by value they would cross a default-target ABI.
//
// Every output element gets the same operation sequence at either width:
// in the 32-column blocks, a = bias takes the even taps t = ki*K + kj and
// b = 0 the odd ones, each as fma(w[t], x, acc), then act(a + b); in the
// columns past them, four partial sums a[t & 3] (a[0] = bias), summed as
// (a0 + a1) + (a2 + a3). Bands of output rows share each loaded input row
// vector, which is what keeps the loop from being load-bound.
#define MDLX_AVX512 __attribute__((target("avx512f,avx2,fma")))

// An activation's constants as vectors of one width.
template <class Ops>
struct VecFinish {
  typename Ops::V alpha, beta, scale, shift;
  ActivationKind kind;
  bool post;
};

struct Avx512Ops {
  using V = __m512;
  using Mask = __mmask16;
  static constexpr std::size_t kLanes = 16;
  static constexpr std::size_t kRows = 4;  // 16 accumulators, room left for inputs and weights

  using Finish = VecFinish<Avx512Ops>;
  MDLX_AVX512 static void set1(V& v, float f) { v = _mm512_set1_ps(f); }
  MDLX_AVX512 static void zero(V& v) { v = _mm512_setzero_ps(); }
  // The empty asm pins the loaded row in a register: otherwise GCC folds
  // the load into each FMA that uses it, the very reload the bands avoid.
  MDLX_AVX512 static void load(V& v, const float* p) {
    v = _mm512_loadu_ps(p);
    asm("" : "+v"(v));
  }
  MDLX_AVX512 static void fma(V& acc, const V& w, const V& x) { acc = _mm512_fmadd_ps(w, x, acc); }
  MDLX_AVX512 static void add(V& a, const V& b) { a = _mm512_add_ps(a, b); }
  MDLX_AVX512 static void mask(Mask& m, std::size_t n) { m = static_cast<Mask>((1u << n) - 1); }
  MDLX_AVX512 static void store(float* p, const V& v) { _mm512_storeu_ps(p, v); }
  MDLX_AVX512 static void store(float* p, const V& v, Mask m) { _mm512_mask_storeu_ps(p, m, v); }
  // The unmasked max, min, extract and insert (and the 512-to-256 cast)
  // start from an undefined vector, which GCC 12 reports as maybe-
  // uninitialized; all-lane masks give the same results without it.
  MDLX_AVX512 static V max(V a, V b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }
  MDLX_AVX512 static V min(V a, V b) { return _mm512_maskz_min_ps(0xFFFF, a, b); }
  // The same instructions as avx2::activate, lane for lane.
  MDLX_AVX512 static void finish(V& v, const Finish& f) {
    const V zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    switch (f.kind) {
      case ActivationKind::None: break;
      case ActivationKind::Relu: v = max(v, zero); break;
      case ActivationKind::Clip: v = min(max(v, f.alpha), f.beta); break;
      case ActivationKind::HardSigmoid:
        v = min(max(_mm512_fmadd_ps(v, f.alpha, f.beta), zero), one);
        break;
      case ActivationKind::HardSwish: {
        V g = _mm512_fmadd_ps(v, _mm512_set1_ps(1.0f / 6.0f), _mm512_set1_ps(0.5f));
        v = _mm512_mul_ps(v, min(max(g, zero), one));
        break;
      }
      case ActivationKind::Sigmoid: {
        // No 16-lane exp of our own: both halves through the 8-lane one.
        __m256 lo = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
        __m256 hi = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1));
        const __m256 unused = _mm256_setzero_ps();
        lo = avx2::activate<ActivationKind::Sigmoid>(lo, unused, unused);
        hi = avx2::activate<ActivationKind::Sigmoid>(hi, unused, unused);
        v = _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, _mm512_castpd256_pd512(_mm256_castps_pd(lo)),
                                                      _mm256_castps_pd(hi), 1));
        break;
      }
      case ActivationKind::LeakyRelu:
        v = _mm512_mask_mul_ps(v, _mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), v, f.alpha);
        break;
    }
    if (f.post) v = _mm512_fmadd_ps(v, f.scale, f.shift);
  }
};

struct Avx2Ops {
  using V = __m256;
  using Mask = __m256i;
  static constexpr std::size_t kLanes = 8;
  static constexpr std::size_t kRows = 2;  // 8 accumulators of the 16 registers

  using Finish = VecFinish<Avx2Ops>;
  MDLX_AVX2 static void set1(V& v, float f) { v = _mm256_set1_ps(f); }
  MDLX_AVX2 static void zero(V& v) { v = _mm256_setzero_ps(); }
  MDLX_AVX2 static void load(V& v, const float* p) {
    v = _mm256_loadu_ps(p);
    asm("" : "+x"(v));
  }
  MDLX_AVX2 static void fma(V& acc, const V& w, const V& x) { acc = _mm256_fmadd_ps(w, x, acc); }
  MDLX_AVX2 static void add(V& a, const V& b) { a = _mm256_add_ps(a, b); }
  MDLX_AVX2 static void mask(Mask& m, std::size_t n) { m = avx2::tail_mask(n); }
  MDLX_AVX2 static void store(float* p, const V& v) { _mm256_storeu_ps(p, v); }
  MDLX_AVX2 static void store(float* p, const V& v, const Mask& m) { _mm256_maskstore_ps(p, m, v); }
  MDLX_AVX2 static void finish(V& v, const Finish& f) {
    using K = ActivationKind;
    switch (f.kind) {
      case K::None: break;
      case K::Relu: v = avx2::activate<K::Relu>(v, f.alpha, f.beta); break;
      case K::Clip: v = avx2::activate<K::Clip>(v, f.alpha, f.beta); break;
      case K::HardSigmoid: v = avx2::activate<K::HardSigmoid>(v, f.alpha, f.beta); break;
      case K::HardSwish: v = avx2::activate<K::HardSwish>(v, f.alpha, f.beta); break;
      case K::Sigmoid: v = avx2::activate<K::Sigmoid>(v, f.alpha, f.beta); break;
      case K::LeakyRelu: v = avx2::activate<K::LeakyRelu>(v, f.alpha, f.beta); break;
    }
    if (f.post) v = _mm256_fmadd_ps(v, f.scale, f.shift);
  }
};

template <class Ops>
inline void make_finish(typename Ops::Finish& f, const Activation& a) {
  Ops::set1(f.alpha, a.alpha);
  Ops::set1(f.beta, a.beta);
  Ops::set1(f.scale, a.post_scale);
  Ops::set1(f.shift, a.post_shift);
  f.kind = a.kind;
  f.post = a.has_post();
}

template <std::size_t N, class F>
inline void unroll(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<N>{});
}

// Where one band of output rows reads: rows[rr] is padded row band_start*sh
// + rr (for a one-row band, the row of kernel row rr), koff[kj] the offset
// of kernel column kj within a row.
struct BandSource {
  const float* rows[(Avx512Ops::kRows - 1) * 2 + 5];
  std::size_t koff[5];
};

// R output rows x N vectors from column `col`, with NAcc partial sums per
// vector (2 in the 32-column blocks, 4 past them); stores through `masks`
// when given. Input row rr feeds output row o with kernel row rr - o*SH, so
// going down the rows, then across kj, gives each sum its taps in order.
template <class Ops, std::size_t K, std::size_t SH, std::size_t R, std::size_t N, std::size_t NAcc>
inline void depthwise_tile(const BandSource& src, const float* w, float bias, const typename Ops::Finish& fin,
                           float* const* out, std::size_t col, const typename Ops::Mask* masks) {
  using V = typename Ops::V;
  V acc[R][N][NAcc];
  unroll<R>([&](auto o) {
    unroll<N>([&](auto n) {
      Ops::set1(acc[o][n][0], bias);
      unroll<NAcc - 1>([&](auto a) { Ops::zero(acc[o][n][a + 1]); });
    });
  });
  unroll<(R - 1) * SH + K>([&](auto rr) {
    unroll<K>([&](auto kj) {
      const float* s = src.rows[rr] + src.koff[kj] + col;
      V x[N];
      unroll<N>([&](auto n) { Ops::load(x[n], s + n * Ops::kLanes); });
      unroll<R>([&](auto o) {
        constexpr long ki = static_cast<long>(rr()) - static_cast<long>(o() * SH);
        if constexpr (ki >= 0 && ki < static_cast<long>(K)) {
          constexpr std::size_t t = static_cast<std::size_t>(ki) * K + kj;
          V wv;
          Ops::set1(wv, w[t]);
          unroll<N>([&](auto n) { Ops::fma(acc[o][n][t % NAcc], wv, x[n]); });
        }
      });
    });
  });
  unroll<R>([&](auto o) {
    unroll<N>([&](auto n) {
      V& v = acc[o][n][0];
      Ops::add(v, acc[o][n][1]);
      if constexpr (NAcc == 4) {
        Ops::add(acc[o][n][2], acc[o][n][3]);
        Ops::add(v, acc[o][n][2]);
      }
      Ops::finish(v, fin);
      float* dst = out[o] + col + n * Ops::kLanes;
      if (masks)
        Ops::store(dst, v, masks[n]);
      else
        Ops::store(dst, v);
    });
  });
}

// One band of R output rows across the whole width: the 32-column blocks
// two vectors at a time, then the rest one vector at a time (a 16-lane
// vector there covers two 8-column blocks, which sum alike).
template <class Ops, std::size_t K, std::size_t SH, std::size_t R>
inline void depthwise_band(const BandSource& src, const float* w, float bias, const typename Ops::Finish& fin,
                           float* const* out, std::size_t out_w) {
  constexpr std::size_t L = Ops::kLanes;
  std::size_t main_end = out_w / 32 * 32, col = 0;
  for (; col < main_end; col += 2 * L) depthwise_tile<Ops, K, SH, R, 2, 2>(src, w, bias, fin, out, col, nullptr);
  for (; col + L <= out_w; col += L) depthwise_tile<Ops, K, SH, R, 1, 4>(src, w, bias, fin, out, col, nullptr);
  if (col < out_w) {
    typename Ops::Mask m;
    Ops::mask(m, out_w - col);
    depthwise_tile<Ops, K, SH, R, 1, 4>(src, w, bias, fin, out, col, &m);
  }
}

template <class Ops, std::size_t K, std::size_t SH, std::size_t... R>
inline void depthwise_band_of(std::size_t rows, const BandSource& src, const float* w, float bias,
                              const typename Ops::Finish& fin, float* const* out, std::size_t out_w,
                              std::index_sequence<R...>) {
  ((rows == R + 1 ? depthwise_band<Ops, K, SH, R + 1>(src, w, bias, fin, out, out_w) : void()), ...);
}

template <class Ops, std::size_t K>
inline void depthwise_plane_simd(const float* plane, const PaddedPlane& l, const Conv2dParams& p, const float* w,
                                 float bias, const Activation& act, std::size_t out_h, std::size_t out_w,
                                 float* y) {
  constexpr std::size_t RMax = Ops::kRows;
  typename Ops::Finish fin;
  make_finish<Ops>(fin, act);
  BandSource src;
  for (std::size_t kj = 0; kj < K; ++kj) src.koff[kj] = static_cast<std::size_t>(tap_row(plane, l, 0, kj, 1) - plane);
  std::size_t row_stride = l.width * (l.split ? 2 : 1);
  float* out[RMax];
  bool banded = p.dilation_h == 1 && (p.stride_h == 1 || p.stride_h == 2);
  for (std::size_t oh = 0; oh < out_h;) {
    // Bands of RMax rows, the last two evened out (13 rows as 4+4+3+2).
    std::size_t left = out_h - oh;
    std::size_t rows = 1;
    if (banded) rows = left <= RMax ? left : left < 2 * RMax ? (left + 1) / 2 : RMax;
    for (std::size_t o = 0; o < rows; ++o) out[o] = y + (oh + o) * out_w;
    if (banded) {
      std::size_t n = (rows - 1) * p.stride_h + K;
      for (std::size_t rr = 0; rr < n; ++rr) src.rows[rr] = plane + (oh * p.stride_h + rr) * row_stride;
      if (p.stride_h == 1)
        depthwise_band_of<Ops, K, 1>(rows, src, w, bias, fin, out, out_w, std::make_index_sequence<RMax>{});
      else
        depthwise_band_of<Ops, K, 2>(rows, src, w, bias, fin, out, out_w, std::make_index_sequence<RMax>{});
    } else {
      for (std::size_t ki = 0; ki < K; ++ki)
        src.rows[ki] = plane + (oh * p.stride_h + ki * p.dilation_h) * row_stride;
      depthwise_band<Ops, K, 1, 1>(src, w, bias, fin, out, out_w);
    }
    oh += rows;
  }
}

template <std::size_t K>
MDLX_AVX512 __attribute__((flatten)) void depthwise_plane_avx512(const float* plane, const PaddedPlane& l,
                                                                 const Conv2dParams& p, const float* w, float bias,
                                                                 const Activation& act, std::size_t out_h,
                                                                 std::size_t out_w, float* y) {
  depthwise_plane_simd<Avx512Ops, K>(plane, l, p, w, bias, act, out_h, out_w, y);
}

template <std::size_t K>
MDLX_AVX2 __attribute__((flatten)) void depthwise_plane_avx2(const float* plane, const PaddedPlane& l,
                                                             const Conv2dParams& p, const float* w, float bias,
                                                             const Activation& act, std::size_t out_h,
                                                             std::size_t out_w, float* y) {
  depthwise_plane_simd<Avx2Ops, K>(plane, l, p, w, bias, act, out_h, out_w, y);
}

#undef MDLX_AVX512

void depthwise_run(const Conv2dParams& p, const std::vector<float>& weights, const std::vector<float>& bias,
                   const Activation& act, const float* x, std::size_t batch, std::size_t in_h,
                   std::size_t in_w, float* y, Isa isa) {
  std::size_t out_h = p.out_h(in_h), out_w = p.out_w(in_w);
  std::size_t channels = p.in_channels;
  std::size_t k = p.kernel_h;
  bool fast = usable(isa) == Isa::Avx2 && p.kernel_h == p.kernel_w && (k == 3 || k == 5) &&
              p.dilation_w == 1 && (p.stride_w == 1 || p.stride_w == 2);
  bool avx512 = fast && __builtin_cpu_supports("avx512f");
  PaddedPlane l = padded_layout(p, out_h, out_w, fast && p.stride_w == 2);
  std::size_t plane_floats = l.rows * l.width * (l.split ? 2 : 1);
  std::size_t planes = batch * channels;
  std::size_t grain = std::max<std::size_t>(1, 16384 / std::max<std::size_t>(1, out_h * out_w));
  ScratchSlots slots(plane_floats);
  pool::parallel_for(0, planes, grain, [&](std::size_t begin, std::size_t end) {
    float* buf = slots.get();
    for (std::size_t i = begin; i < end; ++i) {
      std::size_t c = i % channels;
      fill_padded(x + i * in_h * in_w, in_h, in_w, p.pad_top, p.pad_left, l, 0.0f, buf, fast);
      const float* w = weights.data() + c * p.kernel_h * p.kernel_w;
      float b = bias.empty() ? 0.0f : bias[c];
      float* yp = y + i * out_h * out_w;
      if (avx512) {
        if (k == 3)
          depthwise_plane_avx512<3>(buf, l, p, w, b, act, out_h, out_w, yp);
        else
          depthwise_plane_avx512<5>(buf, l, p, w, b, act, out_h, out_w, yp);
      } else if (fast) {
        if (k == 3)
          depthwise_plane_avx2<3>(buf, l, p, w, b, act, out_h, out_w, yp);
        else
          depthwise_plane_avx2<5>(buf, l, p, w, b, act, out_h, out_w, yp);
      } else {
        depthwise_plane_portable(buf, l, p, w, b, act, out_h, out_w, yp);
      }
    }
  });
}

}  // namespace

bool Conv2dParams::valid() const {
  return in_channels > 0 && out_channels > 0 && kernel_h > 0 && kernel_w > 0 && stride_h > 0 &&
         stride_w > 0 && dilation_h > 0 && dilation_w > 0 && groups > 0 && in_channels % groups == 0 &&
         out_channels % groups == 0;
}

std::size_t Conv2dParams::out_h(std::size_t in_h) const {
  return conv_out(in_h, pad_top, pad_bottom, kernel_h, stride_h, dilation_h);
}
std::size_t Conv2dParams::out_w(std::size_t in_w) const {
  return conv_out(in_w, pad_left, pad_right, kernel_w, stride_w, dilation_w);
}

Conv2d Conv2d::create(const Conv2dParams& params, const float* weights, const float* bias,
                      Activation activation) {
  if (!params.valid() || weights == nullptr) precondition_failed("Conv2d: invalid parameters");
  Conv2d c;
  c.p_ = params;
  c.activation_ = activation;
  if (bias != nullptr) c.bias_.assign(bias, bias + params.out_channels);
  std::size_t cin_g = params.in_channels / params.groups, cout_g = params.out_channels / params.groups;
  std::size_t kk = params.kernel_h * params.kernel_w;
  if (params.groups == params.in_channels && params.groups == params.out_channels) {
    c.method_ = Method::Depthwise;
    c.weights_.assign(weights, weights + params.out_channels * kk);
    return c;
  }
  bool pointwise = kk == 1 && params.stride_h == 1 && params.stride_w == 1 && params.pad_top == 0 &&
                   params.pad_left == 0 && params.pad_bottom == 0 && params.pad_right == 0;
  c.method_ = pointwise ? Method::Pointwise : Method::Direct;
  std::size_t depth = cin_g * kk;
  for (std::size_t g = 0; g < params.groups; ++g)
    c.packed_.push_back(PackedA::pack(MatrixView::row_major(weights + g * cout_g * depth, depth), cout_g, depth));
  return c;
}

void Conv2d::run(const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w, float* y,
                 Isa isa) const {
  std::size_t out_h = p_.out_h(in_h), out_w = p_.out_w(in_w);
  if (batch == 0 || out_h == 0 || out_w == 0) return;
  if (method_ == Method::Depthwise) {
    depthwise_run(p_, weights_, bias_, activation_, x, batch, in_h, in_w, y, isa);
    return;
  }
  std::size_t groups = p_.groups;
  std::size_t cin_g = p_.in_channels / groups, m = p_.out_channels / groups;
  if (method_ == Method::Pointwise) {
    if (const WideIndirectMicroKernel wide = wide_indirect_micro_kernel(isa)) {
      pointwise_wide_run(p_, packed_, bias_, activation_, x, batch, out_h * out_w, y, wide);
      return;
    }
  }
  if (method_ == Method::Direct && direct_fits(p_, cin_g, out_w)) {
    direct_run(p_, packed_, bias_, activation_, x, batch, in_h, in_w, y, isa);
    return;
  }
  std::size_t n = out_h * out_w, k = cin_g * p_.kernel_h * p_.kernel_w;
  std::size_t items = batch * groups;
  TilePlan plan = plan_tiles(items, m, n, k);
  MicroKernel mk = micro_kernel(isa);
  std::vector<PatchRow> rows;
  if (method_ != Method::Pointwise) rows = patch_rows(p_, cin_g, in_h, in_w);
  for_each_tile(items, plan, m, n,
                [&](std::size_t item, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1,
                    float* scratch) {
                  std::size_t b = item / groups, g = item % groups;
                  const float* xg = x + (b * p_.in_channels + g * cin_g) * in_h * in_w;
                  float* yg = y + (b * p_.out_channels + g * m) * n;
                  Epilogue ep;
                  ep.activation = activation_;
                  if (!bias_.empty()) {
                    ep.bias_kind = BiasKind::PerRow;
                    ep.bias = bias_.data() + g * m;
                  }
                  PrepackedA a{packed_[g].data(), k};
                  if (method_ == Method::Pointwise) {
                    run_tile(a, StridedB{MatrixView::row_major(xg, n), n}, k, i0, i1, j0, j1, yg, n, ep,
                             mk, scratch);
                  } else {
                    Im2colB src{xg, rows.data(), in_h, in_w, out_w, n,
                                p_.stride_h, p_.stride_w, p_.pad_top, p_.pad_left};
                    run_tile(a, src, k, i0, i1, j0, j1, yg, n, ep, mk, scratch);
                  }
                });
}

// ---- Transposed convolution -----------------------------------------------

bool ConvTranspose2dParams::valid() const {
  return in_channels > 0 && out_channels > 0 && kernel_h > 0 && kernel_w > 0 && stride_h > 0 &&
         stride_w > 0 && dilation_h > 0 && dilation_w > 0 && groups > 0 && in_channels % groups == 0 &&
         out_channels % groups == 0;
}

namespace {
std::size_t transposed_out(std::size_t in, std::size_t pad_a, std::size_t pad_b, std::size_t kernel,
                           std::size_t stride, std::size_t dilation, std::size_t out_pad) {
  if (in == 0) return 0;
  std::size_t full = (in - 1) * stride + dilation * (kernel - 1) + out_pad + 1;
  return full > pad_a + pad_b ? full - pad_a - pad_b : 0;
}
}  // namespace

std::size_t ConvTranspose2dParams::out_h(std::size_t in_h) const {
  return transposed_out(in_h, pad_top, pad_bottom, kernel_h, stride_h, dilation_h, output_padding_h);
}
std::size_t ConvTranspose2dParams::out_w(std::size_t in_w) const {
  return transposed_out(in_w, pad_left, pad_right, kernel_w, stride_w, dilation_w, output_padding_w);
}

ConvTranspose2d ConvTranspose2d::create(const ConvTranspose2dParams& params, const float* weights,
                                        const float* bias, Activation activation) {
  if (!params.valid() || weights == nullptr) precondition_failed("ConvTranspose2d: invalid parameters");
  ConvTranspose2d c;
  c.p_ = params;
  c.activation_ = activation;
  if (bias != nullptr) c.bias_.assign(bias, bias + params.out_channels);
  std::size_t cin_g = params.in_channels / params.groups;
  std::size_t rows = params.out_channels / params.groups * params.kernel_h * params.kernel_w;
  if (bias != nullptr)
    for (std::size_t r = 0; r < params.groups * rows; ++r)
      c.row_bias_.push_back(bias[r / (params.kernel_h * params.kernel_w)]);
  // Weights are [in][out/g * kh * kw]; the GEMM needs their transpose.
  for (std::size_t g = 0; g < params.groups; ++g)
    c.packed_.push_back(PackedA::pack(MatrixView::transposed(weights + g * cin_g * rows, rows), rows, cin_g));
  return c;
}

namespace {

// Whether every output pixel takes at most one kernel tap: the stride is
// at least the dilated kernel along both axes.
bool taps_disjoint(const ConvTranspose2dParams& p) {
  return p.stride_h >= p.dilation_h * (p.kernel_h - 1) + 1 && p.stride_w >= p.dilation_w * (p.kernel_w - 1) + 1;
}

// Whether the taps also leave no output pixel out: contiguous taps (no
// dilation) as many as the stride, and no more output padding than the
// end pads crop.
bool taps_cover(const ConvTranspose2dParams& p) {
  auto axis = [](std::size_t kernel, std::size_t stride, std::size_t dilation) {
    return stride == kernel && (dilation == 1 || kernel == 1);
  };
  return axis(p.kernel_h, p.stride_h, p.dilation_h) && axis(p.kernel_w, p.stride_w, p.dilation_w) &&
         p.output_padding_h <= p.pad_bottom && p.output_padding_w <= p.pad_right;
}

// out[2i] = even[i], out[2i + 1] = odd[i] for i in [0, in_w): the two taps
// of a 2-wide, stride-2 kernel row into one output row.
MDLX_AVX2 void scatter_pairs_avx2(const float* even, const float* odd, std::size_t in_w, float* out) {
  std::size_t iw = 0;
  for (; iw + 8 <= in_w; iw += 8) {
    __m256 a = _mm256_loadu_ps(even + iw), b = _mm256_loadu_ps(odd + iw);
    __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    _mm256_storeu_ps(out + 2 * iw, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * iw + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  for (; iw < in_w; ++iw) {
    out[2 * iw] = even[iw];
    out[2 * iw + 1] = odd[iw];
  }
}

}  // namespace

// Disjoint taps: each tile of the product (rows: output channel and tap,
// columns: whole input rows) is finished in the micro-kernel's write-out
// (bias, activation) and then moved to its output pixels, so no column
// matrix of the whole image is ever made.
void ConvTranspose2d::run_disjoint(const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w,
                                   float* y, Isa isa) const {
  const std::size_t out_h = p_.out_h(in_h), out_w = p_.out_w(in_w);
  const std::size_t groups = p_.groups, cin_g = p_.in_channels / groups, cout_g = p_.out_channels / groups;
  const std::size_t kh = p_.kernel_h, kw = p_.kernel_w, kk = kh * kw;
  const std::size_t m = cout_g * kk, n = in_h * in_w;
  if (!taps_cover(p_)) {
    // Pixels no tap reaches hold the activated bias.
    pool::parallel_for(0, batch * p_.out_channels, 1, [&](std::size_t c0, std::size_t c1) {
      for (std::size_t c = c0; c < c1; ++c) {
        const float v = activation_.apply(bias_.empty() ? 0.0f : bias_[c % p_.out_channels]);
        std::fill(y + c * out_h * out_w, y + (c + 1) * out_h * out_w, v);
      }
    });
  }
  // Tiles: up to 96 product rows by whole input rows, at least ~256 columns.
  const std::size_t m_tiles = (m + 95) / 96;
  const std::size_t mb = round_up((m + m_tiles - 1) / m_tiles, kMR);
  const std::size_t band = std::min(in_h, std::max<std::size_t>(1, 256 / in_w));
  const std::size_t bands = (in_h + band - 1) / band;
  const std::size_t ld = round_up(band * in_w, kNR);
  const std::size_t tasks = batch * groups * bands * m_tiles;
  const MicroKernel mk = micro_kernel(isa);
  const bool pairs = usable(isa) == Isa::Avx2 && kw == 2 && p_.stride_w == 2 && p_.dilation_w == 1 &&
                     p_.pad_left == 0 && out_w >= 2 * in_w;
  ScratchSlots slots(mb * ld + (mb + kNR) * kKC);
  pool::parallel_for(0, tasks, 1, [&](std::size_t t0, std::size_t t1) {
    float* tile = slots.get();
    float* gemm_scratch = tile + mb * ld;
    for (std::size_t t = t0; t < t1; ++t) {
      const std::size_t mt = t % m_tiles, bi = (t / m_tiles) % bands, item = t / (m_tiles * bands);
      const std::size_t b = item / groups, g = item % groups;
      const std::size_t i0 = mt * mb, i1 = std::min(m, i0 + mb);
      const std::size_t ih0 = bi * band, ih1 = std::min(in_h, ih0 + band);
      const std::size_t cols = (ih1 - ih0) * in_w;
      const float* xg = x + (b * p_.in_channels + g * cin_g) * n + ih0 * in_w;
      Epilogue ep;
      ep.activation = activation_;
      if (!row_bias_.empty()) {
        ep.bias_kind = BiasKind::PerRow;
        ep.bias = row_bias_.data() + g * m + i0;
      }
      run_tile(PrepackedA{packed_[g].data() + (i0 / kMR) * cin_g * kMR, cin_g},
               StridedB{MatrixView::row_major(xg, n), cols}, cin_g, 0, i1 - i0, 0, cols, tile, ld, ep, mk,
               gemm_scratch);
      float* yb = y + (b * p_.out_channels + g * cout_g) * out_h * out_w;
      for (std::size_t r = i0; r < i1; ++r) {
        const std::size_t co = r / kk, ki = (r % kk) / kw, kj = r % kw;
        const float* src = tile + (r - i0) * ld;
        // Tiles start at even rows (mb is a multiple of kMR), so with two
        // taps per kernel row the kj = 1 row is always the next one.
        if (pairs && kj == 1) continue;  // written with its kj = 0 partner
        for (std::size_t ih = ih0; ih < ih1; ++ih, src += in_w) {
          const long oh = static_cast<long>(ih * p_.stride_h + ki * p_.dilation_h) - static_cast<long>(p_.pad_top);
          if (oh < 0 || oh >= static_cast<long>(out_h)) continue;
          float* yr = yb + (co * out_h + static_cast<std::size_t>(oh)) * out_w;
          if (pairs) {
            scatter_pairs_avx2(src, src + ld, in_w, yr);
            continue;
          }
          const long off = static_cast<long>(kj * p_.dilation_w) - static_cast<long>(p_.pad_left);
          for (std::size_t iw = 0; iw < in_w; ++iw) {
            const long ow = static_cast<long>(iw * p_.stride_w) + off;
            if (ow >= 0 && ow < static_cast<long>(out_w)) yr[ow] = src[iw];
          }
        }
      }
    }
  });
}

void ConvTranspose2d::run(const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w, float* y,
                          Isa isa) const {
  std::size_t out_h = p_.out_h(in_h), out_w = p_.out_w(in_w);
  if (batch == 0 || out_h == 0 || out_w == 0) return;
  if (taps_disjoint(p_)) {
    run_disjoint(x, batch, in_h, in_w, y, isa);
    return;
  }
  std::size_t groups = p_.groups;
  std::size_t cin_g = p_.in_channels / groups, cout_g = p_.out_channels / groups;
  std::size_t kk = p_.kernel_h * p_.kernel_w;
  std::size_t m = cout_g * kk, n = in_h * in_w;
  AlignedFloats cols = aligned_floats(groups * m * n);
  TilePlan plan = plan_tiles(groups, m, n, cin_g);
  MicroKernel mk = micro_kernel(isa);
  for (std::size_t b = 0; b < batch; ++b) {
    const float* xb = x + b * p_.in_channels * n;
    for_each_tile(groups, plan, m, n,
                  [&](std::size_t g, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1,
                      float* scratch) {
                    run_tile(PrepackedA{packed_[g].data(), cin_g},
                             StridedB{MatrixView::row_major(xb + g * cin_g * n, n), n}, cin_g, i0, i1, j0,
                             j1, cols.get() + g * m * n, n, Epilogue{}, mk, scratch);
                  });
    // col2im: each task owns whole output planes, so no two write one value.
    float* yb = y + b * p_.out_channels * out_h * out_w;
    pool::parallel_for(0, p_.out_channels, 1, [&](std::size_t c0, std::size_t c1) {
      for (std::size_t co = c0; co < c1; ++co) {
        float* yp = yb + co * out_h * out_w;
        float bias = bias_.empty() ? 0.0f : bias_[co];
        std::fill(yp, yp + out_h * out_w, bias);
        std::size_t g = co / cout_g;
        const float* cg = cols.get() + (g * m + (co % cout_g) * kk) * n;
        for (std::size_t ki = 0; ki < p_.kernel_h; ++ki)
          for (std::size_t kj = 0; kj < p_.kernel_w; ++kj) {
            const float* col = cg + (ki * p_.kernel_w + kj) * n;
            long off_h = static_cast<long>(ki * p_.dilation_h) - static_cast<long>(p_.pad_top);
            long off_w = static_cast<long>(kj * p_.dilation_w) - static_cast<long>(p_.pad_left);
            long sw = static_cast<long>(p_.stride_w);
            // Input columns whose output column lands inside [0, out_w).
            long iw_lo = off_w >= 0 ? 0 : (-off_w + sw - 1) / sw;
            long iw_hi = std::min<long>(static_cast<long>(in_w),
                                        (static_cast<long>(out_w) - 1 - off_w) / sw + 1);
            if (static_cast<long>(out_w) - 1 - off_w < 0) continue;
            for (std::size_t ih = 0; ih < in_h; ++ih) {
              long oh = static_cast<long>(ih * p_.stride_h) + off_h;
              if (oh < 0 || oh >= static_cast<long>(out_h)) continue;
              float* yr = yp + static_cast<std::size_t>(oh) * out_w;
              const float* cr = col + ih * in_w;
              for (long iw = iw_lo; iw < iw_hi; ++iw) yr[iw * sw + off_w] += cr[iw];
            }
          }
        if (activation_.kind != ActivationKind::None || activation_.has_post())
          for (std::size_t i = 0; i < out_h * out_w; ++i) yp[i] = activation_.apply(yp[i]);
      }
    });
  }
}

}  // namespace mdlx::kernels
