// BatchNormalization (inference): Y = (X - mean) / sqrt(var + epsilon) *
// scale + B per channel (axis 1) of a float X of rank 2 or more; the four
// parameter inputs hold C values each. Training mode is refused by the
// reader. Writes into X's buffer when X is taken at its last use.
// Immutable; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

struct BatchNormalizationParams {
  float epsilon = 1e-5f;
};

class BatchNormalization final : public Operator {
 public:
  explicit BatchNormalization(BatchNormalizationParams params = {}) : p_(params) {}
  std::string_view name() const override { return "BatchNormalization"; }
  std::optional<std::size_t> max_inputs() const override { return 5; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const BatchNormalizationParams& params() const { return p_; }

 private:
  BatchNormalizationParams p_;
};

}  // namespace mdlx::ops
