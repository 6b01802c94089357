/*
 * Writes update slices into a copy of the data at positions given by index tuples. Shapes and
 * every tuple are checked before scatter_target produces the output. Then each tuple, in order on
 * one thread, is turned into an element offset. A contiguous slice of the trailing data axes is
 * combined there with the chosen reduction.
 */
#include "mdlx/ops/scatter_nd.h"

#include <string>

#include "mdlx/ops/index_args.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {

RunResult<OpOutputs> ScatterND::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* idx_t = SUPPORT_TRY(index_input(inputs, 1, "indices"));
  const Tensor* upd_t = SUPPORT_TRY(inputs.tensor(2));
  Tensor data = SUPPORT_TRY(inputs.take_tensor(0));
  SUPPORT_TRY_VOID(check_updates_type(*upd_t, data));
  const std::size_t r = data.rank();
  const std::size_t q = idx_t->rank();
  if (q == 0) return support::err(RunError::invalid("indices must have rank 1 or more, got a scalar"));
  const std::int64_t m_len = idx_t->dim(q - 1);
  if (m_len > static_cast<std::int64_t>(r))
    return support::err(RunError::invalid("index tuples of length " + std::to_string(m_len) +
                                          " exceed the data's rank " + std::to_string(r)));
  const auto m = static_cast<std::size_t>(m_len);
  Shape want(idx_t->shape().begin(), idx_t->shape().end() - 1);
  // For indices [2, 1] and data [4, 3], m is 1 and updates must be [2, 3]: two tuples, each
  // placing a row of 3.
  want.insert(want.end(), data.shape().begin() + static_cast<std::ptrdiff_t>(m), data.shape().end());
  if (upd_t->shape() != want)
    return support::err(
        RunError::invalid("updates have shape " + shape_text(upd_t->shape()) + ", want " + shape_text(want)));
  const Tensor idx = SUPPORT_TRY(packed(*idx_t));
  const Shape data_shape = data.shape();  // `data` is given up below
  const std::span<const std::int64_t> dims(data_shape.data(), m);
  SUPPORT_TRY_VOID(check_index_tuples(idx, dims, 0));

  Tensor out = SUPPORT_TRY(scatter_target(std::move(data)));
  const Tensor upd = SUPPORT_TRY(packed(*upd_t));
  // Since updates end in data.shape[m:], a zero slice size makes them empty, so this return also
  // keeps the division below off zero.
  if (upd.numel() == 0) return single_output(std::move(out));
  const Shape strides = packed_strides_of(out.shape());
  const std::span<const std::int64_t> tuple_strides(strides.data(), m);
  std::int64_t slice = 1;
  for (std::size_t a = m; a < r; ++a) slice *= out.dim(a);
  const std::int64_t tuples = upd.numel() / slice;
  // With m = 0 there are no tuple values to read: each update slice covers the whole data and
  // lands at offset 0.
  const std::int32_t* ip = m == 0 ? nullptr : idx.data<std::int32_t>();
  detail::visit_scatter(out.dtype(), p_.reduction, [&](auto tag, auto red) {
    using T = decltype(tag);
    constexpr ScatterReduction R = decltype(red)::value;
    const T* up = upd.data<T>();
    T* dst = out.mutable_data<T>();
    // In order on one thread: with duplicate tuples the order decides.
    for (std::int64_t t = 0; t < tuples; ++t) {
      // tuple_offset folds the m indices of tuple t with the leading m strides into one element
      // offset.
      T* d = dst + (m > 0 ? tuple_offset(ip + t * static_cast<std::int64_t>(m), dims, tuple_strides) : 0);
      const T* u = up + t * slice;
      for (std::int64_t s = 0; s < slice; ++s) d[s] = detail::scatter_combine<R>(d[s], u[s]);
    }
  });
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
