/*
 * Scatters updates into a copy of the data along one axis. Every shape and index check runs before
 * scatter_target produces the output. One sequential pass then walks the indices row by row and
 * combines each update into the element its index picks. The element type and the reduction are
 * resolved once through visit_scatter, so the inner loop is compiled for each type and reduction
 * pair.
 */
#include "mdlx/ops/scatter_elements.h"

#include <string>

#include "mdlx/ops/index_args.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {

RunResult<OpOutputs> ScatterElements::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* idx_t = SUPPORT_TRY(index_input(inputs, 1, "indices"));
  const Tensor* upd_t = SUPPORT_TRY(inputs.tensor(2));
  Tensor data = SUPPORT_TRY(inputs.take_tensor(0));
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p_.axis, data.rank()));
  SUPPORT_TRY_VOID(check_updates_type(*upd_t, data));
  if (upd_t->shape() != idx_t->shape())
    return support::err(RunError::invalid("updates " + shape_text(upd_t->shape()) + " and indices " +
                                          shape_text(idx_t->shape()) + " differ in shape"));
  if (idx_t->rank() != data.rank())
    return support::err(RunError::invalid("indices " + shape_text(idx_t->shape()) + " and data " +
                                          shape_text(data.shape()) + " differ in rank"));
  // The scatter axis is skipped: along it the indices may be longer than the data, as long as each
  // value is in range.
  for (std::size_t a = 0; a < data.rank(); ++a)
    if (a != axis && idx_t->dim(a) > data.dim(a))
      return support::err(RunError::invalid("indices " + shape_text(idx_t->shape()) +
                                            " are longer than data " + shape_text(data.shape()) +
                                            " on axis " + std::to_string(a)));
  const Tensor idx = SUPPORT_TRY(packed(*idx_t));
  const std::int64_t n = data.dim(axis);
  // check_indices is given n, the data's length on the scatter axis, since only that axis is
  // indexed.
  SUPPORT_TRY_VOID(check_indices(idx, n, axis));

  Tensor out = SUPPORT_TRY(scatter_target(std::move(data)));
  // When len is 0 the index tensor is empty, so this return also keeps idx.numel() / len below
  // from dividing by zero.
  if (idx.numel() == 0) return single_output(std::move(out));
  const Tensor upd = SUPPORT_TRY(packed(*upd_t));
  const Shape strides = packed_strides_of(out.shape());
  const std::int64_t axis_stride = strides[axis];
  const Shape& shape = idx.shape();
  const std::int64_t len = shape.back();
  const std::int32_t* ip = idx.data<std::int32_t>();
  detail::visit_scatter(out.dtype(), p_.reduction, [&](auto tag, auto red) {
    using T = decltype(tag);
    constexpr ScatterReduction R = decltype(red)::value;
    const T* up = upd.data<T>();
    T* dst = out.mutable_data<T>();
    // In order on one thread: with duplicate indices the order decides.
    for_each_index_row(shape, strides, axis, 0, idx.numel() / len,
                       [&](std::int64_t first, std::int64_t base, std::int64_t step) {
                         const std::int32_t* ir = ip + first;
                         const T* ur = up + first;
                         for (std::int64_t j = 0; j < len; ++j) {
                           // Negative indices wrap once: with n = 4, -1 gives 3 and 2 stays 2; the
                           // range was checked above.
                           const std::int64_t k = ir[j] < 0 ? ir[j] + n : ir[j];
                           // The output position adds j steps along the row to k strides along the
                           // scatter axis; for a data shape [3, 4] on axis 1, each unit of k moves
                           // 1 element.
                           T& d = dst[base + j * step + k * axis_stride];
                           d = detail::scatter_combine<R>(d, ur[j]);
                         }
                       });
  });
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
