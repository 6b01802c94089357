#include "mdlx/ops/gelu.h"

#include "mdlx/ops/math_kernels.h"

namespace mdlx::ops {

RunResult<OpOutputs> Gelu::run(OpInputs& inputs, const OpContext&) const {
  if (params_.approximate == GeluApproximation::Tanh) return math::run_float_map(inputs, math::GeluTanh{});
  return math::run_float_map(inputs, math::GeluExact{});
}

}  // namespace mdlx::ops
