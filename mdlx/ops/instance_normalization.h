// InstanceNormalization: each (n, c) plane of a float X [N, C, ...] is
// normalised by its own mean and variance, then scaled by scale[c] and
// shifted by B[c]. Writes into X's buffer when X is taken at its last use.
// Immutable; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

struct InstanceNormalizationParams {
  float epsilon = 1e-5f;
};

class InstanceNormalization final : public Operator {
 public:
  explicit InstanceNormalization(InstanceNormalizationParams params = {}) : p_(params) {}
  std::string_view name() const override { return "InstanceNormalization"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const InstanceNormalizationParams& params() const { return p_; }

 private:
  InstanceNormalizationParams p_;
};

}  // namespace mdlx::ops
