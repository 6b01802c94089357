// Mod: the remainder of A / B element by element, with numpy broadcasting,
// for float, int32, int8 and uint8 (both inputs of one type).
//
// With `fmod` the remainder takes the dividend's sign, as C's fmod and %
// do; without it (integers only) it takes the divisor's sign, as Python's
// %. Floats need `fmod`, as in ONNX. An integer division by zero is an
// error value. The result is written into an input's buffer when that input
// is taken at its last use and already has the output's shape. Immutable
// after construction; thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

struct ModParams {
  bool fmod = false;
};

class Mod final : public Operator {
 public:
  explicit Mod(ModParams params) : params_(params) {}
  std::string_view name() const override { return "Mod"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const ModParams& params() const { return params_; }

 private:
  ModParams params_;
};

}  // namespace mdlx::ops
