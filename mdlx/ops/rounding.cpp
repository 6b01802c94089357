#include "mdlx/ops/rounding.h"

#include "mdlx/ops/math_kernels.h"

namespace mdlx::ops {

RunResult<OpOutputs> Floor::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Floor{});
}

RunResult<OpOutputs> Ceil::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Ceil{});
}

RunResult<OpOutputs> Round::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::RoundHalfEven{});
}

}  // namespace mdlx::ops
