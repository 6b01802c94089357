// Softmax and LogSoftmax: one implementation along one axis (opset 13
// semantics; coerce_2d gives the older form, over all axes from `axis` on
// taken together). The last axis of packed data goes to the row kernels
// of mdlx/kernels/elementwise.h; another axis is done over rows of the
// axes after it, unit stride. flush_nan replaces NaN results by 0. Float
// only. Writes into the input's buffer when it is taken at its last use.
// Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct SoftmaxParams {
  std::int32_t axis = -1;
  bool flush_nan = false;
  bool coerce_2d = false;  // opset < 13
};

class Softmax final : public Operator {
 public:
  explicit Softmax(SoftmaxParams p = {}) : p_(p) {}
  std::string_view name() const override { return "Softmax"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  SoftmaxParams p_;
};

class LogSoftmax final : public Operator {
 public:
  explicit LogSoftmax(SoftmaxParams p = {}) : p_(p) {}
  std::string_view name() const override { return "LogSoftmax"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  SoftmaxParams p_;
};

}  // namespace mdlx::ops
