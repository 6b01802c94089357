#include "mdlx/ops/trigonometry.h"

#include "mdlx/ops/math_kernels.h"

namespace mdlx::ops {

RunResult<OpOutputs> Sin::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Sin{});
}

RunResult<OpOutputs> Cos::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Cos{});
}

RunResult<OpOutputs> Tan::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Tan{});
}

RunResult<OpOutputs> Asin::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Asin{});
}

RunResult<OpOutputs> Acos::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Acos{});
}

RunResult<OpOutputs> Atan::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Atan{});
}

}  // namespace mdlx::ops
