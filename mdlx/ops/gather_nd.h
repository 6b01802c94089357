// GatherND: slices of the data picked by int32 index tuples, the last axis
// of `indices` (length m) holding one tuple. The first `batch_dims` axes of
// data and indices must be equal and are matched one to one; a tuple then
// indexes the next m axes of its batch's data, and the output's shape is
// indices.shape[:-1] + data.shape[batch_dims + m:]. m may be 0 (every tuple
// takes its whole batch). Negative indices count from the end; one outside
// [-n, n) is an error, found before anything is copied. Data of any type.
// Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct GatherNDParams {
  std::int64_t batch_dims = 0;
};

class GatherND final : public Operator {
 public:
  explicit GatherND(GatherNDParams p = {}) : p_(p) {}
  std::string_view name() const override { return "GatherND"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const GatherNDParams& params() const { return p_; }

 private:
  GatherNDParams p_;
};

}  // namespace mdlx::ops
