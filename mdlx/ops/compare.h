// Equal, Greater, Less, GreaterOrEqual, LessOrEqual: element-wise
// comparisons with numpy broadcasting, one file for the family since they
// share one loop. Two inputs of one element type (float, int32, int8 or
// uint8, which also holds bool); the output is uint8 holding 0 or 1 (the
// runtime's bool). A float NaN compares unequal to everything, itself
// included. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Equal final : public Operator {
 public:
  std::string_view name() const override { return "Equal"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Greater final : public Operator {
 public:
  std::string_view name() const override { return "Greater"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Less final : public Operator {
 public:
  std::string_view name() const override { return "Less"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class GreaterOrEqual final : public Operator {
 public:
  std::string_view name() const override { return "GreaterOrEqual"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class LessOrEqual final : public Operator {
 public:
  std::string_view name() const override { return "LessOrEqual"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
