/*
 * Computes Size from the input's element count alone, never reading its data.
 */
#include "mdlx/ops/size.h"

#include <cstdint>
#include <limits>
#include <string>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Size::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  const std::int64_t n = x->numel();
  // A count above 2147483647 returns an error instead of a truncated value.
  if (n > std::numeric_limits<std::int32_t>::max())
    return support::err(RunError::too_large("element count " + std::to_string(n) + " does not fit int32"));
  return detail::one_output(Tensor::scalar(static_cast<std::int32_t>(n)));
}

}  // namespace mdlx::ops
