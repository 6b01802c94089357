// The depthwise convolution (groups == in == out channels): each channel
// plane is copied with its padding, then run through a SIMD kernel for
// square 3x3 and 5x5 kernels with horizontal stride 1 or 2, or through the
// plain loops otherwise.
#include <algorithm>
#include <cstring>
#include <utility>

#include "mdlx/kernels/conv_paths.h"
#include "mdlx/kernels/simd_avx2.h"
#include "mdlx/pool.h"

namespace mdlx::kernels::detail {

namespace {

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

void depthwise_plane_portable(const float* plane, const PaddedPlane& l, const Conv2dParams& p, const float* w,
                              float bias, const Activation& act, std::size_t out_h, std::size_t out_w,
                              float* y) {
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
      case ActivationKind::HardSigmoid: v = min(max(_mm512_fmadd_ps(v, f.alpha, f.beta), zero), one); break;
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
// The loops have constant trip counts and are unrolled whole, which puts
// the accumulators in registers; plain loops rather than nested generic
// lambdas keep the instrumented build's compile time in bounds.
template <class Ops, std::size_t K, std::size_t SH, std::size_t R, std::size_t N, std::size_t NAcc>
inline void depthwise_tile(const BandSource& src, const float* w, float bias, const typename Ops::Finish& fin,
                           float* const* out, std::size_t col, const typename Ops::Mask* masks) {
  using V = typename Ops::V;
  constexpr std::size_t kInRows = (R - 1) * SH + K;
  V acc[R][N][NAcc];
#pragma GCC unroll 16
  for (std::size_t o = 0; o < R; ++o)
#pragma GCC unroll 16
    for (std::size_t n = 0; n < N; ++n) {
      Ops::set1(acc[o][n][0], bias);
#pragma GCC unroll 16
      for (std::size_t a = 1; a < NAcc; ++a) Ops::zero(acc[o][n][a]);
    }
#pragma GCC unroll 16
  for (std::size_t rr = 0; rr < kInRows; ++rr) {
#pragma GCC unroll 16
    for (std::size_t kj = 0; kj < K; ++kj) {
      const float* s = src.rows[rr] + src.koff[kj] + col;
      V x[N];
#pragma GCC unroll 16
      for (std::size_t n = 0; n < N; ++n) Ops::load(x[n], s + n * Ops::kLanes);
#pragma GCC unroll 16
      for (std::size_t o = 0; o < R; ++o) {
        if (rr < o * SH || rr - o * SH >= K) continue;
        const std::size_t t = (rr - o * SH) * K + kj;
        V wv;
        Ops::set1(wv, w[t]);
#pragma GCC unroll 16
        for (std::size_t n = 0; n < N; ++n) Ops::fma(acc[o][n][t % NAcc], wv, x[n]);
      }
    }
  }
#pragma GCC unroll 16
  for (std::size_t o = 0; o < R; ++o)
#pragma GCC unroll 16
    for (std::size_t n = 0; n < N; ++n) {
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
    }
}

// One band of R output rows across the whole width: the 32-column blocks
// two vectors at a time, then the rest one vector at a time (a 16-lane
// vector there covers two 8-column blocks, which sum alike).
template <class Ops, std::size_t K, std::size_t SH, std::size_t R>
inline void depthwise_band(const BandSource& src, const float* w, float bias, const typename Ops::Finish& fin,
                           float* const* out, std::size_t out_w) {
  constexpr std::size_t L = Ops::kLanes;
  std::size_t main_end = out_w / 32 * 32, col = 0;
  for (; col < main_end; col += 2 * L)
    depthwise_tile<Ops, K, SH, R, 2, 2>(src, w, bias, fin, out, col, nullptr);
  for (; col + L <= out_w; col += L)
    depthwise_tile<Ops, K, SH, R, 1, 4>(src, w, bias, fin, out, col, nullptr);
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
inline void depthwise_plane_simd(const float* plane, const PaddedPlane& l, const Conv2dParams& p,
                                 const float* w, float bias, const Activation& act, std::size_t out_h,
                                 std::size_t out_w, float* y) {
  constexpr std::size_t RMax = Ops::kRows;
  typename Ops::Finish fin;
  make_finish<Ops>(fin, act);
  BandSource src;
  for (std::size_t kj = 0; kj < K; ++kj)
    src.koff[kj] = static_cast<std::size_t>(tap_row(plane, l, 0, kj, 1) - plane);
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
                                                                 const Conv2dParams& p, const float* w,
                                                                 float bias, const Activation& act,
                                                                 std::size_t out_h, std::size_t out_w,
                                                                 float* y) {
  depthwise_plane_simd<Avx512Ops, K>(plane, l, p, w, bias, act, out_h, out_w, y);
}

template <std::size_t K>
MDLX_AVX2 __attribute__((flatten)) void depthwise_plane_avx2(const float* plane, const PaddedPlane& l,
                                                             const Conv2dParams& p, const float* w,
                                                             float bias, const Activation& act,
                                                             std::size_t out_h, std::size_t out_w, float* y) {
  depthwise_plane_simd<Avx2Ops, K>(plane, l, p, w, bias, act, out_h, out_w, y);
}

#undef MDLX_AVX512
}  // namespace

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

}  // namespace mdlx::kernels::detail
