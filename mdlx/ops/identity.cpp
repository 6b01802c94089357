/*
 * Moves input 0, taken out of the inputs, into the sole output, or fails with missing_input when
 * input 0 is absent.
 */
#include "mdlx/ops/identity.h"

namespace mdlx::ops {

RunResult<OpOutputs> Identity::run(OpInputs& inputs, const OpContext&) const {
  if (!inputs.has(0)) return support::err(RunError::missing_input("input 0 is missing"));
  OpOutputs out;
  out.push_back(inputs.take(0));
  return out;
}

}  // namespace mdlx::ops
