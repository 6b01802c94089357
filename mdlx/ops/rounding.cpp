/*
 * Each of the three rounding operators forwards its inputs to the shared math-function loop,
 * naming only which kernel kind to apply; none of them reads the context.
 */
#include "mdlx/ops/rounding.h"

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Floor::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Floor});
}

RunResult<OpOutputs> Ceil::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Ceil});
}

RunResult<OpOutputs> Round::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::RoundHalfEven});
}

}  // namespace mdlx::ops
