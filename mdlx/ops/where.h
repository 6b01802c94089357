// Where: out = condition ? x : y element-wise, the three inputs broadcast
// together (numpy rules). The condition is uint8 (bool: nonzero is true);
// x and y share one element type, any of the four. The output is a new
// packed tensor. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Where final : public Operator {
 public:
  std::string_view name() const override { return "Where"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
