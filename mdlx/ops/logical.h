// Not, And, Or and Xor: logic on bools (uint8 holding 0 or 1; any nonzero
// byte counts as true), one file for the family since they share one loop.
// And, Or and Xor broadcast as numpy does. The result is uint8 0 or 1,
// written into an input's buffer when that input is taken at its last use
// and already has the output's shape. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Not final : public Operator {
 public:
  std::string_view name() const override { return "Not"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class And final : public Operator {
 public:
  std::string_view name() const override { return "And"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Or final : public Operator {
 public:
  std::string_view name() const override { return "Or"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Xor final : public Operator {
 public:
  std::string_view name() const override { return "Xor"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
