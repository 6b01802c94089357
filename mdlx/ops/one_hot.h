// OneHot: for indices of any element type, a tensor with a new axis of
// size `depth` inserted at `axis` (in [-r-1, r]) holding values[1] where
// the axis position equals the index and values[0] elsewhere. depth is a
// one-value tensor of any type (a float is truncated) and must be at least
// 1; values is a two-element vector [off, on] whose type the output takes.
// Negative indices count from the end; an index outside [-depth, depth)
// (or a non-finite float one) gives a row of off values, as ONNX defines.
// Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct OneHotParams {
  std::int64_t axis = -1;
};

class OneHot final : public Operator {
 public:
  explicit OneHot(OneHotParams p = {}) : p_(p) {}
  std::string_view name() const override { return "OneHot"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const OneHotParams& params() const { return p_; }

 private:
  OneHotParams p_;
};

}  // namespace mdlx::ops
