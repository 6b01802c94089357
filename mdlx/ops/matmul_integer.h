// MatMulInteger: Y = (A - a_zero_point) x (B - b_zero_point) with int32
// results, ONNX semantics (numpy matmul shapes and batch broadcasting, as
// MatMul).
//
// A and B are int8 or uint8, each independently; a zero point has its
// operand's type. A's zero point is one value, or one per row: [M] for a
// 2-D A, or [..., M, 1] with A's batch dimensions. B's is one value, or one
// per column: [N] for a 2-D B, or [..., 1, N] with B's batch dimensions.
// The sums are exact (wrapping only beyond 32 bits). Stateless;
// thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class MatMulInteger final : public Operator {
 public:
  std::string_view name() const override { return "MatMulInteger"; }
  std::optional<std::size_t> max_inputs() const override { return 4; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
