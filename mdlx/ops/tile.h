// Tile: the input repeated along each axis as often as input 1 (int32
// list, one count >= 0 per axis) says. One packed copy. Any element type.
// Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Tile final : public Operator {
 public:
  std::string_view name() const override { return "Tile"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
