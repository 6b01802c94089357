#include "mdlx/ops/softplus.h"

#include "mdlx/ops/math_kernels.h"

namespace mdlx::ops {

RunResult<OpOutputs> Softplus::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Softplus{});
}

}  // namespace mdlx::ops
