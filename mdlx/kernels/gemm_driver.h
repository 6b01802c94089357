// The tiled GEMM driver shared by sgemm and the convolutions.
//
// Internal to mdlx/kernels. A product is cut into tiles of the output;
// each tile walks k in blocks of KC, packs the panels it needs (unless the
// operand is pre-packed) into caller-provided scratch, and runs the 6 x 16
// micro-kernel, whose last k block applies the epilogue at write-out.
// Operand sources are small structs with a `panel` member returning a
// pointer to a zero-padded [kc][MR] (A) or [kc][NR] (B) panel.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/gemm.h"

namespace mdlx::kernels::detail {

inline constexpr std::size_t kMR = 6;
inline constexpr std::size_t kNR = 16;
inline constexpr std::size_t kKC = 256;

inline std::size_t round_up(std::size_t v, std::size_t m) { return (v + m - 1) / m * m; }

[[noreturn]] void precondition_failed(const char* what);

// The epilogue as seen by one micro-kernel call: bias pointers are already
// offset to the call's first row / column; null when absent or not yet
// the last k block.
struct TileEpilogue {
  const float* row_bias;
  const float* col_bias;
  Activation activation;
  float scale;
};

// C[0..mr)[0..nr) (+)= A panel x B panel; `ep` non-null on the last block.
using MicroKernel = void (*)(std::size_t kc, const float* a, const float* b, float* c, std::size_t ldc,
                             std::size_t mr, std::size_t nr, bool accumulate, const TileEpilogue* ep);

// On CPUs with AVX-512 the kernel works 16 lanes at a time, to the AVX2
// kernel's results; allow_avx512 false gives the AVX2 kernel itself.
MicroKernel micro_kernel(Isa isa, bool allow_avx512 = true);

// The same with B row p read in place at b + offs[p] (kNR floats, all
// readable even when nr < kNR), for convolutions that skip packing.
using IndirectMicroKernel = void (*)(std::size_t kc, const float* a, const float* b,
                                     const std::ptrdiff_t* offs, float* c, std::size_t ldc, std::size_t mr,
                                     std::size_t nr, bool accumulate, const TileEpilogue* ep);

IndirectMicroKernel indirect_micro_kernel(Isa isa, bool allow_avx512 = true);

// 2 kMR x 2 kNR in one call, on CPUs with AVX-512: A as two panels (a0
// rows 0..kMR-1, a1 the next kMR), B row p at b + offs[p], of which only
// the first nr floats are read. Null for Portable or without AVX-512; the
// indirect kernel above is then the one to use.
inline constexpr std::size_t kWideMR = 2 * kMR;
inline constexpr std::size_t kWideNR = 2 * kNR;
using WideIndirectMicroKernel = void (*)(std::size_t kc, const float* a0, const float* a1, const float* b,
                                         const std::ptrdiff_t* offs, float* c, std::size_t ldc,
                                         std::size_t mr, std::size_t nr, bool accumulate,
                                         const TileEpilogue* ep);

WideIndirectMicroKernel wide_indirect_micro_kernel(Isa isa);

// Writes a finished kMR x kNR block (t, rows kNR floats apart, 32-byte
// aligned) to C[0..mr)[0..nr) through the write-out of the micro-kernels:
// added to C when `accumulate`, then, when ep is non-null, v * scale +
// row / column bias and the activation with its post affine step. For
// kernels that compute a block their own way (the int8 convolution) and
// finish it like the f32 GEMM.
void store_tile(const float* t, float* c, std::size_t ldc, std::size_t mr, std::size_t nr, bool accumulate,
                const TileEpilogue* ep, Isa isa);

// Packs rows [i0, i0+rows) x depth [k0, k0+kc) of a into [kc][MR].
void pack_a_panel(MatrixView a, std::size_t i0, std::size_t rows, std::size_t k0, std::size_t kc, float* out);
// Packs depth [k0, k0+kc) x columns [j0, j0+cols) of b into [kc][NR].
void pack_b_panel(MatrixView b, std::size_t j0, std::size_t cols, std::size_t k0, std::size_t kc, float* out);

// 64-byte aligned float storage.
struct AlignedFree {
  void operator()(float* p) const { std::free(p); }
};
using AlignedFloats = std::unique_ptr<float[], AlignedFree>;
AlignedFloats aligned_floats(std::size_t count);

// A source that packs a strided A view on the fly.
struct StridedA {
  MatrixView view;
  std::size_t m;
  const float* panel(std::size_t i0, std::size_t k0, std::size_t kc, float* scratch) const {
    std::size_t rows = m - i0 < kMR ? m - i0 : kMR;
    pack_a_panel(view, i0, rows, k0, kc, scratch);
    return scratch;
  }
  static constexpr bool packed = false;
};

// A pre-packed A: [ceil(m/MR)][k][MR].
struct PrepackedA {
  const float* data;
  std::size_t k;
  const float* panel(std::size_t i0, std::size_t k0, std::size_t, float*) const {
    return data + (i0 / kMR) * k * kMR + k0 * kMR;
  }
  static constexpr bool packed = true;
};

struct StridedB {
  MatrixView view;
  std::size_t n;
  const float* panel(std::size_t j0, std::size_t k0, std::size_t kc, float* scratch) const {
    std::size_t cols = n - j0 < kNR ? n - j0 : kNR;
    pack_b_panel(view, j0, cols, k0, kc, scratch);
    return scratch;
  }
  static constexpr bool packed = false;
};

struct PrepackedB {
  const float* data;
  std::size_t k;
  const float* panel(std::size_t j0, std::size_t k0, std::size_t, float*) const {
    return data + (j0 / kNR) * k * kNR + k0 * kNR;
  }
  static constexpr bool packed = true;
};

// How an m x n output (times `items` independent products) is cut.
struct TilePlan {
  std::size_t mb = 0, nb = 0;  // tile size, multiples of MR and NR
  std::size_t m_tiles = 0, n_tiles = 0;
  std::size_t tiles() const { return m_tiles * n_tiles; }
};
TilePlan plan_tiles(std::size_t items, std::size_t m, std::size_t n, std::size_t k);

// The cut of the 12 x 32 wide kernels (f32 pointwise and int8): row tiles of
// at most 96, column tiles of at most 512 halved until `items` products give
// every thread several tasks.
TilePlan plan_wide_tiles(std::size_t items, std::size_t m, std::size_t n);

// Scratch floats one tile needs.
inline std::size_t tile_scratch(const TilePlan& p) { return (p.mb + kNR) * kKC; }

// Computes output rows [i0, i1) x columns [j0, j1) of one product.
template <class ASource, class BSource>
void run_tile(const ASource& a, const BSource& b, std::size_t k, std::size_t i0, std::size_t i1,
              std::size_t j0, std::size_t j1, float* c, std::size_t ldc, const Epilogue& ep, MicroKernel mk,
              float* scratch) {
  float* a_scratch = scratch;
  float* b_scratch = scratch + round_up(i1 - i0, kMR) * kKC;
  if (k == 0) {
    // Nothing to sum: the epilogue of zeros, through the micro-kernel.
    alignas(64) float zeros[kMR * kNR] = {};
    for (std::size_t j = j0; j < j1; j += kNR)
      for (std::size_t i = i0; i < i1; i += kMR) {
        TileEpilogue te{ep.bias_kind == BiasKind::PerRow ? ep.bias + i : nullptr,
                        ep.bias_kind == BiasKind::PerColumn ? ep.bias + j : nullptr, ep.activation, ep.scale};
        mk(1, zeros, zeros, c + i * ldc + j, ldc, i1 - i < kMR ? i1 - i : kMR, j1 - j < kNR ? j1 - j : kNR,
           false, &te);
      }
    return;
  }
  for (std::size_t k0 = 0; k0 < k; k0 += kKC) {
    std::size_t kc = k - k0 < kKC ? k - k0 : kKC;
    bool last = k0 + kc == k;
    const float* a_panels[64];  // tile rows / MR <= 64 (plan_tiles keeps mb <= 384)
    std::size_t ai = 0;
    for (std::size_t i = i0; i < i1; i += kMR, ++ai)
      a_panels[ai] = a.panel(i, k0, kc, a_scratch + ai * kc * kMR);
    for (std::size_t j = j0; j < j1; j += kNR) {
      const float* bp = b.panel(j, k0, kc, b_scratch);
      std::size_t nr = j1 - j < kNR ? j1 - j : kNR;
      ai = 0;
      for (std::size_t i = i0; i < i1; i += kMR, ++ai) {
        std::size_t mr = i1 - i < kMR ? i1 - i : kMR;
        TileEpilogue te{ep.bias_kind == BiasKind::PerRow ? ep.bias + i : nullptr,
                        ep.bias_kind == BiasKind::PerColumn ? ep.bias + j : nullptr, ep.activation, ep.scale};
        mk(kc, a_panels[ai], bp, c + i * ldc + j, ldc, mr, nr, k0 != 0, last ? &te : nullptr);
      }
    }
  }
}

}  // namespace mdlx::kernels::detail

#include <vector>

#include "mdlx/pool.h"

namespace mdlx::kernels::detail {

// One scratch buffer per pool thread for the length of one kernel call,
// allocated on first use by that thread (so only by that thread).
class ScratchSlots {
 public:
  explicit ScratchSlots(std::size_t floats) : floats_(floats), slots_(pool::thread_count() + 1) {}
  float* get() {
    AlignedFloats& s = slots_[pool::worker_index()];
    if (!s) s = aligned_floats(floats_);
    return s.get();
  }

 private:
  std::size_t floats_;
  std::vector<AlignedFloats> slots_;
};

// Runs job(item, i0, i1, j0, j1, scratch) for every tile of `items`
// products on the pool; tiles sharing B columns run next to each other.
template <class Job>
void for_each_tile(std::size_t items, const TilePlan& plan, std::size_t m, std::size_t n, Job&& job) {
  std::size_t per_item = plan.tiles();
  std::size_t total = items * per_item;
  if (total == 0) return;
  ScratchSlots scratch_slots(tile_scratch(plan));
  pool::parallel_for(0, total, 1, [&](std::size_t begin, std::size_t end) {
    float* scratch = scratch_slots.get();
    for (std::size_t t = begin; t < end; ++t) {
      std::size_t item = t / per_item;
      std::size_t r = t % per_item;
      std::size_t nt = r / plan.m_tiles, mt = r % plan.m_tiles;
      std::size_t i0 = mt * plan.mb, j0 = nt * plan.nb;
      std::size_t i1 = i0 + plan.mb < m ? i0 + plan.mb : m;
      std::size_t j1 = j0 + plan.nb < n ? j0 + plan.nb : n;
      job(item, i0, i1, j0, j1, scratch);
    }
  });
}

}  // namespace mdlx::kernels::detail
