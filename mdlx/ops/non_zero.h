// NonZero: the coordinates of the non-zero elements (NaN counts as non-zero)
// of a float, int32, int8 or uint8 tensor, as an int32 tensor
// [rank, count] in row-major order of the elements. A rank-0 input reads
// as a one-element vector, so its result is [1, 0] or [1, 1]. The count is
// known only from the data. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class NonZero final : public Operator {
 public:
  std::string_view name() const override { return "NonZero"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
