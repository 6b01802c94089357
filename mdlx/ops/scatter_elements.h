// ScatterElements: a copy of the data where each update lands at the
// position of its element, with axis `axis` replaced by the matching int32
// index; indices and updates have one shape, of the data's rank, no longer
// than the data along the other axes. The reduction combines an update with
// the element it lands on (None replaces; updates are applied in row-major
// order, so with duplicate indices the last one wins). Data of any type,
// updates of the same type. Negative indices count from the end; one
// outside [-n, n) is an error, found before anything is written. Writes
// into the data's buffer when it is taken at its last use. Immutable;
// thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"
#include "mdlx/ops/scatter_reduction.h"

namespace mdlx::ops {

struct ScatterElementsParams {
  std::int64_t axis = 0;
  ScatterReduction reduction = ScatterReduction::None;
};

class ScatterElements final : public Operator {
 public:
  explicit ScatterElements(ScatterElementsParams p = {}) : p_(p) {}
  std::string_view name() const override { return "ScatterElements"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const ScatterElementsParams& params() const { return p_; }

 private:
  ScatterElementsParams p_;
};

}  // namespace mdlx::ops
