/*
 * Inserts size-1 axes at the given output positions by reshaping the input, without copying data.
 * The axes come from input 1 or from the parameter. Positions are resolved against the output
 * rank, and the input's dims fill the other slots in order.
 */
#include "mdlx/ops/unsqueeze.h"

#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> Unsqueeze::run(OpInputs& inputs, const OpContext&) const {
  const std::optional<std::vector<std::int64_t>> given = SUPPORT_TRY(axes_operand(inputs, 1, p_.axes));
  if (!given) return support::err(RunError::missing_input("input 1 (axes) is missing"));
  const std::vector<std::int64_t>& axes = *given;
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  const std::size_t out_rank = x.rank() + axes.size();
  std::vector<bool> inserted(out_rank, false);
  // Axes are resolved against the output rank, not the input rank.
  for (std::size_t a : SUPPORT_TRY(resolve_axes(axes, out_rank))) inserted[a] = true;
  Shape shape(out_rank, 1);
  std::size_t k = 0;
  // For x [3, 4] and axes [0, 2], the output rank is 4 and the shape is [1, 3, 1, 4].
  for (std::size_t a = 0; a < out_rank; ++a)
    if (!inserted[a]) shape[a] = x.dim(k++);
  return single_output(SUPPORT_TRY(x.reshape(std::move(shape))));
}

}  // namespace mdlx::ops
