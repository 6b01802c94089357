// Expand: the input broadcast (numpy rules, both ways) with the shape given
// by input 1 (int32 list). The result is a view with stride 0 on the
// broadcast axes; consumers that need packed data copy it. Any element
// type. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Expand final : public Operator {
 public:
  std::string_view name() const override { return "Expand"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
