// Sqrt, Neg, Abs, Exp, Log and Tanh: one-input element-wise math, one file
// for the family since they share one loop. Sqrt, Exp, Log and Tanh take
// floats; Neg takes float, int32 and int8; Abs every element type. Integer
// Neg and Abs wrap (the negation of the smallest value is itself). The
// result takes over the input's buffer when the input is taken at its last
// use. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Sqrt final : public Operator {
 public:
  std::string_view name() const override { return "Sqrt"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Neg final : public Operator {
 public:
  std::string_view name() const override { return "Neg"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Abs final : public Operator {
 public:
  std::string_view name() const override { return "Abs"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Exp final : public Operator {
 public:
  std::string_view name() const override { return "Exp"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Log final : public Operator {
 public:
  std::string_view name() const override { return "Log"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Tanh final : public Operator {
 public:
  std::string_view name() const override { return "Tanh"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
