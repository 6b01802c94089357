/*
 * Runs Elu through the shared float-only math-function loop, passing the operator's alpha.
 */
#include "mdlx/ops/elu.h"

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Elu::run(OpInputs& inputs, const OpContext&) const {
  // Non-float inputs return an unsupported-type error; the input's buffer is reused when writable.
  return detail::run_math_function(inputs, {kernels::MathKind::Elu, params_.alpha});
}

}  // namespace mdlx::ops
