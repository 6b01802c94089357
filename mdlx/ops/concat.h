// Concat: the inputs joined along `axis` (negative counts from the end).
// All inputs have one element type and rank, and equal sizes on the other
// axes; inputs with no elements take part in the shape only. One packed
// copy, block by block. Any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct ConcatParams {
  std::int32_t axis = 0;
};

class Concat final : public Operator {
 public:
  explicit Concat(ConcatParams p = {}) : p_(p) {}
  std::string_view name() const override { return "Concat"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  ConcatParams p_;
};

}  // namespace mdlx::ops
