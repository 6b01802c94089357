// Identity: passes its one input (tensor or sequence) through unchanged.
// No copy: the output shares the input's storage, or takes it over at its
// last use. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Identity final : public Operator {
 public:
  std::string_view name() const override { return "Identity"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
