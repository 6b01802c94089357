// Relu, Sigmoid, HardSigmoid, HardSwish and LeakyRelu: the one-input
// activations, one file for the family since they all run on the
// vectorised activation kernel. Floats for all; Relu also takes int32 and
// int8. The result takes over the input's buffer when the input is taken
// at its last use. Immutable after construction; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Relu final : public Operator {
 public:
  std::string_view name() const override { return "Relu"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class Sigmoid final : public Operator {
 public:
  std::string_view name() const override { return "Sigmoid"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

// max(0, min(1, alpha * x + beta)).
struct HardSigmoidParams {
  float alpha = 0.2f;
  float beta = 0.5f;
};

class HardSigmoid final : public Operator {
 public:
  explicit HardSigmoid(HardSigmoidParams params) : params_(params) {}
  std::string_view name() const override { return "HardSigmoid"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const HardSigmoidParams& params() const { return params_; }

 private:
  HardSigmoidParams params_;
};

// x * max(0, min(1, x / 6 + 1 / 2)).
class HardSwish final : public Operator {
 public:
  std::string_view name() const override { return "HardSwish"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

// x < 0 ? alpha * x : x.
struct LeakyReluParams {
  float alpha = 0.01f;
};

class LeakyRelu final : public Operator {
 public:
  explicit LeakyRelu(LeakyReluParams params) : params_(params) {}
  std::string_view name() const override { return "LeakyRelu"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const LeakyReluParams& params() const { return params_; }

 private:
  LeakyReluParams params_;
};

}  // namespace mdlx::ops
