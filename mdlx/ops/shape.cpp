/*
 * Computes Shape: the input's extents over the clamped range [start, end) are written into a new
 * one-dimensional int32 tensor.
 */
#include "mdlx/ops/shape.h"

#include <algorithm>
#include <limits>

#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> Shape::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  const auto r = static_cast<std::int64_t>(x->rank());
  // Resolves one bound: an absent value takes the fallback, a negative one has the rank added, and
  // the result is clamped to [0, r]; with rank 4, start -3 gives 1 and start 9 gives 4.
  auto bound = [r](std::optional<std::int32_t> v, std::int64_t fallback) {
    std::int64_t b = v ? *v : fallback;
    if (b < 0) b += r;
    return std::clamp<std::int64_t>(b, 0, r);
  };
  const std::int64_t start = bound(p_.start, 0);
  // End is raised to start, so a reversed range yields an empty list rather than a negative size.
  const std::int64_t end = std::max(start, bound(p_.end, r));
  Tensor out = SUPPORT_TRY(Tensor::empty(DataType::Int32, {end - start}));
  std::int32_t* o = out.mutable_data<std::int32_t>();
  for (std::int64_t i = start; i < end; ++i) {
    // Sizes beyond int32 saturate, as the reader does for int64 data.
    const std::int64_t d = x->dim(static_cast<std::size_t>(i));
    o[i - start] =
        static_cast<std::int32_t>(std::min<std::int64_t>(d, std::numeric_limits<std::int32_t>::max()));
  }
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
