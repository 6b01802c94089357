// The depthwise convolution (groups == in == out channels): a SIMD kernel
// for square 3x3 and 5x5 kernels with horizontal stride 1 or 2, the plain
// loops otherwise. Both read a copy of each channel plane with its padding,
// except that the SIMD kernel with stride 1, on an input that fits in
// cache, reads the columns clear of the edges in place and has only the
// edge columns copied.
#include <algorithm>
#include <cstring>
#include <utility>

#include "mdlx/kernels/conv_paths.h"
#include "mdlx/kernels/simd_avx2.h"
#include "mdlx/kernels/simd_avx512.h"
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
  l.width = round_up(l.width, 16);  // rows start on cache lines
  return l;
}

// The buffer's padding is zeroed once (zero_padded) and never written
// again; per plane only input values are stored. Without split, only the
// padded columns in [0, lo_end) and [hi_start, width) are written, the ones
// the tiles that cannot read in place need.
void zero_padded(const PaddedPlane& l, float* out) {
  std::fill(out, out + l.rows * l.width * (l.split ? 2 : 1), 0.0f);
}

void fill_padded(const float* x, std::size_t in_h, std::size_t in_w, std::size_t pt, std::size_t pl,
                 const PaddedPlane& l, float* out, bool use_avx2, std::size_t lo_end, std::size_t hi_start) {
  for (std::size_t r = 0; r < l.rows; ++r) {
    long ih = static_cast<long>(r) - static_cast<long>(pt);
    if (ih < 0 || ih >= static_cast<long>(in_h)) continue;
    const float* src = x + static_cast<std::size_t>(ih) * in_w;
    if (!l.split) {
      // Padded column c holds input column c - pl.
      float* dst = out + r * l.width;
      std::size_t data_end = std::min(pl + in_w, l.width);
      auto copy = [&](std::size_t c0, std::size_t c1) {
        c0 = std::max(c0, pl);
        c1 = std::min(c1, data_end);
        if (c0 < c1) std::memcpy(dst + c0, src + (c0 - pl), (c1 - c0) * sizeof(float));
      };
      if (lo_end >= hi_start) {
        copy(0, l.width);
      } else {
        copy(0, lo_end);
        copy(hi_start, l.width);
      }
      continue;
    }
    for (std::size_t h = 0; h < 2; ++h) {
      float* dst = out + (r * 2 + h) * l.width;
      // Half h, column j holds input column 2j + h - pl; copy without
      // checks inside the input.
      long off = static_cast<long>(h) - static_cast<long>(pl);
      long lo = off >= 0 ? 0 : (-off + 1) / 2;
      long hi = (static_cast<long>(in_w) - off + 1) / 2;  // first j past the input
      lo = std::min<long>(lo, static_cast<long>(l.width));
      hi = std::clamp<long>(hi, lo, static_cast<long>(l.width));
      const float* s = src + off;
      long j = lo;
      if (use_avx2) j = deinterleave_avx2(s, dst, lo, hi);
      for (; j < hi; ++j) dst[j] = s[2 * j];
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
  typename Ops::V alpha, beta, post_scale, post_shift;
  ActivationKind kind;
  bool post;
};

struct Avx512Ops {
  using V = __m512;
  using Mask = __mmask16;
  static constexpr std::size_t kLanes = 16;
  static constexpr std::size_t kRows = 6;  // 24 accumulators, room left for inputs and weights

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
  // A weight broadcast for the vectors of one tile row. Volatile so that
  // GCC neither merges the broadcasts of one weight across the tile's rows
  // nor hoists them: either keeps too many of them live and spills.
  MDLX_AVX512 static void bcast(V& v, const float* w) {
    asm volatile("vbroadcastss %1, %0" : "=v"(v) : "m"(*w));
  }
  MDLX_AVX512 static void add(V& a, const V& b) { a = _mm512_add_ps(a, b); }
  // x = the vector k lanes on from lo, hi following it: the load at k
  // from two loads instead of one per k.
  static constexpr bool kShift = true;
  MDLX_AVX512 static void shift(V& x, const V& lo, const V& hi, std::size_t k) {
    __m512i l = _mm512_castps_si512(lo), h = _mm512_castps_si512(hi);
    switch (k) {
      case 0: x = lo; return;
      case 1: x = _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(0xFFFF, h, l, 1)); return;
      case 2: x = _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(0xFFFF, h, l, 2)); return;
      case 3: x = _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(0xFFFF, h, l, 3)); return;
      default: x = _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(0xFFFF, h, l, 4)); return;
    }
  }
  MDLX_AVX512 static void mask(Mask& m, std::size_t n) { m = static_cast<Mask>((1u << n) - 1); }
  MDLX_AVX512 static void store(float* p, const V& v) { _mm512_storeu_ps(p, v); }
  MDLX_AVX512 static void store(float* p, const V& v, Mask m) { _mm512_mask_storeu_ps(p, m, v); }
  // The same instructions as avx2::activate, lane for lane.
  MDLX_AVX512 static void finish(V& v, const Finish& f) { v = avx512::activate(f.kind, v, f); }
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
  MDLX_AVX2 static void bcast(V& v, const float* w) {
    asm volatile("vbroadcastss %1, %0" : "=x"(v) : "m"(*w));
  }
  MDLX_AVX2 static void add(V& a, const V& b) { a = _mm256_add_ps(a, b); }
  static constexpr bool kShift = false;  // no lane shift across the 128-bit halves
  MDLX_AVX2 static void shift(V&, const V&, const V&, std::size_t) {}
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
    if (f.post) v = _mm256_fmadd_ps(v, f.post_scale, f.post_shift);
  }
};

template <class Ops>
inline void make_finish(typename Ops::Finish& f, const Activation& a) {
  Ops::set1(f.alpha, a.alpha);
  Ops::set1(f.beta, a.beta);
  Ops::set1(f.post_scale, a.post_scale);
  Ops::set1(f.post_shift, a.post_shift);
  f.kind = a.kind;
  f.post = a.has_post();
}

// The padded columns a tile of `vectors` vectors reads past its first,
// without split.
template <class Ops>
constexpr std::size_t tile_span(std::size_t vectors, std::size_t k) {
  return Ops::kShift ? (vectors + 1) * Ops::kLanes : vectors * Ops::kLanes + k - 1;
}

// Where one band of output rows reads. Row rr of the band (for a one-row
// band, kernel row rr) is padded[rr] in the padded copy and inplace[rr] in
// the input, where padded column c is input column c - pl; a zero row of
// the copy stands in for a row outside the input. A tile reads in place
// when all its columns are inside the input rows. With split, the odd half
// of a padded row starts `half` floats after the even one.
struct BandSource {
  static constexpr std::size_t kMaxRows = (Avx512Ops::kRows - 1) * 2 + 5;
  const float* padded[kMaxRows];
  const float* inplace[kMaxRows];
  std::size_t half = 0, pl = 0;
  std::size_t inplace_end = 0;  // pl + in_w, or 0 when nothing reads in place

  // Whether the tile at output column col, reading padded columns
  // [col, col + span), can read in place.
  bool in_place(std::size_t col, std::size_t span) const { return col >= pl && col + span <= inplace_end; }
};

// R output rows x N vectors from column `col`, read from rows[rr] + in_col,
// with NAcc partial sums per vector (2 in the 32-column blocks, 4 past
// them); stores through `masks` when given. Input row rr feeds output row o
// with kernel row rr - o*SH, so going down the rows, then across kj, gives
// each sum its taps in order. The loops have constant trip counts and are
// unrolled whole, which puts the accumulators in registers; plain loops
// rather than nested generic lambdas keep the instrumented build's compile
// time in bounds.
template <class Ops, std::size_t K, std::size_t SH, std::size_t R, std::size_t N, std::size_t NAcc,
          bool Split>
inline void depthwise_tile(const float* const* rows, std::size_t in_col, std::size_t half, const float* w,
                           float bias, const typename Ops::Finish& fin, float* const* out, std::size_t col,
                           const typename Ops::Mask* masks) {
  using V = typename Ops::V;
  constexpr std::size_t kInRows = (R - 1) * SH + K;
  // Hides the weights from the band's loop: hoisted out of it, their
  // broadcasts would not fit in the registers and get spilled.
  asm("" : "+r"(w));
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
    const float* row = rows[rr] + in_col;
    // Not for the 3x3 stride-2 bands, which run faster on the loads.
    constexpr bool kShift = Ops::kShift && !Split && !(K == 3 && SH == 2);
    V a[N + 1];
    if constexpr (kShift)
#pragma GCC unroll 16
      for (std::size_t n = 0; n <= N; ++n) Ops::load(a[n], row + n * Ops::kLanes);
#pragma GCC unroll 16
    for (std::size_t kj = 0; kj < K; ++kj) {
      const float* s = Split ? row + (kj & 1) * half + kj / 2 : row + kj;
      V x[N];
#pragma GCC unroll 16
      for (std::size_t n = 0; n < N; ++n) {
        if constexpr (kShift)
          Ops::shift(x[n], a[n], a[n + 1], kj);
        else
          Ops::load(x[n], s + n * Ops::kLanes);
      }
#pragma GCC unroll 16
      for (std::size_t o = 0; o < R; ++o) {
        if (rr < o * SH || rr - o * SH >= K) continue;
        const std::size_t t = (rr - o * SH) * K + kj;
        V wv;
        Ops::bcast(wv, w + t);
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

// The tiles of one band row, left to right: the 32-column blocks two
// vectors at a time, then the rest one vector at a time (a 16-lane vector
// there covers two 8-column blocks, which sum alike), the last one masked.
// Calls f(col, vectors, masked).
template <std::size_t L, class F>
inline void for_each_tile(std::size_t out_w, F&& f) {
  std::size_t main_end = out_w / 32 * 32, col = 0;
  for (; col < main_end; col += 2 * L) f(col, 2, false);
  for (; col + L <= out_w; col += L) f(col, 1, false);
  if (col < out_w) f(col, 1, true);
}

// One band of R output rows across the whole width, each tile read in
// place or from the padded copy.
template <class Ops, std::size_t K, std::size_t SH, std::size_t R, bool Split>
inline void depthwise_band(const BandSource& src, const float* w, float bias, const typename Ops::Finish& fin,
                           float* const* out, std::size_t out_w) {
  constexpr std::size_t L = Ops::kLanes;
  std::size_t main_end = out_w / 32 * 32, col = 0;
  for (; col < main_end; col += 2 * L) {
    bool in = src.in_place(col, tile_span<Ops>(2, K));
    depthwise_tile<Ops, K, SH, R, 2, 2, Split>(in ? src.inplace : src.padded, in ? col - src.pl : col,
                                               src.half, w, bias, fin, out, col, nullptr);
  }
  for (; col + L <= out_w; col += L) {
    bool in = src.in_place(col, tile_span<Ops>(1, K));
    depthwise_tile<Ops, K, SH, R, 1, 4, Split>(in ? src.inplace : src.padded, in ? col - src.pl : col,
                                               src.half, w, bias, fin, out, col, nullptr);
  }
  if (col < out_w) {
    typename Ops::Mask m;
    Ops::mask(m, out_w - col);
    bool in = src.in_place(col, tile_span<Ops>(1, K));
    depthwise_tile<Ops, K, SH, R, 1, 4, Split>(in ? src.inplace : src.padded, in ? col - src.pl : col,
                                               src.half, w, bias, fin, out, col, &m);
  }
}

template <class Ops, std::size_t K, std::size_t SH, bool Split, std::size_t... R>
inline void depthwise_band_of(std::size_t rows, const BandSource& src, const float* w, float bias,
                              const typename Ops::Finish& fin, float* const* out, std::size_t out_w,
                              std::index_sequence<R...>) {
  ((rows == R + 1 ? depthwise_band<Ops, K, SH, R + 1, Split>(src, w, bias, fin, out, out_w) : void()), ...);
}

// One input plane: the padded copy, and the input itself when tiles with
// stride 1 read it in place.
struct PlaneInput {
  const float* padded;
  const float* x;
  std::size_t in_h, in_w, pt, pl;
  bool in_place;
};

template <class Ops, std::size_t K, bool Split>
inline void depthwise_plane_simd(const PlaneInput& in, const PaddedPlane& l, const Conv2dParams& p,
                                 const float* w, float bias, const Activation& act, std::size_t out_h,
                                 std::size_t out_w, float* y) {
  // Split planes and 3x3 stride-2 bands gain nothing from more than 4 rows
  // (measured), and every band height is code of its own.
  constexpr std::size_t RMax = Split ? std::min<std::size_t>(Ops::kRows, 4) : Ops::kRows;
  constexpr std::size_t RMax2 = K == 3 ? std::min<std::size_t>(RMax, 4) : RMax;
  typename Ops::Finish fin;
  make_finish<Ops>(fin, act);
  BandSource src;
  src.half = l.width;
  src.pl = in.pl;
  src.inplace_end = in.in_place ? in.pl + in.in_w : 0;
  std::size_t row_stride = l.width * (Split ? 2 : 1);
  auto set_row = [&](std::size_t rr, std::size_t r) {
    src.padded[rr] = in.padded + r * row_stride;
    long ih = static_cast<long>(r) - static_cast<long>(in.pt);
    bool inside = ih >= 0 && ih < static_cast<long>(in.in_h);
    src.inplace[rr] = inside ? in.x + static_cast<std::size_t>(ih) * in.in_w : src.padded[rr] + in.pl;
  };
  float* out[RMax];
  bool banded = p.dilation_h == 1 && (p.stride_h == 1 || p.stride_h == 2);
  for (std::size_t oh = 0; oh < out_h;) {
    // Bands of rmax rows, the last two evened out (13 rows as 6+4+3).
    std::size_t left = out_h - oh;
    std::size_t rows = 1;
    std::size_t rmax = p.stride_h == 1 ? RMax : RMax2;
    if (banded) rows = left <= rmax ? left : left < 2 * rmax ? (left + 1) / 2 : rmax;
    for (std::size_t o = 0; o < rows; ++o) out[o] = y + (oh + o) * out_w;
    if (banded) {
      std::size_t n = (rows - 1) * p.stride_h + K;
      for (std::size_t rr = 0; rr < n; ++rr) set_row(rr, oh * p.stride_h + rr);
      if (p.stride_h == 1)
        depthwise_band_of<Ops, K, 1, Split>(rows, src, w, bias, fin, out, out_w,
                                            std::make_index_sequence<RMax>{});
      else
        depthwise_band_of<Ops, K, 2, Split>(rows, src, w, bias, fin, out, out_w,
                                            std::make_index_sequence<RMax2>{});
    } else {
      for (std::size_t ki = 0; ki < K; ++ki) set_row(ki, oh * p.stride_h + ki * p.dilation_h);
      depthwise_band<Ops, K, 1, 1, Split>(src, w, bias, fin, out, out_w);
    }
    oh += rows;
  }
}

template <std::size_t K>
MDLX_AVX512 __attribute__((flatten)) void depthwise_plane_avx512(const PlaneInput& in, const PaddedPlane& l,
                                                                 const Conv2dParams& p, const float* w,
                                                                 float bias, const Activation& act,
                                                                 std::size_t out_h, std::size_t out_w,
                                                                 float* y) {
  if (l.split)
    depthwise_plane_simd<Avx512Ops, K, true>(in, l, p, w, bias, act, out_h, out_w, y);
  else
    depthwise_plane_simd<Avx512Ops, K, false>(in, l, p, w, bias, act, out_h, out_w, y);
}

template <std::size_t K>
MDLX_AVX2 __attribute__((flatten)) void depthwise_plane_avx2(const PlaneInput& in, const PaddedPlane& l,
                                                             const Conv2dParams& p, const float* w,
                                                             float bias, const Activation& act,
                                                             std::size_t out_h, std::size_t out_w, float* y) {
  if (l.split)
    depthwise_plane_simd<Avx2Ops, K, true>(in, l, p, w, bias, act, out_h, out_w, y);
  else
    depthwise_plane_simd<Avx2Ops, K, false>(in, l, p, w, bias, act, out_h, out_w, y);
}

#undef MDLX_AVX512

// The padded columns the tiles that cannot read in place need: [0, lo_end)
// and [hi_start, width).
template <class Ops>
std::pair<std::size_t, std::size_t> padded_columns(std::size_t k, std::size_t pl, std::size_t in_w,
                                                   std::size_t out_w, std::size_t width) {
  std::size_t lo_end = 0, hi_start = width;
  for_each_tile<Ops::kLanes>(out_w, [&](std::size_t col, std::size_t vectors, bool) {
    std::size_t span = tile_span<Ops>(vectors, k);
    if (col >= pl && col + span <= pl + in_w) return;
    if (col < pl)
      lo_end = std::max(lo_end, col + span);
    else
      hi_start = std::min(hi_start, col);
  });
  return {lo_end, hi_start};
}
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
  // Stride-2 bands read their many rows faster from the copy, and so does
  // an input too large to be in cache, which the copy streams in.
  bool in_place =
      fast && !l.split && p.stride_h == 1 && batch * channels * in_h * in_w <= (std::size_t{2} << 20);
  std::size_t lo_end = l.width, hi_start = 0;  // the whole copy
  if (in_place)
    std::tie(lo_end, hi_start) = avx512 ? padded_columns<Avx512Ops>(k, p.pad_left, in_w, out_w, l.width)
                                        : padded_columns<Avx2Ops>(k, p.pad_left, in_w, out_w, l.width);
  std::size_t plane_floats = l.rows * l.width * (l.split ? 2 : 1);
  std::size_t planes = batch * channels;
  std::size_t grain = std::max<std::size_t>(1, 16384 / std::max<std::size_t>(1, out_h * out_w));
  ScratchSlots slots(plane_floats);
  std::vector<unsigned char> zeroed(pool::thread_count() + 1, 0);  // per slot, as ScratchSlots
  pool::parallel_for(0, planes, grain, [&](std::size_t begin, std::size_t end) {
    float* buf = slots.get();
    if (unsigned char& z = zeroed[pool::worker_index()]; !z) {
      zero_padded(l, buf);
      z = 1;
    }
    for (std::size_t i = begin; i < end; ++i) {
      std::size_t c = i % channels;
      const float* xp = x + i * in_h * in_w;
      fill_padded(xp, in_h, in_w, p.pad_top, p.pad_left, l, buf, fast, lo_end, hi_start);
      const float* w = weights.data() + c * p.kernel_h * p.kernel_w;
      float b = bias.empty() ? 0.0f : bias[c];
      float* yp = y + i * out_h * out_w;
      PlaneInput in{buf, xp, in_h, in_w, p.pad_top, p.pad_left, in_place};
      if (avx512) {
        if (k == 3)
          depthwise_plane_avx512<3>(in, l, p, w, b, act, out_h, out_w, yp);
        else
          depthwise_plane_avx512<5>(in, l, p, w, b, act, out_h, out_w, yp);
      } else if (fast) {
        if (k == 3)
          depthwise_plane_avx2<3>(in, l, p, w, b, act, out_h, out_w, yp);
        else
          depthwise_plane_avx2<5>(in, l, p, w, b, act, out_h, out_w, yp);
      } else {
        depthwise_plane_portable(buf, l, p, w, b, act, out_h, out_w, yp);
      }
    }
  });
}

}  // namespace mdlx::kernels::detail
