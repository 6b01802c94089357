/*
 * Concat checks that every input shares the element type, the rank and all dimensions except the
 * axis. It sums the axis sizes with an overflow check and allocates the output. join_parts then
 * treats the output as outer rows, one per index of the dimensions before the axis, and copies
 * each part's slice of every row into its own byte column. Large copies are split across the
 * thread pool, by rows, or in 256 KiB pieces when there is one row.
 */
#include "mdlx/ops/concat.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

RunResult<void> join_parts(Tensor& out, std::span<const Tensor> parts, std::int64_t outer) {
  if (outer <= 0) return support::ok;
  const auto es = static_cast<std::int64_t>(out.element_size());
  // For example, float parts [2, 3, 4] and [2, 5, 4] joined on axis 1 give outer 2 and output rows
  // of 32 elements (128 bytes). The first part fills bytes 0 to 48 of each row and the second
  // fills bytes 48 to 128.
  const std::int64_t out_row = out.numel() / outer * es;  // bytes per outer index
  char* dst = static_cast<char*>(out.mutable_raw_data());
  std::int64_t col = 0;  // byte offset of this part within an output row
  for (const Tensor& part : parts) {
    const std::int64_t row = part.numel() / outer * es;
    // A part that is empty along the axis adds nothing to any row, so it is skipped.
    if (row == 0) continue;
    const Tensor t = SUPPORT_TRY(packed(part));
    const char* src = static_cast<const char*>(t.raw_data());
    auto body = [&](std::size_t b, std::size_t e) {
      for (std::size_t o = b; o < e; ++o)
        std::memcpy(dst + static_cast<std::int64_t>(o) * out_row + col,
                    src + static_cast<std::int64_t>(o) * row, static_cast<std::size_t>(row));
    };
    // Work of 1 MiB or more spread over several rows is split by row, at about 256 KiB per task.
    if (outer * row >= 1 << 20 && outer > 1) {
      pool::parallel_for(0, static_cast<std::size_t>(outer),
                         static_cast<std::size_t>(std::max<std::int64_t>(1, (1 << 18) / row)), body);
    } else if (outer == 1 && row >= 1 << 20) {
      // One large block, as a batch of one joined along its channels gives:
      // copied in pieces.
      constexpr std::size_t kPiece = std::size_t{1} << 18;
      const auto bytes = static_cast<std::size_t>(row);
      pool::parallel_for(0, (bytes + kPiece - 1) / kPiece, 1, [&](std::size_t b, std::size_t e) {
        const std::size_t from = b * kPiece, to = std::min(bytes, e * kPiece);
        std::memcpy(dst + col + static_cast<std::int64_t>(from), src + from, to - from);
      });
    } else {
      body(0, static_cast<std::size_t>(outer));
    }
    col += row;
  }
  return support::ok;
}

RunResult<OpOutputs> Concat::run(OpInputs& inputs, const OpContext&) const {
  if (inputs.size() == 0) return support::err(RunError::missing_input("Concat needs at least one input"));
  std::vector<Tensor> parts;
  parts.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) parts.push_back(*SUPPORT_TRY(inputs.tensor(i)));
  const Tensor& first = parts[0];
  const std::size_t r = first.rank();
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p_.axis, r));
  Shape shape = first.shape();
  // The axis size is reset here and rebuilt by the loop below, which also adds the first part.
  shape[axis] = 0;
  for (const Tensor& t : parts) {
    if (t.dtype() != first.dtype() || t.rank() != r)
      return support::err(RunError::invalid("cannot join " + first.describe() + " and " + t.describe()));
    for (std::size_t a = 0; a < r; ++a)
      if (a != axis && t.dim(a) != first.dim(a))
        return support::err(RunError::invalid("cannot join " + first.describe() + " and " + t.describe() +
                                              " on axis " + std::to_string(axis)));
    if (__builtin_add_overflow(shape[axis], t.dim(axis), &shape[axis]))
      return support::err(RunError::too_large("joined axis is too large"));
  }
  Tensor out = SUPPORT_TRY(Tensor::empty(first.dtype(), shape));
  if (out.numel() == 0) return single_output(std::move(out));

  std::int64_t outer = 1;
  for (std::size_t a = 0; a < axis; ++a) outer *= shape[a];
  SUPPORT_TRY_VOID(join_parts(out, parts, outer));
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
