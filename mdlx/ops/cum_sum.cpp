/*
 * Computes running sums along one axis by viewing the dense input as [outer, len, inner] blocks.
 * cum_all spreads the outer blocks over the pool. cum_block sums one block using an accumulator
 * row that each worker owns. run() resolves the axis, chooses the output buffer (the input's own
 * when it is writable) and dispatches on float or int32.
 */
#include "mdlx/ops/cum_sum.h"

#include <vector>

#include "mdlx/ops/elementwise_loops.h"
#include "mdlx/ops/index_args.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {
namespace {

// One outer block [len, inner]: rows are visited in summing order and each
// row adds the running row, so the inner loop is unit-stride. `x` may be `y`.
template <class T>
void cum_block(const T* x, T* y, std::int64_t len, std::int64_t inner, bool exclusive, bool reverse, T* acc) {
  // The accumulator is reset for each block, so sums never carry over from one block to the next.
  for (std::int64_t i = 0; i < inner; ++i) acc[i] = T{0};
  for (std::int64_t s = 0; s < len; ++s) {
    const std::int64_t r = reverse ? len - 1 - s : s;
    const T* xr = x + r * inner;
    T* yr = y + r * inner;
    // Exclusive mode reads x before writing y because both may be the same row. For example,
    // values 1, 2, 3 give 0, 1, 3 exclusive and 1, 3, 6 inclusive; with reverse, inclusive gives
    // 6, 5, 3.
    if (exclusive) {
      for (std::int64_t i = 0; i < inner; ++i) {
        const T v = xr[i];
        yr[i] = acc[i];
        acc[i] = detail::wrap_add(acc[i], v);
      }
    } else {
      for (std::int64_t i = 0; i < inner; ++i) {
        acc[i] = detail::wrap_add(acc[i], xr[i]);
        yr[i] = acc[i];
      }
    }
  }
}

template <class T>
void cum_all(const T* x, T* y, std::int64_t outer, std::int64_t len, std::int64_t inner, bool exclusive,
             bool reverse) {
  auto body = [&](std::size_t b, std::size_t e) {
    // Each task allocates its own accumulator row, so parallel blocks never share one.
    std::vector<T> acc(static_cast<std::size_t>(inner));
    for (std::size_t o = b; o < e; ++o) {
      const std::int64_t off = static_cast<std::int64_t>(o) * len * inner;
      cum_block(x + off, y + off, len, inner, exclusive, reverse, acc.data());
    }
  };
  // Work goes parallel only with more than one block and enough elements; the grain gives each
  // task about kParallelMin elements.
  if (outer > 1 && outer * len * inner >= detail::kParallelMin) {
    const std::size_t grain =
        static_cast<std::size_t>(std::max<std::int64_t>(1, detail::kParallelMin / (len * inner)));
    pool::parallel_for(0, static_cast<std::size_t>(outer), grain, body);
  } else {
    body(0, static_cast<std::size_t>(outer));
  }
}

}  // namespace

RunResult<OpOutputs> CumSum::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* axis_t = SUPPORT_TRY(inputs.tensor(1));
  const std::int64_t axis_v = SUPPORT_TRY(read_scalar_int(*axis_t, "axis"));
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (x.dtype() != DataType::Float && x.dtype() != DataType::Int32)
    return support::err(RunError::wrong_type("CumSum takes float or int32 data, got " + x.describe()));
  const std::size_t axis = SUPPORT_TRY(resolve_axis(axis_v, x.rank()));
  // The block offsets in cum_all assume x is dense and row-major.
  x = SUPPORT_TRY(packed(x));
  Tensor out = x.can_write_in_place() ? x : SUPPORT_TRY(Tensor::empty(x.dtype(), x.shape()));
  // Returning early on empty input also keeps len * inner from being zero in the grain division.
  if (x.numel() == 0) return single_output(std::move(out));
  // For example, shape [2, 3, 4] with axis 1 gives outer 2, len 3 and inner 4.
  std::int64_t outer = 1, inner = 1;
  for (std::size_t a = 0; a < axis; ++a) outer *= x.dim(a);
  for (std::size_t a = axis + 1; a < x.rank(); ++a) inner *= x.dim(a);
  const std::int64_t len = x.dim(axis);
  if (x.dtype() == DataType::Float)
    cum_all(x.data<float>(), out.mutable_data<float>(), outer, len, inner, p_.exclusive, p_.reverse);
  else
    cum_all(x.data<std::int32_t>(), out.mutable_data<std::int32_t>(), outer, len, inner, p_.exclusive,
            p_.reverse);
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
