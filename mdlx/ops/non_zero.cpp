/*
 * Computes NonZero in two passes over a packed copy of the input. count_nonzero sizes the int32
 * [rank, count] result, and write_coords then fills it one column per non-zero element. Before any
 * data is read, run widens a rank-0 input to shape [1] and refuses any axis too long for int32
 * coordinates, and visit_type picks the element type.
 */
#include "mdlx/ops/non_zero.h"

#include <limits>
#include <string>
#include <vector>

#include "mdlx/ops/elementwise_loops.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {
namespace {

template <class T>
std::int64_t count_nonzero(const T* x, std::int64_t n) {
  std::int64_t count = 0;
  // The comparison gives a bool that adds as 0 or 1, and NaN compares unequal to zero, so it
  // counts.
  for (std::int64_t i = 0; i < n; ++i) count += x[i] != T{0};
  return count;
}

// Writes the coordinates of each non-zero element into column j of `out`
// ([rank, count]), walking the elements with an odometer over `shape`.
template <class T>
void write_coords(const T* x, const Shape& shape, std::int64_t count, std::int32_t* out) {
  const std::size_t rank = shape.size();
  std::int64_t inner = shape[rank - 1];
  std::int64_t rows = 1;
  // rows is the product of every axis but the last, so the input is walked as rows × inner in
  // row-major order.
  for (std::size_t a = 0; a + 1 < rank; ++a) rows *= shape[a];
  std::vector<std::int32_t> idx(rank, 0);
  std::int64_t j = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    const T* row = x + r * inner;
    for (std::int64_t i = 0; i < inner; ++i) {
      if (row[i] == T{0}) continue;
      // Axis a's coordinate goes to out[a * count + j], so each output row holds one axis. For
      // shape [2, 3], flat element 4 writes idx[0] = 1 and then i = 1.
      for (std::size_t a = 0; a + 1 < rank; ++a) out[static_cast<std::int64_t>(a) * count + j] = idx[a];
      out[static_cast<std::int64_t>(rank - 1) * count + j] = static_cast<std::int32_t>(i);
      ++j;
    }
    // Odometer step after each row: bump the last outer axis and carry into earlier ones. For
    // shape [2, 3, 4], idx [0, 2] becomes [1, 0].
    for (std::size_t a = rank - 1; a-- > 0;) {
      if (++idx[a] < shape[a]) break;
      idx[a] = 0;
    }
  }
}

}  // namespace

RunResult<OpOutputs> NonZero::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* xt = SUPPORT_TRY(inputs.tensor(0));
  Shape shape = xt->shape();
  if (shape.empty()) shape.push_back(1);
  for (std::int64_t d : shape)
    if (d > std::numeric_limits<std::int32_t>::max())
      return support::err(
          RunError::too_large("axis of size " + std::to_string(d) + " is too long for int32 indices"));
  const Tensor x = SUPPORT_TRY(packed(*xt));
  return detail::visit_type(x.dtype(), [&](auto tag) -> RunResult<OpOutputs> {
    using T = decltype(tag);
    const T* p = x.data<T>();
    const std::int64_t count = count_nonzero(p, x.numel());
    Tensor out =
        SUPPORT_TRY(Tensor::empty(DataType::Int32, {static_cast<std::int64_t>(shape.size()), count}));
    // With count 0 the output is [rank, 0] and there is nothing to write.
    if (count > 0) write_coords(p, shape, count, out.mutable_data<std::int32_t>());
    return single_output(std::move(out));
  });
}

}  // namespace mdlx::ops
