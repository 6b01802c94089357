// Integer matrix products for MatMulInteger and ConvInteger: C = (A - za) x
// (B - zb) over 8-bit operands, summed exactly in 32-bit integers.
//
// Both operands are first packed with their zero points subtracted, as
// 16-bit values (|a - z| <= 255, so a pair of products never leaves 32
// bits): the left operand in panels of kPanelRows rows, the right one in
// panels of kPanelCols columns, the depth in pairs, zero-padded. A packed
// operand is a plain value that owns its storage; the callers that build
// one element by element (im2col) write through panel() with the layout
// documented below. Sums beyond 32 bits wrap, as two's-complement
// accumulation does.
//
// multiply() splits big products into tiles over the inference pool; all
// functions are safe to call from several threads on distinct outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mdlx/kernels/activation.h"

namespace mdlx::ops::igemm {

inline constexpr std::size_t kPanelRows = 4;
inline constexpr std::size_t kPanelCols = 16;

// A strided matrix of 8-bit integers (signed or not), strides in elements.
struct ByteMatrix {
  const void* data = nullptr;
  bool is_signed = false;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t col_stride = 1;
};

// The left operand, rows x depth. Element (r, k) sits in panel r / 4 at
//   ((k / 2) * kPanelRows + r % 4) * 2 + k % 2.
class PackedLhs {
 public:
  PackedLhs(std::size_t rows, std::size_t depth);  // all zeros
  std::size_t rows() const { return rows_; }
  std::size_t depth() const { return depth_; }
  std::size_t pairs() const { return pairs_; }
  std::size_t panels() const { return panels_; }
  std::int16_t* panel(std::size_t p) { return data_.data() + p * pairs_ * kPanelRows * 2; }
  const std::int16_t* panel(std::size_t p) const { return data_.data() + p * pairs_ * kPanelRows * 2; }

 private:
  std::size_t rows_, depth_, pairs_, panels_;
  std::vector<std::int16_t> data_;
};

// The right operand, depth x cols. Element (k, n) sits in panel n / 16 at
//   ((k / 2) * kPanelCols + n % 16) * 2 + k % 2.
class PackedRhs {
 public:
  PackedRhs(std::size_t depth, std::size_t cols);  // all zeros
  std::size_t cols() const { return cols_; }
  std::size_t depth() const { return depth_; }
  std::size_t pairs() const { return pairs_; }
  std::size_t panels() const { return panels_; }
  std::int16_t* panel(std::size_t p) { return data_.data() + p * pairs_ * kPanelCols * 2; }
  const std::int16_t* panel(std::size_t p) const { return data_.data() + p * pairs_ * kPanelCols * 2; }

 private:
  std::size_t depth_, cols_, pairs_, panels_;
  std::vector<std::int16_t> data_;
};

// Packs A (rows x depth) minus its zero points: one for all rows or one
// per row (zero_points.size() is 1 or rows; empty means 0).
PackedLhs pack_lhs(const ByteMatrix& a, std::size_t rows, std::size_t depth,
                   std::span<const std::int16_t> zero_points);

// Packs B (depth x cols) minus its zero points: one for all columns or one
// per column (size 1 or cols; empty means 0).
PackedRhs pack_rhs(const ByteMatrix& b, std::size_t depth, std::size_t cols,
                   std::span<const std::int16_t> zero_points);

// C (a.rows() x b.cols(), rows ldc apart) = A' x B'. Precondition: equal
// depths. `parallel` lets big products use the inference pool.
void multiply(const PackedLhs& a, const PackedRhs& b, std::int32_t* c, std::size_t ldc, bool parallel,
              kernels::Isa isa = kernels::native_isa());

}  // namespace mdlx::ops::igemm
