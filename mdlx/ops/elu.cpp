#include "mdlx/ops/elu.h"

#include "mdlx/ops/math_kernels.h"

namespace mdlx::ops {

RunResult<OpOutputs> Elu::run(OpInputs& inputs, const OpContext&) const {
  return math::run_float_map(inputs, math::Elu{params_.alpha});
}

}  // namespace mdlx::ops
