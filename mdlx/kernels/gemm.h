// Single-precision matrix multiply with a fused epilogue:
//   C[i][j] = act(scale * sum_p A[i][p] * B[p][j] + bias)      (see Epilogue)
// A is m x k, B is k x n, C is m x n row-major with leading dimension ldc.
//
// Operands are read through strided views, so transposed inputs need no
// copy. A constant operand (weights) can be packed once into a PackedA or
// PackedB and reused by any number of calls from any threads; a packed
// matrix owns its storage and is immutable after packing.
//
// The work is split into output tiles run on the inference pool; the call
// returns when C is complete. C must not overlap A, B or the bias.
// Preconditions (a violation aborts): ldc >= n, views cover the sizes
// given, bias present when the epilogue asks for one.
#pragma once

#include <cstddef>
#include <memory>

#include "mdlx/kernels/activation.h"

namespace mdlx::kernels {

// Element (i, j) at data[i * row_stride + j * col_stride].
struct MatrixView {
  const float* data = nullptr;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t col_stride = 1;

  static MatrixView row_major(const float* data, std::size_t ld) {
    return {data, static_cast<std::ptrdiff_t>(ld), 1};
  }
  // The transpose of a row-major matrix with leading dimension ld.
  static MatrixView transposed(const float* data, std::size_t ld) {
    return {data, 1, static_cast<std::ptrdiff_t>(ld)};
  }
};

// A packed left operand (m x k), in the micro-kernel's row-panel layout.
class PackedA {
 public:
  PackedA() = default;
  static PackedA pack(MatrixView a, std::size_t m, std::size_t k);
  std::size_t rows() const { return m_; }
  std::size_t depth() const { return k_; }
  // Panel-major storage; internal to the kernels.
  const float* data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], Free> data_;
  std::size_t m_ = 0, k_ = 0;
};

// A packed right operand (k x n), in column-panel layout.
class PackedB {
 public:
  PackedB() = default;
  static PackedB pack(MatrixView b, std::size_t k, std::size_t n);
  std::size_t depth() const { return k_; }
  std::size_t cols() const { return n_; }
  const float* data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], Free> data_;
  std::size_t k_ = 0, n_ = 0;
};

// C = A * B with both operands read in place. k == 0 gives the epilogue of 0.
void sgemm(std::size_t m, std::size_t n, std::size_t k, MatrixView a, MatrixView b, float* c, std::size_t ldc,
           const Epilogue& epilogue = {}, Isa isa = native_isa());

// C = A * B with a packed A (m = a.rows(), k = a.depth()).
void sgemm(const PackedA& a, MatrixView b, std::size_t n, float* c, std::size_t ldc,
           const Epilogue& epilogue = {}, Isa isa = native_isa());

// C = A * B with a packed B (k = b.depth(), n = b.cols()).
void sgemm(MatrixView a, std::size_t m, const PackedB& b, float* c, std::size_t ldc,
           const Epilogue& epilogue = {}, Isa isa = native_isa());

}  // namespace mdlx::kernels
