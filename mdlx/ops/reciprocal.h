// Reciprocal: 1 / x element by element, float inputs only (1 / 0 is inf,
// with the zero's sign). The result takes over the input's buffer when the
// input is taken at its last use. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Reciprocal final : public Operator {
 public:
  std::string_view name() const override { return "Reciprocal"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
