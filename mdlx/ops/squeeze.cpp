/*
 * Squeeze: chooses the axes to drop, either the given ones (each must have size 1) or every size-1
 * axis, and reshapes the taken input to the remaining dims.
 */
#include "mdlx/ops/squeeze.h"

#include <string>

#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> Squeeze::run(OpInputs& inputs, const OpContext&) const {
  const std::optional<std::vector<std::int64_t>> axes = SUPPORT_TRY(axes_operand(inputs, 1, p_.axes));
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  std::vector<bool> drop(x.rank(), false);
  if (axes) {
    for (std::size_t a : SUPPORT_TRY(resolve_axes(*axes, x.rank()))) {
      if (x.dim(a) != 1)
        return support::err(RunError::invalid("cannot squeeze axis " + std::to_string(a) + " of size " +
                                              std::to_string(x.dim(a))));
      drop[a] = true;
    }
  } else {
    // With no axes, every size-1 dim is dropped: [1, 3, 1] becomes [3], and [1] becomes a scalar
    // shape [].
    for (std::size_t a = 0; a < x.rank(); ++a) drop[a] = x.dim(a) == 1;
  }
  Shape shape;
  for (std::size_t a = 0; a < x.rank(); ++a)
    if (!drop[a]) shape.push_back(x.dim(a));
  return single_output(SUPPORT_TRY(x.reshape(std::move(shape))));
}

}  // namespace mdlx::ops
