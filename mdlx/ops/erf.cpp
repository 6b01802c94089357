#include "mdlx/ops/erf.h"

#include "mdlx/ops/math_kernels.h"

namespace mdlx::ops {

RunResult<OpOutputs> Erf::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Erf{});
}

}  // namespace mdlx::ops
