// Floor, Ceil and Round: rounding to an integral float, one file for the
// family since they share one loop. Round takes halves to the even
// neighbour (2.5 gives 2, -0.5 gives -0). Float inputs only; infinities,
// NaN and signed zeros pass through. The result takes over the input's
// buffer when the input is taken at its last use. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Floor final : public Operator {
 public:
  std::string_view name() const override { return "Floor"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Ceil final : public Operator {
 public:
  std::string_view name() const override { return "Ceil"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Round final : public Operator {
 public:
  std::string_view name() const override { return "Round"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
