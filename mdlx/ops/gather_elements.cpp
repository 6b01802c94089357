/*
 * Validates the ranks and extents of data and indices. It allocates the output in the indices'
 * shape and range-checks every index before reading any data. It then walks the index tensor one
 * innermost row at a time. Each element reads the data at its own position with the axis
 * coordinate replaced by its index. Rows are spread over the pool when the output is large enough.
 */
#include "mdlx/ops/gather_elements.h"

#include <string>

#include "mdlx/ops/elementwise_loops.h"
#include "mdlx/ops/index_args.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

RunResult<OpOutputs> GatherElements::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* data_t = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* idx_t = SUPPORT_TRY(index_input(inputs, 1, "indices"));
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p_.axis, data_t->rank()));
  if (idx_t->rank() != data_t->rank())
    return support::err(RunError::invalid("indices " + shape_text(idx_t->shape()) + " and data " +
                                          shape_text(data_t->shape()) + " differ in rank"));
  // The gather axis may be any length in indices; only the other axes are bounded by the data.
  for (std::size_t a = 0; a < data_t->rank(); ++a)
    if (a != axis && idx_t->dim(a) > data_t->dim(a))
      return support::err(RunError::invalid("indices " + shape_text(idx_t->shape()) +
                                            " are longer than data " + shape_text(data_t->shape()) +
                                            " on axis " + std::to_string(a)));
  Tensor out = SUPPORT_TRY(Tensor::empty(data_t->dtype(), idx_t->shape()));
  if (out.numel() == 0) return single_output(std::move(out));
  const Tensor idx = SUPPORT_TRY(packed(*idx_t));
  const std::int64_t n = data_t->dim(axis);
  // Range checking happens here, against the axis length n, so the copy loop only needs to turn
  // negatives into positive offsets.
  SUPPORT_TRY_VOID(check_indices(idx, n, axis));

  const Tensor data = SUPPORT_TRY(packed(*data_t));
  // Positions are computed with the data's packed strides, not the indices', because the index
  // extents may be smaller than the data's.
  const Shape strides = packed_strides_of(data.shape());
  const std::int64_t axis_stride = strides[axis];
  const Shape& shape = idx.shape();
  // For indices [2, 3, 4] a row is the last axis: len 4 and rows 6.
  const std::int64_t len = shape.back();
  const std::int64_t rows = out.numel() / len;
  const std::int32_t* ip = idx.data<std::int32_t>();
  detail::visit_type(data.dtype(), [&](auto tag) {
    using T = decltype(tag);
    const T* src = data.data<T>();
    T* dst = out.mutable_data<T>();
    auto body = [&](std::size_t b, std::size_t e) {
      // For each index row in [b, e), the callback gets the row's flat offset in both indices and
      // output (first), a data offset and a per-element step. The axis term is added here as k *
      // axis_stride.
      for_each_index_row(shape, strides, axis, static_cast<std::int64_t>(b), static_cast<std::int64_t>(e),
                         [&](std::int64_t first, std::int64_t base, std::int64_t step) {
                           const std::int32_t* ir = ip + first;
                           T* o = dst + first;
                           for (std::int64_t j = 0; j < len; ++j) {
                             // With n 5, index -2 reads position 3.
                             const std::int64_t k = ir[j] < 0 ? ir[j] + n : ir[j];
                             o[j] = src[base + j * step + k * axis_stride];
                           }
                         });
    };
    if (out.numel() >= detail::kParallelMin && rows > 1) {
      // A grain aims at about a quarter of kParallelMin elements per chunk, counted in rows of len
      // elements, and never less than one row.
      const auto grain = static_cast<std::size_t>(std::max<std::int64_t>(1, detail::kParallelMin / 4 / len));
      pool::parallel_for(0, static_cast<std::size_t>(rows), grain, body);
    } else {
      body(0, static_cast<std::size_t>(rows));
    }
  });
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
