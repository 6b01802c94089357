// LayerNormalization: a float X is normalised over its axes from `axis`
// (negative counts from the end) to the last, then multiplied by Scale and
// shifted by the optional B, both broadcast to those axes. Optional
// outputs Mean and InvStdDev have X's shape with the normalised axes set
// to 1. Writes Y into X's buffer when X is taken at its last use.
// Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct LayerNormalizationParams {
  std::int64_t axis = -1;
  float epsilon = 1e-5f;
};

class LayerNormalization final : public Operator {
 public:
  explicit LayerNormalization(LayerNormalizationParams params = {}) : p_(params) {}
  std::string_view name() const override { return "LayerNormalization"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const LayerNormalizationParams& params() const { return p_; }

 private:
  LayerNormalizationParams p_;
};

}  // namespace mdlx::ops
