#include "mdlx/ops/concat_from_sequence.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mdlx/ops/control_util.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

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
  shape[axis] = 0;
  for (std::size_t i = 0; i < s->items.size(); ++i) {
    const Tensor& t = s->items[i];
    if (t.dtype() != first.dtype() || t.rank() != r)
      return support::err(RunError::invalid("cannot join " + first.describe() + " and " + t.describe()));
    for (std::size_t a = 0; a < r; ++a)
      if ((p_.new_axis || a != axis) && t.dim(a) != first.dim(a))
        return support::err(RunError::invalid("cannot join " + first.describe() + " and " + t.describe() +
                                              (p_.new_axis ? std::string(" on a new axis")
                                                           : " on axis " + std::to_string(axis))));
    const std::int64_t len = p_.new_axis ? 1 : t.dim(axis);
    if (__builtin_add_overflow(shape[axis], len, &shape[axis]))
      return support::err(RunError::too_large("joined axis is too large"));
  }
  Tensor out = SUPPORT_TRY(Tensor::empty(first.dtype(), shape));
  if (out.numel() == 0) return single_output(std::move(out));

  const auto es = static_cast<std::int64_t>(first.element_size());
  std::int64_t outer = 1, inner = 1;
  for (std::size_t a = 0; a < axis; ++a) outer *= shape[a];
  for (std::size_t a = axis + 1; a < shape.size(); ++a) inner *= shape[a];
  const std::int64_t out_row = shape[axis] * inner * es;  // bytes per outer index
  char* dst = static_cast<char*>(out.mutable_raw_data());
  std::int64_t col = 0;  // byte offset of this element within an output row
  for (const Tensor& item : s->items) {
    const std::int64_t row = (p_.new_axis ? 1 : item.dim(axis)) * inner * es;
    if (row == 0) continue;
    const Tensor t = SUPPORT_TRY(packed(item));
    const char* src = static_cast<const char*>(t.raw_data());
    auto body = [&](std::size_t b, std::size_t e) {
      for (std::size_t o = b; o < e; ++o)
        std::memcpy(dst + static_cast<std::int64_t>(o) * out_row + col, src + static_cast<std::int64_t>(o) * row,
                    static_cast<std::size_t>(row));
    };
    if (outer * row >= 1 << 20 && outer > 1) {
      pool::parallel_for(0, static_cast<std::size_t>(outer),
                          static_cast<std::size_t>(std::max<std::int64_t>(1, (1 << 18) / row)), body);
    } else {
      body(0, static_cast<std::size_t>(outer));
    }
    col += row;
  }
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
