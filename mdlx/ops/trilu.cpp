/*
 * Keeps one triangle of every matrix in the last two axes and zeroes the rest. The input is packed
 * so each matrix row is contiguous. Each row then gets one memcpy of its kept columns and memsets
 * on either side. Rows are independent, so large inputs split them across the pool.
 */
#include "mdlx/ops/trilu.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mdlx/ops/elementwise_loops.h"
#include "mdlx/ops/index_args.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

RunResult<OpOutputs> Trilu::run(OpInputs& inputs, const OpContext&) const {
  std::int64_t k = 0;
  if (inputs.has(1)) k = SUPPORT_TRY(read_scalar_int(*SUPPORT_TRY(inputs.tensor(1)), "k"));
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (x.rank() < 2) return support::err(RunError::invalid("Trilu needs rank 2 or more, got " + x.describe()));
  x = SUPPORT_TRY(packed(x));
  // When the input may be written in place, out shares its buffer. The kept columns are then
  // already in place and only the zeroing is needed.
  const bool in_place = x.can_write_in_place();
  Tensor out = in_place ? x : SUPPORT_TRY(Tensor::empty(x.dtype(), x.shape()));
  // This early return also means cols is never 0 in the division below.
  if (x.numel() == 0) return single_output(std::move(out));
  const std::int64_t rows = x.dim(x.rank() - 2);
  const std::int64_t cols = x.dim(x.rank() - 1);
  // All rows of all matrices, numbered in order; g % rows gives a row's position inside its own
  // matrix.
  const std::int64_t total_rows = x.numel() / cols;
  const auto es = static_cast<std::int64_t>(x.element_size());
  const char* src = static_cast<const char*>(x.raw_data());
  char* dst = static_cast<char*>(out.mutable_raw_data());
  const bool upper = p_.upper;
  auto body = [&](std::size_t b, std::size_t e) {
    for (std::size_t g = b; g < e; ++g) {
      const auto gr = static_cast<std::int64_t>(g);
      const std::int64_t row = gr % rows;
      // The kept columns of this row are [lo, hi).
      const std::int64_t edge = std::clamp<std::int64_t>(row + k + (upper ? 0 : 1), 0, cols);
      const std::int64_t lo = upper ? edge : 0;
      const std::int64_t hi = upper ? cols : edge;
      char* d = dst + gr * cols * es;
      const char* s = src + gr * cols * es;
      if (!in_place && hi > lo)
        std::memcpy(d + lo * es, s + lo * es, static_cast<std::size_t>((hi - lo) * es));
      // Zero bytes are the zero of every element type.
      std::memset(d, 0, static_cast<std::size_t>(lo * es));
      std::memset(d + hi * es, 0, static_cast<std::size_t>((cols - hi) * es));
    }
  };
  if (x.numel() >= detail::kParallelMin && total_rows > 1) {
    // Each chunk covers about kParallelMin / 4 elements, and at least one row.
    const auto grain = static_cast<std::size_t>(std::max<std::int64_t>(1, detail::kParallelMin / 4 / cols));
    pool::parallel_for(0, static_cast<std::size_t>(total_rows), grain, body);
  } else {
    body(0, static_cast<std::size_t>(total_rows));
  }
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
