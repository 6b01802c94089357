// SplitToSequence: the input cut along `axis` into a sequence. `split`
// (input 1, int32) is a scalar piece size (the last piece may be smaller),
// or a list of piece sizes adding up to the axis size; without it the
// pieces have size 1 and keep_dims false drops the split axis from them.
// keep_dims is ignored when `split` is given. Pieces are views (slices)
// of the input, packed only where an axis is dropped from a strided view.
// Any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct SplitToSequenceParams {
  std::int32_t axis = 0;
  bool keep_dims = true;
};

class SplitToSequence final : public Operator {
 public:
  explicit SplitToSequence(SplitToSequenceParams p = {}) : p_(p) {}
  std::string_view name() const override { return "SplitToSequence"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const SplitToSequenceParams& params() const { return p_; }

 private:
  SplitToSequenceParams p_;
};

}  // namespace mdlx::ops
