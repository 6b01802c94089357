// Gather: entries of the data along `axis` picked by an int32 index tensor
// of any shape; the output's shape is data[:axis] + indices + data[axis+1:].
// Negative indices count from the end; an index outside [-n, n) is an
// error (checked before anything is copied). Any element type for the
// data. Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct GatherParams {
  std::int32_t axis = 0;
};

class Gather final : public Operator {
 public:
  explicit Gather(GatherParams p = {}) : p_(p) {}
  std::string_view name() const override { return "Gather"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  GatherParams p_;
};

}  // namespace mdlx::ops
