// Reshape: the data under the shape given by input 1 (int32 list). A 0
// copies the input's size on that axis unless allow_zero is set (then it
// is a real 0); one -1 takes whatever size is left. A view when the input
// is contiguous. Any element type. Immutable; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

struct ReshapeParams {
  bool allow_zero = false;
};

class Reshape final : public Operator {
 public:
  explicit Reshape(ReshapeParams p = {}) : p_(p) {}
  std::string_view name() const override { return "Reshape"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  ReshapeParams p_;
};

}  // namespace mdlx::ops
