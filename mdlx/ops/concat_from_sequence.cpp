/*
 * Joins the tensors of one sequence along an existing axis, or stacks them on a new one, into a
 * single new tensor. The output shape starts as the first element's shape, and the joined axis
 * accumulates every element's share while each element is checked against the first. join_parts
 * from concat.h does the copy, and only once the output holds data.
 */
#include "mdlx/ops/concat_from_sequence.h"

#include <string>

#include "mdlx/ops/concat.h"
#include "mdlx/ops/control_util.h"
#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> ConcatFromSequence::run(OpInputs& inputs, const OpContext&) const {
  const Sequence* s = SUPPORT_TRY(sequence_input(inputs, 0));
  if (s->items.empty()) return support::err(RunError::invalid("cannot concatenate an empty sequence"));
  const Tensor& first = s->items[0];
  const std::size_t r = first.rank();
  // Stacking is joining along an axis of size 1 inserted into every element.
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p_.axis, p_.new_axis ? r + 1 : r));
  Shape shape = first.shape();
  if (p_.new_axis) shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(axis), 0);
  // The joined axis starts at 0 and grows by each share: [2,3] and [4,3] on axis 0 give [6,3], and
  // two [2,3] stacked on axis 1 give [2,2,3].
  shape[axis] = 0;
  for (std::size_t i = 0; i < s->items.size(); ++i) {
    const Tensor& t = s->items[i];
    if (t.dtype() != first.dtype() || t.rank() != r)
      return support::err(RunError::invalid("cannot join " + first.describe() + " and " + t.describe()));
    for (std::size_t a = 0; a < r; ++a)
      if ((p_.new_axis || a != axis) && t.dim(a) != first.dim(a))
        return support::err(RunError::invalid(
            "cannot join " + first.describe() + " and " + t.describe() +
            (p_.new_axis ? std::string(" on a new axis") : " on axis " + std::to_string(axis))));
    const std::int64_t len = p_.new_axis ? 1 : t.dim(axis);
    if (__builtin_add_overflow(shape[axis], len, &shape[axis]))
      return support::err(RunError::too_large("joined axis is too large"));
  }
  Tensor out = SUPPORT_TRY(Tensor::empty(first.dtype(), shape));
  // With no elements in the output there is nothing to copy.
  if (out.numel() == 0) return single_output(std::move(out));

  std::int64_t outer = 1;
  for (std::size_t a = 0; a < axis; ++a) outer *= shape[a];
  SUPPORT_TRY_VOID(join_parts(out, s->items, outer));
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
