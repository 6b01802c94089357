// The GEMM of mdlx/kernels/gemm.h computed through OpenBLAS, for comparison
// in tests and benchmarks only: the product never links it, so no BLAS
// threads start (and spin) in the tool.
#pragma once

#include <cstddef>

#include "mdlx/kernels/gemm.h"

namespace mdlx::kernels {

// C = A * B through OpenBLAS (one thread per call, tiles spread on
// the pool), then the epilogue. Needs unit stride along one dimension of
// each operand. Kept for comparison in benchmarks and tests.
void sgemm_blas(std::size_t m, std::size_t n, std::size_t k, MatrixView a, MatrixView b, float* c,
                std::size_t ldc, const Epilogue& epilogue = {});

}  // namespace mdlx::kernels
