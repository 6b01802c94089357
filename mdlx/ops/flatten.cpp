/*
 * Reshapes the input into a matrix: the dims before the split axis multiply into the rows, and the
 * rest into the columns.
 */
#include "mdlx/ops/flatten.h"

#include <string>

#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> Flatten::run(OpInputs& inputs, const OpContext&) const {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  // Unlike other axes, this one may equal the rank (everything in the rows).
  const auto r = static_cast<std::int64_t>(x.rank());
  if (p_.axis < -r || p_.axis > r)
    return support::err(RunError::invalid("axis " + std::to_string(p_.axis) + " is out of range for rank " +
                                          std::to_string(r)));
  // A negative axis counts from the end: rank 4 with axis -1 splits at 3.
  const std::int64_t split = p_.axis < 0 ? p_.axis + r : p_.axis;
  std::int64_t rows = 1, cols = 1;
  // For shape [2, 3, 4], split 1 gives 2 x 12, split 3 gives 24 x 1 and split 0 gives 1 x 24; rank
  // 0 gives 1 x 1.
  for (std::int64_t i = 0; i < r; ++i) (i < split ? rows : cols) *= x.dim(static_cast<std::size_t>(i));
  return single_output(SUPPORT_TRY(x.reshape({rows, cols})));
}

}  // namespace mdlx::ops
