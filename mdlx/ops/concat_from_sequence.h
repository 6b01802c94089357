// ConcatFromSequence: the tensors of a non-empty sequence joined along
// `axis` (in [-rank, rank)), or with new_axis stacked on a new axis at
// `axis` (in [-rank - 1, rank]). All elements have one type and rank and
// equal sizes on the other axes (all axes when stacking); elements with
// no data take part in the shape only. One packed copy, block by block.
// Any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct ConcatFromSequenceParams {
  std::int32_t axis = 0;
  bool new_axis = false;
};

class ConcatFromSequence final : public Operator {
 public:
  explicit ConcatFromSequence(ConcatFromSequenceParams p = {}) : p_(p) {}
  std::string_view name() const override { return "ConcatFromSequence"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const ConcatFromSequenceParams& params() const { return p_; }

 private:
  ConcatFromSequenceParams p_;
};

}  // namespace mdlx::ops
