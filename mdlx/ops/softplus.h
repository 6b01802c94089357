// Softplus: log(1 + e^x) element by element, float inputs only; exact for
// large x (the result is x) and without overflow. The result takes over the
// input's buffer when the input is taken at its last use. Stateless;
// thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Softplus final : public Operator {
 public:
  std::string_view name() const override { return "Softplus"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
