// CumSum: running sums of float or int32 elements along the axis given as
// input 1 (an int32 scalar or one-element tensor; negative counts from the
// end). `exclusive` leaves each element's own value out (the first sum is
// 0); `reverse` sums from the end of the axis. int32 sums wrap on
// overflow. Writes into the input's buffer when it is taken at its last
// use. Immutable; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

struct CumSumParams {
  bool exclusive = false;
  bool reverse = false;
};

class CumSum final : public Operator {
 public:
  explicit CumSum(CumSumParams p = {}) : p_(p) {}
  std::string_view name() const override { return "CumSum"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const CumSumParams& params() const { return p_; }

 private:
  CumSumParams p_;
};

}  // namespace mdlx::ops
