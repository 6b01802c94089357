// Flatten: the input as a matrix, the axes before `axis` making the rows
// and the rest the columns; axis is in [-rank, rank] (rank: one column).
// A view when the input is contiguous.
// Any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct FlattenParams {
  std::int32_t axis = 1;
};

class Flatten final : public Operator {
 public:
  explicit Flatten(FlattenParams p = {}) : p_(p) {}
  std::string_view name() const override { return "Flatten"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  FlattenParams p_;
};

}  // namespace mdlx::ops
