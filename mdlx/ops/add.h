// Add: element-wise A + B with numpy broadcasting, for float, int32, int8
// and uint8 (integers wrap on overflow). Both inputs must have the same element type.
// Writes into A's or B's buffer when that input is taken at its last use
// and already has the output's shape. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Add final : public Operator {
 public:
  std::string_view name() const override { return "Add"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
