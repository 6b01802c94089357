// Trilu: the upper (or lower) triangle of every matrix in the last two
// axes (rank >= 2), the rest set to zero. Input 1, when present, is the
// diagonal offset k (an int32 one-value tensor, default 0): upper keeps
// elements with column - row >= k, lower those with column - row <= k.
// Any element type. Writes into the input's buffer when it is taken at
// its last use. Immutable; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

struct TriluParams {
  bool upper = true;
};

class Trilu final : public Operator {
 public:
  explicit Trilu(TriluParams p = {}) : p_(p) {}
  std::string_view name() const override { return "Trilu"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const TriluParams& params() const { return p_; }

 private:
  TriluParams p_;
};

}  // namespace mdlx::ops
