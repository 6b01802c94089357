// Elu: x for x >= 0, alpha (e^x - 1) below, element by element; float
// inputs only. The result takes over the input's buffer when the input is
// taken at its last use. Immutable after construction; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

struct EluParams {
  float alpha = 1.0f;
};

class Elu final : public Operator {
 public:
  explicit Elu(EluParams params) : params_(params) {}
  std::string_view name() const override { return "Elu"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const EluParams& params() const { return params_; }

 private:
  EluParams params_;
};

}  // namespace mdlx::ops
