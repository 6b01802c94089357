// Erf: the error function element by element, float inputs only (within
// about 1e-7 of the exact value; 1 from |x| = 3.92 on, as in floats). The
// result takes over the input's buffer when the input is taken at its last
// use. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Erf final : public Operator {
 public:
  std::string_view name() const override { return "Erf"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
