/*
 * Validates batch_dims, the tuple length m and the matching batch axes. It builds the output shape
 * indices.shape[:-1] + data.shape[b + m:] and checks every tuple before any copy. The work is
 * split into groups, one per batch and tuple. Each group copies one contiguous slice of the packed
 * data, found from its batch offset plus the tuple's offset. Groups run in parallel when the
 * output is large enough.
 */
#include "mdlx/ops/gather_nd.h"

#include <cstring>
#include <string>
#include <vector>

#include "mdlx/ops/elementwise_loops.h"
#include "mdlx/ops/index_args.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

RunResult<OpOutputs> GatherND::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* data_t = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* idx_t = SUPPORT_TRY(index_input(inputs, 1, "indices"));
  const std::size_t r = data_t->rank();
  const std::size_t q = idx_t->rank();
  // The last axis holds the tuple, so rank 0 has no tuple axis.
  if (q == 0) return support::err(RunError::invalid("indices must have rank 1 or more, got a scalar"));
  const std::int64_t bd = p_.batch_dims;
  // b must be below both ranks so that the indices keep their tuple axis and the data keeps at
  // least one axis after the batch axes.
  if (bd < 0 || static_cast<std::size_t>(bd) >= std::min(q, r))
    return support::err(RunError::invalid("batch_dims " + std::to_string(bd) +
                                          " must be below the ranks of data (" + std::to_string(r) +
                                          ") and indices (" + std::to_string(q) + ")"));
  const auto b = static_cast<std::size_t>(bd);
  const std::int64_t m_len = idx_t->dim(q - 1);
  // b + m may reach r, in which case each tuple picks a single element.
  if (m_len > static_cast<std::int64_t>(r - b))
    return support::err(RunError::invalid("index tuples of length " + std::to_string(m_len) + " exceed the " +
                                          std::to_string(r - b) + " data axes after the batch axes"));
  const auto m = static_cast<std::size_t>(m_len);
  for (std::size_t a = 0; a < b; ++a)
    if (idx_t->dim(a) != data_t->dim(a))
      return support::err(RunError::invalid("batch axis " + std::to_string(a) + " differs: indices " +
                                            shape_text(idx_t->shape()) + ", data " +
                                            shape_text(data_t->shape())));

  // Example: data [2, 3, 4, 5], indices [2, 6, 2] and b 1 give m 2 and output [2, 6] + [5] = [2,
  // 6, 5].
  Shape shape(idx_t->shape().begin(), idx_t->shape().end() - 1);
  shape.insert(shape.end(), data_t->shape().begin() + static_cast<std::ptrdiff_t>(b + m),
               data_t->shape().end());
  Tensor out = SUPPORT_TRY(Tensor::empty(data_t->dtype(), shape));
  if (out.numel() == 0) return single_output(std::move(out));

  const Tensor idx = SUPPORT_TRY(packed(*idx_t));
  const std::span<const std::int64_t> dims(data_t->shape().data() + b, m);
  // Each tuple component is checked against its data axis in dims, so the copy loop never leaves
  // the data.
  SUPPORT_TRY_VOID(check_index_tuples(idx, dims, b));
  const Tensor data = SUPPORT_TRY(packed(*data_t));
  const Shape strides = packed_strides_of(data.shape());
  const std::span<const std::int64_t> tuple_strides(strides.data() + b, m);

  // Continuing the example: batches 2, tuples per batch 6 and slice 5 elements.
  std::int64_t batches = 1, tuples = 1, slice = 1;
  for (std::size_t a = 0; a < b; ++a) batches *= data.dim(a);
  for (std::size_t a = b; a + 1 < q; ++a) tuples *= idx.dim(a);
  for (std::size_t a = b + m; a < r; ++a) slice *= data.dim(a);
  // strides[b - 1] is the element count of one batch: 60 for strides [60, 20, 5, 1] and b 1. When
  // b is 0 the batch number is always 0, so numel is never multiplied by anything else.
  const std::int64_t batch_stride = b == 0 ? data.numel() : strides[b - 1];
  const auto es = static_cast<std::int64_t>(data.element_size());
  const char* src = static_cast<const char*>(data.raw_data());
  char* dst = static_cast<char*>(out.mutable_raw_data());
  // With m 0 no index values are read and every group copies its whole batch.
  const std::int32_t* ip = m == 0 ? nullptr : idx.data<std::int32_t>();
  const std::size_t bytes = static_cast<std::size_t>(slice * es);
  auto body = [&](std::size_t lo, std::size_t hi) {
    for (std::size_t g = lo; g < hi; ++g) {
      const auto gi = static_cast<std::int64_t>(g);
      // Group g is batch * tuples + tuple. Because indices are packed, tuple g starts at g * m,
      // and output slice g starts at g * slice.
      const std::int64_t batch = gi / tuples;
      std::int64_t off = batch * batch_stride;
      if (m > 0) off += tuple_offset(ip + gi * static_cast<std::int64_t>(m), dims, tuple_strides);
      std::memcpy(dst + gi * slice * es, src + off * es, bytes);
    }
  };
  const std::int64_t groups = batches * tuples;
  // Threads start at 1 MiB of output. The grain targets about 64 KiB per chunk: 5-float slices of
  // 20 bytes give 3276 groups.
  if (out.numel() * es >= (std::int64_t{1} << 20) && groups > 1) {
    const auto grain =
        static_cast<std::size_t>(std::max<std::int64_t>(1, (std::int64_t{1} << 16) / (slice * es)));
    pool::parallel_for(0, static_cast<std::size_t>(groups), grain, body);
  } else {
    body(0, static_cast<std::size_t>(groups));
  }
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
