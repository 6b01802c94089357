/*
 * Runs the error function on the single input through the shared elementwise math-function loop.
 */
#include "mdlx/ops/erf.h"

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Erf::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Erf});
}

}  // namespace mdlx::ops
