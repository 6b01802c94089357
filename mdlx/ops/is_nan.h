// IsNaN: whether each element is NaN, as bools (uint8 0 or 1); float
// inputs only. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class IsNaN final : public Operator {
 public:
  std::string_view name() const override { return "IsNaN"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
