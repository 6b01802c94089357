// PRelu: x < 0 ? slope * x : x element by element, for float and int32
// (integers wrap). The slope broadcasts to X's shape one way only: the
// output has X's shape, and a slope that would enlarge it is an error
// value. The result is written into X's (or the slope's) buffer when that
// input is taken at its last use and has the output's shape. Stateless;
// thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class PRelu final : public Operator {
 public:
  std::string_view name() const override { return "PRelu"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
