/*
 * Computes Softplus by passing the Softplus math kind to the shared run_math_function path.
 */
#include "mdlx/ops/softplus.h"

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Softplus::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Softplus});
}

}  // namespace mdlx::ops
