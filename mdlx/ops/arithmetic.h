// Sub, Mul, Div and Pow: binary element-wise arithmetic with numpy
// broadcasting. One file for the family, since they share one loop.
//
// Sub, Mul, Div take two inputs of one element type (float, int32, int8 or
// uint8); integers wrap on overflow, integer division truncates toward
// zero, and an integer division by zero is an error value. Pow takes a
// float base and a float or int32 exponent and gives floats. The result is
// written into an input's buffer when that input is taken at its last use
// and already has the output's shape. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Sub final : public Operator {
 public:
  std::string_view name() const override { return "Sub"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Mul final : public Operator {
 public:
  std::string_view name() const override { return "Mul"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Div final : public Operator {
 public:
  std::string_view name() const override { return "Div"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Pow final : public Operator {
 public:
  std::string_view name() const override { return "Pow"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
