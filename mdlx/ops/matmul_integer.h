// MatMulInteger: Y = (A - a_zero_point) x (B - b_zero_point) with int32
// results, ONNX semantics (numpy matmul shapes and batch broadcasting, as
// MatMul).
//
// A and B are int8 or uint8, each independently; a zero point has its
// operand's type. A's zero point is one value, or one per row: [M] for a
// 2-D A, or [..., M, 1] with A's batch dimensions. B's is one value, or one
// per column: [N] for a 2-D B, or [..., 1, N] with B's batch dimensions.
// The sums are exact (wrapping only beyond 32 bits).
//
// prepack() with a constant 2-D B (and a constant or absent B zero point)
// keeps B packed; a run uses it while B and its zero points are the ones
// it was packed from, else packs per run. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mdlx/operator.h"
#include "mdlx/ops/integer_gemm.h"

namespace mdlx::ops {

class MatMulInteger final : public Operator {
 public:
  std::string_view name() const override { return "MatMulInteger"; }
  std::optional<std::size_t> max_inputs() const override { return 4; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const override;

  // Whether this operator holds a packed B (made by prepack()).
  bool is_prepacked() const { return packed_ != nullptr; }

 private:
  struct Packed {
    igemm::PackedRhs b;
    const void* from;                       // the constant it was packed from
    std::vector<std::int16_t> zero_points;  // as subtracted; empty: none
  };
  std::shared_ptr<const Packed> packed_;
};

}  // namespace mdlx::ops
