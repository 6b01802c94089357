/*
 * Repeats a tensor along every axis by the counts in input 1, without looping over the repeats.
 * The input is reshaped to put a size-1 axis before each axis, that axis is broadcast to the
 * repeat count, and packed_copy writes the result once. Each (repeat, size) pair is then merged
 * into one output axis.
 */
#include "mdlx/ops/tile.h"

#include <string>

#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {

RunResult<OpOutputs> Tile::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* reps_t = SUPPORT_TRY(inputs.tensor(1));
  const std::vector<std::int64_t> reps = SUPPORT_TRY(read_int_list(*reps_t, "repeats"));
  const std::size_t r = x->rank();
  if (reps.size() != r)
    return support::err(RunError::invalid(std::to_string(reps.size()) + " repeats for " + x->describe()));
  // Output axis i is (repeat, size) with the repeat outer: the input seen
  // as [1, d0, 1, d1, ...] broadcast to [r0, d0, r1, d1, ...], packed once.
  Shape split(2 * r), wide(2 * r), out_shape(r);
  for (std::size_t i = 0; i < r; ++i) {
    if (reps[i] < 0)
      return support::err(RunError::invalid("repeats " + shape_text(reps) + " has a negative count"));
    split[2 * i] = 1;
    split[2 * i + 1] = x->dim(i);
    wide[2 * i] = reps[i];
    wide[2 * i + 1] = x->dim(i);
    // For x [2, 3] and repeats [2, 1]: split is [1, 2, 1, 3], wide is [2, 2, 1, 3] and the output
    // is [4, 3]. A count of 0 gives an empty axis.
    if (__builtin_mul_overflow(reps[i], x->dim(i), &out_shape[i]))
      return support::err(
          RunError::too_large("tiling " + x->describe() + " by " + shape_text(reps) + " is too large"));
  }
  // The whole output size is checked before the broadcast and the copy.
  SUPPORT_TRY(checked_numel(out_shape, x->element_size()));
  const Tensor view = SUPPORT_TRY(SUPPORT_TRY(x->reshape(split)).broadcast_to(wide));
  const Tensor out = SUPPORT_TRY(packed_copy(view));
  return single_output(SUPPORT_TRY(out.reshape(std::move(out_shape))));
}

}  // namespace mdlx::ops
