// Concat: the inputs joined along `axis` (negative counts from the end).
// All inputs have one element type and rank, and equal sizes on the other
// axes; inputs with no elements take part in the shape only. One packed
// copy, block by block. Any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct ConcatParams {
  std::int32_t axis = 0;
};

// Copies `parts` into `out` side by side along one axis: `outer` is the
// product of out's sizes before that axis, and each part holds outer ×
// (its share of the axis) × out's sizes after it, of out's element type.
// Shared with ConcatFromSequence.
RunResult<void> join_parts(Tensor& out, std::span<const Tensor> parts, std::int64_t outer);

class Concat final : public Operator {
 public:
  explicit Concat(ConcatParams p = {}) : p_(p) {}
  std::string_view name() const override { return "Concat"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  ConcatParams p_;
};

}  // namespace mdlx::ops
