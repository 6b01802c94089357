/*
 * Computes single-precision C = A·B with an optional epilogue. A is packed into panels of kMR rows
 * and B into panels of kNR columns, both laid out depth-major, so each depth step reads
 * consecutive floats. plan_tiles chooses block sizes and counts. Each tile runs on a micro-kernel
 * chosen once per call: portable, AVX2 or AVX-512. Every micro-kernel sums a 6 x 16 (or 12 x 32)
 * block over kc depth steps, then a write-out adds the existing C when accumulating and applies
 * scale, row bias, column bias and the activation. Only the valid mr x nr part is stored. Indirect
 * kernels read B row p at b + offs[p] instead of from a packed panel. The sgemm overloads all pass
 * through run_gemm.
 */
#include "mdlx/kernels/gemm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mdlx/kernels/gemm_driver.h"
#include "mdlx/kernels/simd_avx2.h"
#include "mdlx/kernels/simd_avx512.h"
#include "mdlx/pool.h"

namespace mdlx::kernels {
namespace detail {

// Prints the reason to stderr and aborts, so it never returns and callers need no error path after
// it.
void precondition_failed(const char* what) {
  std::fprintf(stderr, "mdlx kernel precondition failed: %s\n", what);
  std::abort();
}

// std::aligned_alloc needs the size to be a multiple of the alignment, so the byte count is
// rounded up to 64. For example, count 10 is 40 bytes, which becomes 64. A count of 0 still
// allocates one 64-byte block.
AlignedFloats aligned_floats(std::size_t count) {
  std::size_t bytes = round_up(std::max<std::size_t>(count, 1) * sizeof(float), 64);
  void* p = std::aligned_alloc(64, bytes);
  if (p == nullptr) precondition_failed("out of memory for kernel scratch");
  return AlignedFloats(static_cast<float*>(p));
}

// Writes a kc x kMR panel with depth outermost: out[p * kMR + r] holds A(i0 + r, k0 + p), so each
// depth step of the micro-kernel reads kMR consecutive floats. When fewer than kMR rows remain,
// the panel is zeroed first, so the padding rows hold 0 and not leftover data.
void pack_a_panel(MatrixView a, std::size_t i0, std::size_t rows, std::size_t k0, std::size_t kc,
                  float* out) {
  if (rows < kMR) std::memset(out, 0, kc * kMR * sizeof(float));
  for (std::size_t r = 0; r < rows; ++r) {
    const float* src = a.data + static_cast<std::ptrdiff_t>(i0 + r) * a.row_stride +
                       static_cast<std::ptrdiff_t>(k0) * a.col_stride;
    // Contiguous rows index directly. Other views step by col_stride, which covers transposed
    // views.
    if (a.col_stride == 1) {
      for (std::size_t p = 0; p < kc; ++p) out[p * kMR + r] = src[p];
    } else {
      for (std::size_t p = 0; p < kc; ++p)
        out[p * kMR + r] = src[static_cast<std::ptrdiff_t>(p) * a.col_stride];
    }
  }
}

// Lays B out as kc rows of kNR floats, with out[p * kNR + c] = B(k0 + p, j0 + c). Columns past
// cols are set to 0, so a partial panel still gives full-width loads.
void pack_b_panel(MatrixView b, std::size_t j0, std::size_t cols, std::size_t k0, std::size_t kc,
                  float* out) {
  for (std::size_t p = 0; p < kc; ++p) {
    const float* src = b.data + static_cast<std::ptrdiff_t>(k0 + p) * b.row_stride +
                       static_cast<std::ptrdiff_t>(j0) * b.col_stride;
    float* dst = out + p * kNR;
    // A full row that is contiguous in memory is copied with one memcpy.
    if (b.col_stride == 1 && cols == kNR) {
      std::memcpy(dst, src, kNR * sizeof(float));
      continue;
    }
    std::size_t c = 0;
    for (; c < cols; ++c) dst[c] = src[static_cast<std::ptrdiff_t>(c) * b.col_stride];
    for (; c < kNR; ++c) dst[c] = 0.0f;
  }
}

// Row blocks hold at most 96 rows, split evenly and rounded to kWideMR; for example, m = 100 gives
// 2 tiles of round_up(50, kWideMR) rows. Column blocks start at up to 512 columns. They are
// halved, staying multiples of kWideNR, while the task count is below the pool's wish and the
// block is wider than two kWideNR.
TilePlan plan_wide_tiles(std::size_t items, std::size_t m, std::size_t n) {
  TilePlan p;
  p.m_tiles = (m + 95) / 96;
  p.mb = round_up((m + p.m_tiles - 1) / p.m_tiles, kWideMR);
  p.nb = std::min<std::size_t>(round_up(n, kWideNR), 512);
  const std::size_t want = pool::tasks_wanted();
  while (p.nb > 2 * kWideNR && items * p.m_tiles * ((n + p.nb - 1) / p.nb) < want)
    p.nb = round_up(p.nb / 2, kWideNR);
  p.n_tiles = (n + p.nb - 1) / p.nb;
  return p;
}

TilePlan plan_tiles(std::size_t items, std::size_t m, std::size_t n, std::size_t k) {
  TilePlan p;
  // An empty product returns the plan as default-built.
  if (m == 0 || n == 0) return p;
  // Splits total into the fewest blocks no larger than cap, sizes them evenly, rounds the size up
  // to unit, then recounts, because rounding can leave one block spare. For example, total 31, cap
  // 8, unit 6 first gives 4 blocks of round_up(8, 6) = 12, and 31 then needs only 3 of them.
  auto even_split = [](std::size_t total, std::size_t cap, std::size_t unit, std::size_t& size,
                       std::size_t& count) {
    count = (total + cap - 1) / cap;
    size = round_up((total + count - 1) / count, unit);
    count = (total + size - 1) / size;
  };
  std::size_t mcap = 240, ncap = 192;
  even_split(m, mcap, kMR, p.mb, p.m_tiles);
  even_split(n, ncap, kNR, p.nb, p.n_tiles);
  // Enough tiles to keep every thread busy, but none so small that the
  // pool's overhead dominates.
  double macs = static_cast<double>(items) * m * n * std::max<std::size_t>(k, 1);
  // The target task count is the pool's wish, capped at one task per 2^18 multiply-adds plus one.
  // For example, items 1 and m = n = k = 64 is 262144 MACs, so want = min(tasks_wanted, 2).
  std::size_t want =
      std::min<std::size_t>(pool::tasks_wanted(), static_cast<std::size_t>(macs / (1 << 18)) + 1);
  // Halves the column block first, then the row block. Neither goes to two micro-tiles or fewer,
  // and the loop stops once neither can shrink.
  while (items * p.tiles() < want) {
    if (p.nb > 2 * kNR) {
      ncap = round_up(p.nb / 2, kNR);
      even_split(n, ncap, kNR, p.nb, p.n_tiles);
    } else if (p.mb > 2 * kMR) {
      mcap = round_up(p.mb / 2, kMR);
      even_split(m, mcap, kMR, p.mb, p.m_tiles);
    } else {
      break;
    }
  }
  return p;
}

namespace {

// Writes a finished 6 x 16 block held in t to C, portable form.
void store_tile_portable(const float* t, float* c, std::size_t ldc, std::size_t mr, std::size_t nr,
                         bool accumulate, const TileEpilogue* ep) {
  for (std::size_t r = 0; r < mr; ++r) {
    float* cr = c + r * ldc;
    for (std::size_t j = 0; j < nr; ++j) {
      float v = t[r * kNR + j];
      // The existing C is added before scaling, so with an epilogue an accumulated tile scales the
      // old C value too. The vector write-outs follow the same order.
      if (accumulate) v += cr[j];
      if (ep != nullptr) {
        v *= ep->scale;
        if (ep->row_bias != nullptr) v += ep->row_bias[r];
        if (ep->col_bias != nullptr) v += ep->col_bias[j];
        v = ep->activation.apply(v);
      }
      cr[j] = v;
    }
  }
}

// Always sums the full kMR x kNR block and stores only mr x nr of it. Rows and columns beyond
// those come from the zero padding of the packed panels.
void micro_portable(std::size_t kc, const float* a, const float* b, float* c, std::size_t ldc, std::size_t mr,
                    std::size_t nr, bool accumulate, const TileEpilogue* ep) {
  float t[kMR * kNR] = {};
  for (std::size_t p = 0; p < kc; ++p) {
    const float* ap = a + p * kMR;
    const float* bp = b + p * kNR;
    for (std::size_t r = 0; r < kMR; ++r) {
      float av = ap[r];
      for (std::size_t j = 0; j < kNR; ++j) t[r * kNR + j] += av * bp[j];
    }
  }
  store_tile_portable(t, c, ldc, mr, nr, accumulate, ep);
}

// Two masks split nr over the two 8-lane halves: nr = 11 gives 8 lanes in m0 and 3 in m1, and nr =
// 5 gives 5 and 0. Masked loads do not touch memory in lanes that are off, so C and col_bias need
// only nr valid floats. A full tile skips masking.
template <ActivationKind K>
MDLX_AVX2 void store_tile_avx2(const float* t, float* c, std::size_t ldc, std::size_t mr, std::size_t nr,
                               bool accumulate, const TileEpilogue* ep) {
  __m256i m0 = avx2::tail_mask(nr < 8 ? nr : 8);
  __m256i m1 = avx2::tail_mask(nr > 8 ? nr - 8 : 0);
  bool full = nr == kNR;
  __m256 scale = _mm256_set1_ps(ep ? ep->scale : 1.0f);
  __m256 alpha = _mm256_set1_ps(ep ? ep->activation.alpha : 0.0f);
  __m256 beta = _mm256_set1_ps(ep ? ep->activation.beta : 0.0f);
  const avx2::PostAffine post(ep ? ep->activation : Activation{});
  __m256 cb0 = _mm256_setzero_ps(), cb1 = _mm256_setzero_ps();
  if (ep != nullptr && ep->col_bias != nullptr) {
    cb0 = full ? _mm256_loadu_ps(ep->col_bias) : _mm256_maskload_ps(ep->col_bias, m0);
    cb1 = full ? _mm256_loadu_ps(ep->col_bias + 8) : _mm256_maskload_ps(ep->col_bias + 8, m1);
  }
  for (std::size_t r = 0; r < mr; ++r) {
    float* cr = c + r * ldc;
    // t must be 32-byte aligned, as _mm256_load_ps requires.
    __m256 v0 = _mm256_load_ps(t + r * kNR);
    __m256 v1 = _mm256_load_ps(t + r * kNR + 8);
    if (accumulate) {
      v0 = _mm256_add_ps(v0, full ? _mm256_loadu_ps(cr) : _mm256_maskload_ps(cr, m0));
      v1 = _mm256_add_ps(v1, full ? _mm256_loadu_ps(cr + 8) : _mm256_maskload_ps(cr + 8, m1));
    }
    if (ep != nullptr) {
      __m256 rb = _mm256_set1_ps(ep->row_bias != nullptr ? ep->row_bias[r] : 0.0f);
      // fmadd forms v * scale + row bias with one rounding, then adds the column bias; the
      // portable path rounds after each step, so the last bit can differ.
      v0 = _mm256_add_ps(_mm256_fmadd_ps(v0, scale, rb), cb0);
      v1 = _mm256_add_ps(_mm256_fmadd_ps(v1, scale, rb), cb1);
      v0 = post.apply(avx2::activate<K>(v0, alpha, beta));
      v1 = post.apply(avx2::activate<K>(v1, alpha, beta));
    }
    if (full) {
      _mm256_storeu_ps(cr, v0);
      _mm256_storeu_ps(cr + 8, v1);
    } else {
      _mm256_maskstore_ps(cr, m0, v0);
      _mm256_maskstore_ps(cr + 8, m1, v1);
    }
  }
}

// B row p of the panel: packed at b + p * NR, or (indirect) at b + offs[p].
template <bool Indirect>
MDLX_AVX2_INLINE void micro_avx2_body(std::size_t kc, const float* a, const float* b,
                                      const std::ptrdiff_t* offs, float* c, std::size_t ldc, std::size_t mr,
                                      std::size_t nr, bool accumulate, const TileEpilogue* ep) {
  // Twelve accumulators: row r keeps columns 0–7 in cr0 and 8–15 in cr1.
  __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps();
  __m256 c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps();
  __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps();
  __m256 c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps();
  __m256 c40 = _mm256_setzero_ps(), c41 = _mm256_setzero_ps();
  __m256 c50 = _mm256_setzero_ps(), c51 = _mm256_setzero_ps();
// One depth step loads B row P once as two halves, then broadcasts each of the six A values of
// that step and multiply-adds it into its row's pair.
#define MDLX_GEMM_STEP(P)                                  \
  {                                                        \
    const float* bp = Indirect ? b + offs[P] : b + (P)*16; \
    __m256 b0 = _mm256_loadu_ps(bp);                       \
    __m256 b1 = _mm256_loadu_ps(bp + 8);                   \
    __m256 av = _mm256_broadcast_ss(a + (P)*6 + 0);        \
    c00 = _mm256_fmadd_ps(av, b0, c00);                    \
    c01 = _mm256_fmadd_ps(av, b1, c01);                    \
    av = _mm256_broadcast_ss(a + (P)*6 + 1);               \
    c10 = _mm256_fmadd_ps(av, b0, c10);                    \
    c11 = _mm256_fmadd_ps(av, b1, c11);                    \
    av = _mm256_broadcast_ss(a + (P)*6 + 2);               \
    c20 = _mm256_fmadd_ps(av, b0, c20);                    \
    c21 = _mm256_fmadd_ps(av, b1, c21);                    \
    av = _mm256_broadcast_ss(a + (P)*6 + 3);               \
    c30 = _mm256_fmadd_ps(av, b0, c30);                    \
    c31 = _mm256_fmadd_ps(av, b1, c31);                    \
    av = _mm256_broadcast_ss(a + (P)*6 + 4);               \
    c40 = _mm256_fmadd_ps(av, b0, c40);                    \
    c41 = _mm256_fmadd_ps(av, b1, c41);                    \
    av = _mm256_broadcast_ss(a + (P)*6 + 5);               \
    c50 = _mm256_fmadd_ps(av, b0, c50);                    \
    c51 = _mm256_fmadd_ps(av, b1, c51);                    \
  }
  std::size_t p = 0;
  // Unrolled by four: a moves 4 x 6 floats and b moves 4 x 16 floats (or offs moves 4 entries).
  // The second loop handles kc % 4.
  for (; p + 4 <= kc; p += 4) {
    // clang-format off
    MDLX_GEMM_STEP(0) MDLX_GEMM_STEP(1) MDLX_GEMM_STEP(2) MDLX_GEMM_STEP(3)
    // clang-format on
    a += 24;
    if constexpr (Indirect)
      offs += 4;
    else
      b += 64;
  }
  for (; p < kc; ++p) {
    MDLX_GEMM_STEP(0)
    a += 6;
    if constexpr (Indirect)
      offs += 1;
    else
      b += 16;
  }
#undef MDLX_GEMM_STEP
  // The block goes through an aligned stack array, so one write-out serves every mr and nr. A null
  // epilogue selects the None instantiation.
  alignas(32) float t[kMR * kNR];
  _mm256_store_ps(t + 0, c00);
  _mm256_store_ps(t + 8, c01);
  _mm256_store_ps(t + 16, c10);
  _mm256_store_ps(t + 24, c11);
  _mm256_store_ps(t + 32, c20);
  _mm256_store_ps(t + 40, c21);
  _mm256_store_ps(t + 48, c30);
  _mm256_store_ps(t + 56, c31);
  _mm256_store_ps(t + 64, c40);
  _mm256_store_ps(t + 72, c41);
  _mm256_store_ps(t + 80, c50);
  _mm256_store_ps(t + 88, c51);
  ActivationKind kind = ep != nullptr ? ep->activation.kind : ActivationKind::None;
  with_activation(kind, [&]<ActivationKind K>() { store_tile_avx2<K>(t, c, ldc, mr, nr, accumulate, ep); });
}

MDLX_AVX2 void micro_avx2(std::size_t kc, const float* a, const float* b, float* c, std::size_t ldc,
                          std::size_t mr, std::size_t nr, bool accumulate, const TileEpilogue* ep) {
  micro_avx2_body<false>(kc, a, b, nullptr, c, ldc, mr, nr, accumulate, ep);
}

MDLX_AVX2 void micro_indirect_avx2(std::size_t kc, const float* a, const float* b, const std::ptrdiff_t* offs,
                                   float* c, std::size_t ldc, std::size_t mr, std::size_t nr, bool accumulate,
                                   const TileEpilogue* ep) {
  micro_avx2_body<true>(kc, a, b, offs, c, ldc, mr, nr, accumulate, ep);
}

// Enables AVX-512 per function. The functions marked with it are reached only through the
// selectors below, after cpu_has_avx512 returned true.
#define MDLX_AVX512 __attribute__((target("avx512f,avx2,fma")))

// Where a block's finished rows go.
struct RowsOut {
  float* c;
  std::size_t ldc, mr;
  __mmask16 m0, m1;  // the columns of the two halves (m1 unused for one)
  bool accumulate;
  const TileEpilogue* ep;
};

// The rows of a finished block of R rows x H 16-column halves written from
// registers, lane for lane the AVX2 write-out's steps: (+ C), v * scale +
// row bias + column bias, then the activation.
template <ActivationKind K, std::size_t R, std::size_t H>
MDLX_AVX512 __attribute__((always_inline)) inline void write_rows(const __m512 (&rows)[R][H],
                                                                  const RowsOut& o) {
  const TileEpilogue* ep = o.ep;
  const __mmask16 mask[2] = {o.m0, o.m1};
  const __m512 scale = _mm512_set1_ps(ep != nullptr ? ep->scale : 1.0f);
  __m512 cb[H];
  // The column bias is loaded once per half under that half's mask; lanes past nr read as 0.
  for (std::size_t h = 0; h < H; ++h)
    cb[h] = ep != nullptr && ep->col_bias != nullptr ? _mm512_maskz_loadu_ps(mask[h], ep->col_bias + 16 * h)
                                                     : _mm512_setzero_ps();
  const avx512::Finish fin(ep != nullptr ? ep->activation : Activation{});
  for (std::size_t r = 0; r < o.mr; ++r) {
    float* cr = o.c + r * o.ldc;
    const __m512 rb = _mm512_set1_ps(ep != nullptr && ep->row_bias != nullptr ? ep->row_bias[r] : 0.0f);
    for (std::size_t h = 0; h < H; ++h) {
      __m512 v = rows[r][h];
      // maskz gives 0 in lanes past nr, and the masked store leaves those C columns untouched.
      if (o.accumulate) v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(mask[h], cr + 16 * h));
      if (ep != nullptr) v = avx512::activate<K>(_mm512_add_ps(_mm512_fmadd_ps(v, scale, rb), cb[h]), fin);
      _mm512_mask_storeu_ps(cr + 16 * h, mask[h], v);
    }
  }
}

// write_rows for a run-time activation.
template <std::size_t R, std::size_t H>
MDLX_AVX512 __attribute__((always_inline)) inline void write_rows_for(const __m512 (&rows)[R][H],
                                                                      const RowsOut& o) {
  using K = ActivationKind;
  // Turns the run-time kind into the template argument K; with no epilogue it takes the None case.
  switch (o.ep != nullptr ? o.ep->activation.kind : K::None) {
    case K::None: write_rows<K::None>(rows, o); return;
    case K::Relu: write_rows<K::Relu>(rows, o); return;
    case K::Clip: write_rows<K::Clip>(rows, o); return;
    case K::HardSigmoid: write_rows<K::HardSigmoid>(rows, o); return;
    case K::HardSwish: write_rows<K::HardSwish>(rows, o); return;
    case K::Sigmoid: write_rows<K::Sigmoid>(rows, o); return;
    case K::LeakyRelu: write_rows<K::LeakyRelu>(rows, o); return;
  }
}

// 6 x 16 with AVX-512, the AVX2 kernel's sums one 16-lane row at a time:
// B row p packed at b + p * kNR, or (Indirect) at b + offs[p].
template <bool Indirect>
MDLX_AVX512 __attribute__((always_inline)) inline void micro_avx512_body(
    std::size_t kc, const float* a, const float* b, const std::ptrdiff_t* offs, float* c, std::size_t ldc,
    std::size_t mr, std::size_t nr, bool accumulate, const TileEpilogue* ep) {
  // kNR columns fit in one 16-lane register, so acc is [kMR][1] and write_rows_for sees H = 1.
  __m512 acc[kMR][1];
  for (std::size_t r = 0; r < kMR; ++r) acc[r][0] = _mm512_setzero_ps();
  for (std::size_t p = 0; p < kc; ++p) {
    const __m512 bv = _mm512_loadu_ps(Indirect ? b + offs[p] : b + p * kNR);
    const float* ap = a + p * kMR;
#pragma GCC unroll 6
    for (std::size_t r = 0; r < kMR; ++r) acc[r][0] = _mm512_fmadd_ps(_mm512_set1_ps(ap[r]), bv, acc[r][0]);
  }
  // nr of 16 or more enables every lane. Smaller nr gives the low nr bits: nr = 5 gives 0b11111.
  // m1 is 0 because there is no second half.
  const __mmask16 m0 = nr >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << nr) - 1);
  write_rows_for(acc, RowsOut{c, ldc, mr, m0, 0, accumulate, ep});
}

MDLX_AVX512 void micro_avx512(std::size_t kc, const float* a, const float* b, float* c, std::size_t ldc,
                              std::size_t mr, std::size_t nr, bool accumulate, const TileEpilogue* ep) {
  micro_avx512_body<false>(kc, a, b, nullptr, c, ldc, mr, nr, accumulate, ep);
}

MDLX_AVX512 void micro_indirect_avx512(std::size_t kc, const float* a, const float* b,
                                       const std::ptrdiff_t* offs, float* c, std::size_t ldc, std::size_t mr,
                                       std::size_t nr, bool accumulate, const TileEpilogue* ep) {
  micro_avx512_body<true>(kc, a, b, offs, c, ldc, mr, nr, accumulate, ep);
}

// 12 x 32 with AVX-512: two 6-row A panels, B rows of 32 floats read in
// place (masked to nr, so no float past column nr is touched). The finished
// block is written from its registers.
MDLX_AVX512 void micro_wide_indirect_avx512(std::size_t kc, const float* a0, const float* a1, const float* b,
                                            const std::ptrdiff_t* offs, float* c, std::size_t ldc,
                                            std::size_t mr, std::size_t nr, bool accumulate,
                                            const TileEpilogue* ep) {
  // Splits nr across two 16-lane halves: nr = 20 gives a full m0 and (1 << 4) - 1 in m1, that is,
  // the first 4 lanes. With nr of 16 or less, m1 is 0 and the second half loads nothing.
  const __mmask16 m0 = nr >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << nr) - 1);
  const __mmask16 m1 = nr >= 32  ? __mmask16(0xFFFF)
                       : nr > 16 ? __mmask16((1u << (nr - 16)) - 1)
                                 : __mmask16(0);
// 24 accumulators, two per row for 32 columns; rows 10 and 11 use the suffixes a and b.
#define MDLX_W_ACC(r) __m512 c##r##0 = _mm512_setzero_ps(), c##r##1 = _mm512_setzero_ps();
  // clang-format off
  MDLX_W_ACC(0) MDLX_W_ACC(1) MDLX_W_ACC(2) MDLX_W_ACC(3) MDLX_W_ACC(4) MDLX_W_ACC(5)
  MDLX_W_ACC(6) MDLX_W_ACC(7) MDLX_W_ACC(8) MDLX_W_ACC(9) MDLX_W_ACC(a) MDLX_W_ACC(b)
  // clang-format on
#undef MDLX_W_ACC
#define MDLX_W_ROW(r, src)                      \
  {                                             \
    const __m512 av = _mm512_set1_ps(src);      \
    c##r##0 = _mm512_fmadd_ps(av, b0, c##r##0); \
    c##r##1 = _mm512_fmadd_ps(av, b1, c##r##1); \
  }
  for (std::size_t p = 0; p < kc; ++p) {
    // B rows are read where they lie through offs, not from a packed panel, so the masks keep each
    // load within the row's nr valid floats. a0 and a1 are packed 6-row panels, stepped by kMR per
    // depth step.
    const float* bp = b + offs[p];
    const __m512 b0 = _mm512_maskz_loadu_ps(m0, bp);
    const __m512 b1 = _mm512_maskz_loadu_ps(m1, bp + 16);
    const float* x = a0 + p * kMR;
    const float* z = a1 + p * kMR;
    // clang-format off
    MDLX_W_ROW(0, x[0]) MDLX_W_ROW(1, x[1]) MDLX_W_ROW(2, x[2])
    MDLX_W_ROW(3, x[3]) MDLX_W_ROW(4, x[4]) MDLX_W_ROW(5, x[5])
    MDLX_W_ROW(6, z[0]) MDLX_W_ROW(7, z[1]) MDLX_W_ROW(8, z[2])
    MDLX_W_ROW(9, z[3]) MDLX_W_ROW(a, z[4]) MDLX_W_ROW(b, z[5])
    // clang-format on
  }
#undef MDLX_W_ROW
  // Arranged as rows by halves, so write_rows_for handles all 12 rows with both masks. mr limits
  // how many rows are stored.
  const __m512 rows[kWideMR][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}, {c40, c41}, {c50, c51},
                                   {c60, c61}, {c70, c71}, {c80, c81}, {c90, c91}, {ca0, ca1}, {cb0, cb1}};
  write_rows_for(rows, RowsOut{c, ldc, mr, m0, m1, accumulate, ep});
}
#undef MDLX_AVX512

// Same as micro_portable, except B row p comes from b + offs[p], and all kNR floats of that row
// are read.
void micro_indirect_portable(std::size_t kc, const float* a, const float* b, const std::ptrdiff_t* offs,
                             float* c, std::size_t ldc, std::size_t mr, std::size_t nr, bool accumulate,
                             const TileEpilogue* ep) {
  float t[kMR * kNR] = {};
  for (std::size_t p = 0; p < kc; ++p) {
    const float* ap = a + p * kMR;
    const float* bp = b + offs[p];
    for (std::size_t r = 0; r < kMR; ++r) {
      float av = ap[r];
      for (std::size_t j = 0; j < kNR; ++j) t[r * kNR + j] += av * bp[j];
    }
  }
  store_tile_portable(t, c, ldc, mr, nr, accumulate, ep);
}

}  // namespace

// Write-out for a finished kMR x kNR block in t. It takes the AVX2 path only if usable(isa)
// reports AVX2, and then t must be 32-byte aligned.
void store_tile(const float* t, float* c, std::size_t ldc, std::size_t mr, std::size_t nr, bool accumulate,
                const TileEpilogue* ep, Isa isa) {
  if (usable(isa) != Isa::Avx2) {
    store_tile_portable(t, c, ldc, mr, nr, accumulate, ep);
    return;
  }
  ActivationKind kind = ep != nullptr ? ep->activation.kind : ActivationKind::None;
  with_activation(kind, [&]<ActivationKind K>() { store_tile_avx2<K>(t, c, ldc, mr, nr, accumulate, ep); });
}

namespace {
// __builtin_cpu_supports reads libgcc's CPU model, set up before main.
bool cpu_has_avx512() {
  // A function-local static, so the CPU query runs once, on first call, with thread-safe
  // initialisation.
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
}
}  // namespace

// Chosen once per GEMM. allow_avx512 lets a caller keep the AVX2 kernel even when the CPU has
// AVX-512F. All three kernels share one signature and the kMR x kNR tile.
MicroKernel micro_kernel(Isa isa, bool allow_avx512) {
  if (usable(isa) != Isa::Avx2) return &micro_portable;
  return allow_avx512 && cpu_has_avx512() ? &micro_avx512 : &micro_avx2;
}

IndirectMicroKernel indirect_micro_kernel(Isa isa, bool allow_avx512) {
  if (usable(isa) != Isa::Avx2) return &micro_indirect_portable;
  return allow_avx512 && cpu_has_avx512() ? &micro_indirect_avx512 : &micro_indirect_avx2;
}

// There is no portable or AVX2 form of the 12 x 32 kernel, so this returns nullptr unless AVX2 is
// usable and the CPU has AVX-512F.
WideIndirectMicroKernel wide_indirect_micro_kernel(Isa isa) {
  return usable(isa) == Isa::Avx2 && cpu_has_avx512() ? &micro_wide_indirect_avx512 : nullptr;
}

}  // namespace detail

using namespace detail;

namespace {

// A bias kind without bias data aborts once, before any tile runs.
void check_epilogue(const Epilogue& ep) {
  if (ep.bias_kind != BiasKind::None && ep.bias == nullptr) precondition_failed("epilogue bias missing");
}

template <class ASource, class BSource>
void run_gemm(std::size_t m, std::size_t n, std::size_t k, const ASource& a, const BSource& b, float* c,
              std::size_t ldc, const Epilogue& ep, Isa isa) {
  // ldc below n would make rows of C overlap, so it aborts first.
  if (ldc < n) precondition_failed("sgemm: ldc < n");
  check_epilogue(ep);
  // items is 1 here: a single product, tiled on its own.
  TilePlan plan = plan_tiles(1, m, n, k);
  MicroKernel mk = micro_kernel(isa);
  for_each_tile(1, plan, m, n,
                [&](std::size_t, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1,
                    float* scratch) { run_tile(a, b, k, i0, i1, j0, j1, c, ldc, ep, mk, scratch); });
}

}  // namespace

// Packed buffers come from std::aligned_alloc, so they are released with std::free.
void PackedA::Free::operator()(float* p) const { std::free(p); }
void PackedB::Free::operator()(float* p) const { std::free(p); }

// Stores ceil(m / kMR) panels of kMR x k floats back to back, with panel ip at ip * kMR * k. For
// example, m = 13 with 6-row panels gives 3 panels, and the last has 1 real row and 5 zeroed rows.
PackedA PackedA::pack(MatrixView a, std::size_t m, std::size_t k) {
  PackedA out;
  out.m_ = m;
  out.k_ = k;
  std::size_t panels = (m + kMR - 1) / kMR;
  out.data_.reset(aligned_floats(panels * kMR * k).release());
  for (std::size_t ip = 0; ip < panels; ++ip) {
    std::size_t i0 = ip * kMR;
    pack_a_panel(a, i0, std::min(kMR, m - i0), 0, k, out.data_.get() + ip * kMR * k);
  }
  return out;
}

// Stores ceil(n / kNR) panels of k x kNR floats, with panel jp at jp * kNR * k. Columns past n in
// the last panel are zero-filled by pack_b_panel.
PackedB PackedB::pack(MatrixView b, std::size_t k, std::size_t n) {
  PackedB out;
  out.k_ = k;
  out.n_ = n;
  std::size_t panels = (n + kNR - 1) / kNR;
  out.data_.reset(aligned_floats(panels * kNR * k).release());
  for (std::size_t jp = 0; jp < panels; ++jp) {
    std::size_t j0 = jp * kNR;
    pack_b_panel(b, j0, std::min(kNR, n - j0), 0, k, out.data_.get() + jp * kNR * k);
  }
  return out;
}

void sgemm(std::size_t m, std::size_t n, std::size_t k, MatrixView a, MatrixView b, float* c, std::size_t ldc,
           const Epilogue& ep, Isa isa) {
  run_gemm(m, n, k, StridedA{a, m}, StridedB{b, n}, c, ldc, ep, isa);
}

// The packed A supplies m and k, so only B's width n is passed.
void sgemm(const PackedA& a, MatrixView b, std::size_t n, float* c, std::size_t ldc, const Epilogue& ep,
           Isa isa) {
  run_gemm(a.rows(), n, a.depth(), PrepackedA{a.data(), a.depth()}, StridedB{b, n}, c, ldc, ep, isa);
}

// The packed B supplies k and n, so only A's height m is passed.
void sgemm(MatrixView a, std::size_t m, const PackedB& b, float* c, std::size_t ldc, const Epilogue& ep,
           Isa isa) {
  run_gemm(m, b.cols(), b.depth(), StridedA{a, m}, PrepackedB{b.data(), b.depth()}, c, ldc, ep, isa);
}

}  // namespace mdlx::kernels
