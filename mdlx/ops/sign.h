// Sign: -1, 0 or 1 by the sign of each element, for float, int32, int8 and
// uint8 (which gives 0 or 1). Zeros of either sign give 0; NaN gives NaN.
// The result takes over the input's buffer when the input is taken at its
// last use. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Sign final : public Operator {
 public:
  std::string_view name() const override { return "Sign"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
