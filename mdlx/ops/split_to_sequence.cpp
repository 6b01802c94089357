/*
 * Implements SplitToSequence: turns the optional `split` operand into a list of piece sizes along
 * the resolved axis, then slices the input once per size into a single Sequence output. Without
 * `split` every piece has size 1; a scalar gives fixed chunks with a shorter last one; a list is
 * used as given after checks. Each branch checks the piece count against kMaxSequenceLength before
 * the sequence is built.
 */
#include "mdlx/ops/split_to_sequence.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mdlx/ops/control_util.h"
#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> SplitToSequence::run(OpInputs& inputs, const OpContext&) const {
  const Tensor x = *SUPPORT_TRY(inputs.tensor(0));
  const Tensor* split = SUPPORT_TRY(inputs.optional_tensor(1));
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p_.axis, x.rank()));
  const std::int64_t d = x.dim(axis);

  std::vector<std::int64_t> sizes;
  bool drop_axis = false;
  if (!split) {
    // Checked before `sizes` is filled, so an axis such as the 2^21 rows of a [2^21, 0] tensor is
    // refused before a vector with one entry per piece is allocated.
    if (static_cast<std::uint64_t>(d) > kMaxSequenceLength)
      return support::err(
          RunError::too_large("axis of size " + std::to_string(d) + " splits into too many pieces"));
    sizes.assign(static_cast<std::size_t>(d), 1);
    // keep_dims is read only in this branch; when `split` is given, drop_axis stays false.
    drop_axis = !p_.keep_dims;
  } else if (split->rank() == 0) {
    // A scalar is read as a one-element list, and its only element is the chunk size.
    const std::int64_t chunk = SUPPORT_TRY(read_int_list(*split, "split"))[0];
    if (chunk <= 0)
      return support::err(RunError::invalid("split size " + std::to_string(chunk) + " is not positive"));
    // Ceiling division: d = 10 and chunk = 4 give n = 3. d = 0 gives n = 0, so the loop below adds
    // no pieces and the sequence is empty.
    const std::int64_t n = (d + chunk - 1) / chunk;
    if (static_cast<std::uint64_t>(n) > kMaxSequenceLength)
      return support::err(
          RunError::too_large("split size " + std::to_string(chunk) + " makes too many pieces"));
    // The min trims only the last piece: with d = 10 and chunk = 4, at = 8 gives min(4, 2) = 2, so
    // the sizes are 4, 4, 2.
    for (std::int64_t at = 0; at < d; at += chunk) sizes.push_back(std::min(chunk, d - at));
  } else {
    sizes = SUPPORT_TRY(read_int_list(*split, "split"));
    if (sizes.size() > kMaxSequenceLength)
      return support::err(
          RunError::too_large(std::to_string(sizes.size()) + " split sizes make too many pieces"));
    std::int64_t sum = 0;
    for (std::int64_t s : sizes) {
      if (s < 0)
        return support::err(RunError::invalid("split sizes " + shape_text(sizes) + " have a negative size"));
      sum += s;  // each size is an int32 and there are at most 2^20: no overflow
    }
    // Zero sizes pass the negativity check and give empty pieces. The sum must still match: [2, 3]
    // fits an axis of 5, [2, 2] does not.
    if (sum != d)
      return support::err(
          RunError::invalid("split sizes " + shape_text(sizes) + " do not add up to " + std::to_string(d)));
  }

  Sequence out{x.dtype(), {}};
  out.items.reserve(sizes.size());
  // The shape with the split axis removed. It is only used when drop_axis is set, and every piece
  // then has size 1 on that axis, so the reshape keeps the element count.
  Shape dropped = x.shape();
  dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(axis));
  std::int64_t at = 0;
  for (std::int64_t s : sizes) {
    // Each piece covers [at, at + s) on the axis. `at` advances by each size, so the pieces are
    // consecutive and together cover the whole axis.
    Tensor piece = SUPPORT_TRY(x.slice(axis, at, at + s));
    if (drop_axis) piece = SUPPORT_TRY(piece.reshape(dropped));
    out.items.push_back(std::move(piece));
    at += s;
  }
  OpOutputs result;
  result.push_back(std::move(out));
  return result;
}

}  // namespace mdlx::ops
