/*
 * Multiplies 8-bit integer matrices into an int32 C. pack_lhs and pack_rhs subtract the zero
 * points and widen A and B to int16 panels of 4 rows or 16 columns, storing each depth pair (k, k
 * + 1) side by side for the pairwise multiply-add. multiply cuts C into tiles of panels, shrinking
 * them when the pool wants more tasks. Each tile walks the depth in blocks of 128 pairs,
 * overwriting C on the first block and adding to it on later ones. The kernel is the AVX2 one when
 * kernels::usable reports AVX2, else a portable loop; both wrap on overflow. multiply takes the
 * pair count from A, so both packs need the same depth.
 */
#include "mdlx/ops/integer_gemm.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "mdlx/pool.h"

namespace mdlx::ops::igemm {

namespace {

// Depth pairs per block: a 4 x 256 left and a 256 x 16 right micro-panel
// stay in L1 while the tile loops over them.
constexpr std::size_t kBlockPairs = 128;
// A tile is up to 16 x 16 panels (64 rows x 256 columns).
constexpr std::size_t kTilePanels = 16;
// Products smaller than this many multiply-adds stay on the calling thread.
constexpr std::size_t kParallelWork = std::size_t{1} << 18;

// Ceiling division: 10 rows in panels of 4 give 3 panels.
std::size_t panels_of(std::size_t n, std::size_t per) { return (n + per - 1) / per; }

template <class T>
std::int16_t at(const ByteMatrix& m, std::size_t r, std::size_t c) {
  // Element (r, c), reached through the matrix's strides, is read as T (int8 or uint8, by the
  // matrix's sign) and widened to int16.
  return static_cast<std::int16_t>(static_cast<const T*>(
      m.data)[static_cast<std::ptrdiff_t>(r) * m.row_stride + static_cast<std::ptrdiff_t>(c) * m.col_stride]);
}

// No zero points means 0, one means a per-tensor value, and more are indexed per row of A or per
// column of B.
std::int16_t zero_point(std::span<const std::int16_t> zp, std::size_t i) {
  if (zp.empty()) return 0;
  return zp.size() == 1 ? zp[0] : zp[i];
}

template <class T>
void pack_lhs_panels(const ByteMatrix& a, std::size_t depth, std::span<const std::int16_t> zp, PackedLhs& out,
                     std::size_t p0, std::size_t p1) {
  for (std::size_t p = p0; p < p1; ++p) {
    std::int16_t* dst = out.panel(p);
    const std::size_t r0 = p * kPanelRows;
    const std::size_t nr = std::min(kPanelRows, out.rows() - r0);
    for (std::size_t r = 0; r < nr; ++r) {
      const std::int16_t z = zero_point(zp, r0 + r);
      // Row r's values at depth k and k + 1 sit side by side, and the four rows' pairs follow one
      // another for each pair index, the order the kernels read. Slots past the last row or past
      // an odd depth stay zero from construction.
      for (std::size_t k = 0; k < depth; ++k)
        dst[((k / 2) * kPanelRows + r) * 2 + k % 2] = static_cast<std::int16_t>(at<T>(a, r0 + r, k) - z);
    }
  }
}

template <class T>
void pack_rhs_panels(const ByteMatrix& b, std::size_t depth, std::span<const std::int16_t> zp, PackedRhs& out,
                     std::size_t p0, std::size_t p1) {
  for (std::size_t p = p0; p < p1; ++p) {
    std::int16_t* dst = out.panel(p);
    const std::size_t c0 = p * kPanelCols;
    const std::size_t nc = std::min(kPanelCols, out.cols() - c0);
    std::int16_t z[kPanelCols];
    for (std::size_t j = 0; j < nc; ++j) z[j] = zero_point(zp, c0 + j);
    for (std::size_t k = 0; k < depth; ++k) {
      std::int16_t* row = dst + (k / 2) * kPanelCols * 2 + k % 2;
      // Each depth pair holds the (k, k + 1) values of 16 columns, so one 32-element load covers 8
      // columns; columns past cols() stay zero.
      for (std::size_t j = 0; j < nc; ++j) row[j * 2] = static_cast<std::int16_t>(at<T>(b, k, c0 + j) - z[j]);
    }
  }
}

// Runs body over [0, n) panels, in parallel when the packing is big.
template <class F>
void for_panels(std::size_t n, std::size_t elements, F body) {
  // Panels write disjoint ranges of the packed buffer, so panel ranges can go to different
  // threads; small packs stay on the calling thread.
  if (elements < kParallelWork || n < 2) {
    body(std::size_t{0}, n);
    return;
  }
  pool::parallel_for(0, n, 1, [&](std::size_t b, std::size_t e) { body(b, e); });
}

// The 4 x 16 block at c (rows ldc apart) gets (accumulate) or becomes the
// sum over the depth block of A'(r, k) * B'(k, j).
void kernel_portable(const std::int16_t* a, const std::int16_t* b, std::size_t pairs, std::int32_t* c,
                     std::size_t ldc, bool accumulate) {
  // Sums are kept unsigned so that overflow wraps, as the AVX2 kernel's 32-bit adds do, instead of
  // being undefined for signed int.
  std::uint32_t s[kPanelRows * kPanelCols] = {};
  for (std::size_t q = 0; q < pairs; ++q) {
    for (std::size_t r = 0; r < kPanelRows; ++r) {
      const std::int32_t a0 = a[r * 2], a1 = a[r * 2 + 1];
      for (std::size_t j = 0; j < kPanelCols; ++j)
        s[r * kPanelCols + j] += static_cast<std::uint32_t>(a0 * b[j * 2] + a1 * b[j * 2 + 1]);
    }
    a += kPanelRows * 2;
    b += kPanelCols * 2;
  }
  for (std::size_t r = 0; r < kPanelRows; ++r)
    for (std::size_t j = 0; j < kPanelCols; ++j) {
      std::int32_t& dst = c[r * ldc + j];
      const std::uint32_t v = s[r * kPanelCols + j] + (accumulate ? static_cast<std::uint32_t>(dst) : 0u);
      dst = static_cast<std::int32_t>(v);
    }
}

// Writes one 16-wide row of C from two 8-lane halves, adding the old values first when
// accumulating.
__attribute__((target("avx2"))) inline void store_row(std::int32_t* c, __m256i lo, __m256i hi,
                                                      bool accumulate) {
  auto* p = reinterpret_cast<__m256i*>(c);
  if (accumulate) {
    lo = _mm256_add_epi32(lo, _mm256_loadu_si256(p));
    hi = _mm256_add_epi32(hi, _mm256_loadu_si256(p + 1));
  }
  _mm256_storeu_si256(p, lo);
  _mm256_storeu_si256(p + 1, hi);
}

__attribute__((target("avx2"))) void kernel_avx2(const std::int16_t* a, const std::int16_t* b,
                                                 std::size_t pairs, std::int32_t* c, std::size_t ldc,
                                                 bool accumulate) {
  __m256i c00 = _mm256_setzero_si256(), c01 = _mm256_setzero_si256();
  __m256i c10 = _mm256_setzero_si256(), c11 = _mm256_setzero_si256();
  __m256i c20 = _mm256_setzero_si256(), c21 = _mm256_setzero_si256();
  __m256i c30 = _mm256_setzero_si256(), c31 = _mm256_setzero_si256();
  for (std::size_t q = 0; q < pairs; ++q) {
    // b0 holds the (k, k + 1) pairs of columns 0-7 and b1 those of columns 8-15. madd multiplies
    // them by each row's broadcast pair and adds the two products, giving one int32 per column.
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16));
    std::int32_t w[kPanelRows];
    std::memcpy(w, a, sizeof w);  // each word is one row's (k, k + 1) pair
    __m256i x = _mm256_set1_epi32(w[0]);
    c00 = _mm256_add_epi32(c00, _mm256_madd_epi16(x, b0));
    c01 = _mm256_add_epi32(c01, _mm256_madd_epi16(x, b1));
    x = _mm256_set1_epi32(w[1]);
    c10 = _mm256_add_epi32(c10, _mm256_madd_epi16(x, b0));
    c11 = _mm256_add_epi32(c11, _mm256_madd_epi16(x, b1));
    x = _mm256_set1_epi32(w[2]);
    c20 = _mm256_add_epi32(c20, _mm256_madd_epi16(x, b0));
    c21 = _mm256_add_epi32(c21, _mm256_madd_epi16(x, b1));
    x = _mm256_set1_epi32(w[3]);
    c30 = _mm256_add_epi32(c30, _mm256_madd_epi16(x, b0));
    c31 = _mm256_add_epi32(c31, _mm256_madd_epi16(x, b1));
    a += kPanelRows * 2;
    b += kPanelCols * 2;
  }
  store_row(c, c00, c01, accumulate);
  store_row(c + ldc, c10, c11, accumulate);
  store_row(c + 2 * ldc, c20, c21, accumulate);
  store_row(c + 3 * ldc, c30, c31, accumulate);
}

using Kernel = void (*)(const std::int16_t*, const std::int16_t*, std::size_t, std::int32_t*, std::size_t,
                        bool);

// One tile: row panels [rp0, rp1) x column panels [cp0, cp1), all depth.
// Whole blocks are written in place; edge blocks go through a scratch block.
void run_tile(const PackedLhs& a, const PackedRhs& b, std::size_t rp0, std::size_t rp1, std::size_t cp0,
              std::size_t cp1, std::int32_t* c, std::size_t ldc, Kernel kernel) {
  // Scratch for edge blocks, which the kernel always writes at the full 4 x 16 size.
  alignas(32) std::int32_t acc[kPanelRows * kPanelCols];
  const std::size_t pairs = a.pairs();
  // The q0 == 0 test makes one pass even at zero depth, so C is still overwritten with zeros.
  for (std::size_t q0 = 0; q0 == 0 || q0 < pairs; q0 += kBlockPairs) {
    const std::size_t nq = std::min(kBlockPairs, pairs - q0);
    // The first depth block overwrites C and later blocks add to it, so C need not be cleared
    // beforehand.
    const bool accumulate = q0 > 0;
    for (std::size_t cp = cp0; cp < cp1; ++cp) {
      const std::int16_t* bp = b.panel(cp) + q0 * kPanelCols * 2;
      const std::size_t col0 = cp * kPanelCols;
      const std::size_t nc = std::min(kPanelCols, b.cols() - col0);
      for (std::size_t rp = rp0; rp < rp1; ++rp) {
        const std::int16_t* ap = a.panel(rp) + q0 * kPanelRows * 2;
        const std::size_t row0 = rp * kPanelRows;
        const std::size_t nr = std::min(kPanelRows, a.rows() - row0);
        std::int32_t* block = c + row0 * ldc + col0;
        if (nr == kPanelRows && nc == kPanelCols) {
          kernel(ap, bp, nq, block, ldc, accumulate);
          continue;
        }
        // Partial blocks are computed into acc and only their nr x nc corner is copied, so the
        // kernel never writes past C's edge. The add goes through uint32 so that it wraps the way
        // the kernel does.
        kernel(ap, bp, nq, acc, kPanelCols, false);
        for (std::size_t r = 0; r < nr; ++r) {
          std::int32_t* dst = block + r * ldc;
          const std::int32_t* src = acc + r * kPanelCols;
          for (std::size_t j = 0; j < nc; ++j)
            dst[j] = static_cast<std::int32_t>((accumulate ? static_cast<std::uint32_t>(dst[j]) : 0u) +
                                               static_cast<std::uint32_t>(src[j]));
        }
      }
    }
  }
}

}  // namespace

// The buffer is zero-filled, so padding rows and the missing half of an odd last pair add nothing:
// depth 5 gives 3 pairs, with the sixth slot 0.
PackedLhs::PackedLhs(std::size_t rows, std::size_t depth)
    : rows_(rows),
      depth_(depth),
      pairs_((depth + 1) / 2),
      panels_(panels_of(rows, kPanelRows)),
      data_(panels_ * pairs_ * kPanelRows * 2, 0) {}

PackedRhs::PackedRhs(std::size_t depth, std::size_t cols)
    : depth_(depth),
      cols_(cols),
      pairs_((depth + 1) / 2),
      panels_(panels_of(cols, kPanelCols)),
      data_(panels_ * pairs_ * kPanelCols * 2, 0) {}

PackedLhs pack_lhs(const ByteMatrix& a, std::size_t rows, std::size_t depth,
                   std::span<const std::int16_t> zero_points) {
  PackedLhs out(rows, depth);
  // The work estimate is rows * depth elements, and the sign of A picks the int8 or uint8 reader.
  for_panels(out.panels(), rows * depth, [&](std::size_t p0, std::size_t p1) {
    if (a.is_signed) {
      pack_lhs_panels<std::int8_t>(a, depth, zero_points, out, p0, p1);
    } else {
      pack_lhs_panels<std::uint8_t>(a, depth, zero_points, out, p0, p1);
    }
  });
  return out;
}

PackedRhs pack_rhs(const ByteMatrix& b, std::size_t depth, std::size_t cols,
                   std::span<const std::int16_t> zero_points) {
  PackedRhs out(depth, cols);
  for_panels(out.panels(), cols * depth, [&](std::size_t p0, std::size_t p1) {
    if (b.is_signed) {
      pack_rhs_panels<std::int8_t>(b, depth, zero_points, out, p0, p1);
    } else {
      pack_rhs_panels<std::uint8_t>(b, depth, zero_points, out, p0, p1);
    }
  });
  return out;
}

void multiply(const PackedLhs& a, const PackedRhs& b, std::int32_t* c, std::size_t ldc, bool parallel,
              kernels::Isa isa) {
  // An empty C is left as it is; zero depth with nonzero rows and columns still writes zeros
  // through run_tile.
  if (a.rows() == 0 || b.cols() == 0) return;
  const Kernel kernel = kernels::usable(isa) == kernels::Isa::Avx2 ? kernel_avx2 : kernel_portable;
  const std::size_t work = a.rows() * b.cols() * std::max<std::size_t>(a.depth(), 1);
  parallel = parallel && work >= kParallelWork;
  // Smaller tiles when there are too few to keep every thread busy.
  std::size_t tile_rows = kTilePanels, tile_cols = kTilePanels;
  if (parallel) {
    const std::size_t want = pool::tasks_wanted();
    // Halves the column side when it is at least the row side, else the row side, until there are
    // as many tiles as tasks wanted or both sides are one panel. Example: 8 x 8 panels with 4
    // tasks wanted go through 16x16, 16x8, 8x8, 8x4 and 4x4, giving 2 x 2 = 4 tiles.
    while (panels_of(a.panels(), tile_rows) * panels_of(b.panels(), tile_cols) < want &&
           (tile_rows > 1 || tile_cols > 1)) {
      if (tile_cols >= tile_rows && tile_cols > 1) {
        tile_cols /= 2;
      } else {
        tile_rows /= 2;
      }
    }
  }
  const std::size_t row_tiles = panels_of(a.panels(), tile_rows);
  const std::size_t tiles = row_tiles * panels_of(b.panels(), tile_cols);
  const auto tile = [&](std::size_t t) {
    // Row tiles vary fastest, so neighbouring indices share a column tile.
    const std::size_t rt = t % row_tiles, ct = t / row_tiles;
    run_tile(a, b, rt * tile_rows, std::min(a.panels(), (rt + 1) * tile_rows), ct * tile_cols,
             std::min(b.panels(), (ct + 1) * tile_cols), c, ldc, kernel);
  };
  // A single tile, or a call that is not parallel, runs on the calling thread.
  if (!parallel || tiles < 2) {
    for (std::size_t t = 0; t < tiles; ++t) tile(t);
    return;
  }
  pool::parallel_for(0, tiles, 1, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t) tile(t);
  });
}

}  // namespace mdlx::ops::igemm
