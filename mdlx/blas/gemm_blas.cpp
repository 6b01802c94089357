/*
 * Computes each C tile with one single-threaded cblas_sgemm call and beta 0, then applies the
 * epilogue by running the micro-kernel over the tile's kMR by kNR blocks with all-zero operands.
 * The layout lambda maps each strided view to a row-major transpose flag and leading dimension. An
 * operand with no unit stride stops the call through precondition_failed.
 */
#include "mdlx/blas/gemm_blas.h"

#include <cblas.h>

#include <algorithm>

#include "mdlx/kernels/gemm_driver.h"

namespace mdlx::kernels {

using namespace detail;

void sgemm_blas(std::size_t m, std::size_t n, std::size_t k, MatrixView a, MatrixView b, float* c,
                std::size_t ldc, const Epilogue& ep) {
  // A smaller ldc would make consecutive rows of C overlap.
  if (ldc < n) precondition_failed("sgemm_blas: ldc < n");
  if (ep.bias_kind != BiasKind::None && ep.bias == nullptr) precondition_failed("epilogue bias missing");
  // Tiles are spread on our pool: OpenBLAS itself runs each on one thread.
  static const bool one_thread = [] {
    // A function-local static initialises once per process, so the thread count is set on the
    // first call only.
    openblas_set_num_threads(1);
    return true;
  }();
  (void)one_thread;
  // A view with a single row or column may have both strides 1; BLAS
  // then only needs a leading dimension at least the other extent.
  auto layout = [](MatrixView v, std::size_t rows, std::size_t cols, CBLAS_TRANSPOSE& t, int& ld) {
    auto at_least = [](std::ptrdiff_t s, std::size_t e) {
      // The leading dimension is clamped to at least 1, and to at least the other extent, so a
      // single-row view with stride 1 still passes a valid value.
      return static_cast<int>(std::max<std::ptrdiff_t>({s, static_cast<std::ptrdiff_t>(e), 1}));
    };
    // A 4×3 row-major A (row_stride 3, col_stride 1) gives CblasNoTrans with lda 3. Its transposed
    // view (row_stride 1, col_stride 4) gives CblasTrans with lda 4.
    if (v.col_stride == 1 && (v.row_stride >= static_cast<std::ptrdiff_t>(cols) || rows <= 1)) {
      t = CblasNoTrans;
      ld = at_least(v.row_stride, cols);
    } else if (v.row_stride == 1 && (v.col_stride >= static_cast<std::ptrdiff_t>(rows) || cols <= 1)) {
      t = CblasTrans;
      ld = at_least(v.col_stride, rows);
    } else {
      precondition_failed("sgemm_blas: operand without a unit stride");
    }
  };
  CBLAS_TRANSPOSE ta, tb;
  int lda, ldb;
  layout(a, m, k, ta, lda);
  layout(b, k, n, tb, ldb);
  TilePlan plan = plan_tiles(1, m, n, k);
  MicroKernel mk = micro_kernel(Isa::Avx2);
  for_each_tile(1, plan, m, n,
                [&](std::size_t, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1, float*) {
                  // A tile reads A from its first row and B from its first column, always over the
                  // full depth k.
                  const float* ap = a.data + static_cast<std::ptrdiff_t>(i0) * a.row_stride;
                  const float* bp = b.data + static_cast<std::ptrdiff_t>(j0) * b.col_stride;
                  float* cp = c + i0 * ldc + j0;
                  std::size_t mm = i1 - i0, nn = j1 - j0;
                  // With k zero, BLAS is skipped and C is not written here. The kernel's flag
                  // argument below is k > 0, so it is told whether the tile already holds a
                  // product.
                  if (k > 0) {
                    cblas_sgemm(CblasRowMajor, ta, tb, static_cast<int>(mm), static_cast<int>(nn),
                                static_cast<int>(k), 1.0f, ap, lda, bp, ldb, 0.0f, cp, static_cast<int>(ldc));
                  }
                  // Epilogue in place: a zero-depth product accumulated onto C.
                  alignas(64) float zeros[kMR * kNR] = {};
                  for (std::size_t i = i0; i < i1; i += kMR)
                    for (std::size_t j = j0; j < j1; j += kNR) {
                      // i and j are absolute indices, so the bias pointer starts at the block's
                      // first row or column.
                      TileEpilogue te{ep.bias_kind == BiasKind::PerRow ? ep.bias + i : nullptr,
                                      ep.bias_kind == BiasKind::PerColumn ? ep.bias + j : nullptr,
                                      ep.activation, ep.scale};
                      // The min clips edge blocks where the tile extent is not a multiple of kMR
                      // or kNR.
                      mk(1, zeros, zeros, c + i * ldc + j, ldc, std::min(kMR, i1 - i), std::min(kNR, j1 - j),
                         k > 0, &te);
                    }
                });
}

}  // namespace mdlx::kernels
