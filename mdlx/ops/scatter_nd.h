// ScatterND: a copy of the data where each update slice lands at the
// position named by an int32 index tuple, the last axis of `indices`
// (length m <= data rank) holding one tuple; updates have the shape
// indices.shape[:-1] + data.shape[m:]. The reduction combines an update
// with the element it lands on (None replaces; tuples are applied in
// order, so with duplicates the last one wins). Data of any type, updates
// of the same type. Negative indices count from the end; one outside
// [-n, n) is an error, found before anything is written. Writes into the
// data's buffer when it is taken at its last use. Immutable; thread-safe.
#pragma once

#include "mdlx/operator.h"
#include "mdlx/ops/scatter_reduction.h"

namespace mdlx::ops {

struct ScatterNDParams {
  ScatterReduction reduction = ScatterReduction::None;
};

class ScatterND final : public Operator {
 public:
  explicit ScatterND(ScatterNDParams p = {}) : p_(p) {}
  std::string_view name() const override { return "ScatterND"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const ScatterNDParams& params() const { return p_; }

 private:
  ScatterNDParams p_;
};

}  // namespace mdlx::ops
