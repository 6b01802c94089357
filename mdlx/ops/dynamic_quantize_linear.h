// DynamicQuantizeLinear: quantises a float tensor to uint8 with a scale and
// zero point taken from its own range, ONNX semantics.
//
// The range is [min(0, min x), max(0, max x)]; scale = range / 255 (1 when
// the range is empty, i.e. x is all zeros or has no elements, so that
// nothing divides by zero), zero point = round(clamp(-min / scale, 0, 255))
// with halves to even; then y = QuantizeLinear(x, scale, zero point).
// Outputs: y (uint8, x's shape), scale (float scalar), zero point (uint8
// scalar). NaN elements are skipped by the range. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class DynamicQuantizeLinear final : public Operator {
 public:
  std::string_view name() const override { return "DynamicQuantizeLinear"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
