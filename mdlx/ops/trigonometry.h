// Sin, Cos, Tan, Asin, Acos and Atan: the trigonometric functions element
// by element, one file for the family since they share one loop. Float
// inputs only. Asin and Acos give NaN outside [-1, 1]; Sin, Cos and Tan of
// an infinity give NaN. The result takes over the input's buffer when the
// input is taken at its last use. Stateless; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Sin final : public Operator {
 public:
  std::string_view name() const override { return "Sin"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Cos final : public Operator {
 public:
  std::string_view name() const override { return "Cos"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Tan final : public Operator {
 public:
  std::string_view name() const override { return "Tan"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Asin final : public Operator {
 public:
  std::string_view name() const override { return "Asin"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Acos final : public Operator {
 public:
  std::string_view name() const override { return "Acos"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Atan final : public Operator {
 public:
  std::string_view name() const override { return "Atan"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
