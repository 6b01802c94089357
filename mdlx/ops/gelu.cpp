/*
 * Picks the exact erf-based or the tanh-approximated GELU kernel from the params and runs it
 * through the shared elementwise math loop.
 */
#include "mdlx/ops/gelu.h"

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Gelu::run(OpInputs& inputs, const OpContext&) const {
  if (params_.approximate == GeluApproximation::Tanh)
    return detail::run_math_function(inputs, {kernels::MathKind::GeluTanh});
  return detail::run_math_function(inputs, {kernels::MathKind::GeluExact});
}

}  // namespace mdlx::ops
