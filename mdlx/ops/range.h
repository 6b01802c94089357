// Range: the 1-D sequence start, start + delta, ... up to (not including)
// limit, of ceil((limit - start) / delta) elements (none when negative).
// The three inputs are scalars (or one-element tensors) of one type, float
// or int32; delta 0 is an error, and a count beyond the tensor size limit
// is TooLarge. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Range final : public Operator {
 public:
  std::string_view name() const override { return "Range"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
