// IsInf: whether each element is an infinity, as bools (uint8 0 or 1);
// float inputs only. `detect_positive` and `detect_negative` choose which
// infinities count (both by default). Immutable after construction;
// thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

struct IsInfParams {
  bool detect_positive = true;
  bool detect_negative = true;
};

class IsInf final : public Operator {
 public:
  explicit IsInf(IsInfParams params) : params_(params) {}
  std::string_view name() const override { return "IsInf"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const IsInfParams& params() const { return params_; }

 private:
  IsInfParams params_;
};

}  // namespace mdlx::ops
