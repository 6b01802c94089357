// Max, Min, Sum and Mean: element-wise over one or more inputs with numpy
// broadcasting, one file for the family since they share one fold. All
// inputs have one element type: any of the four for Max and Min, float or
// int32 for Sum (int32 wraps), float for Mean. Max and Min give NaN where
// any input is NaN. One input passes through unchanged. The result reuses
// the first or second input's buffer when that input is taken at its last
// use and has the output's shape. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Max final : public Operator {
 public:
  std::string_view name() const override { return "Max"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Min final : public Operator {
 public:
  std::string_view name() const override { return "Min"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Sum final : public Operator {
 public:
  std::string_view name() const override { return "Sum"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Mean final : public Operator {
 public:
  std::string_view name() const override { return "Mean"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
