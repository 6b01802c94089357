/*
 * Checks the int32 indices against the axis length and turns negative ones into positive offsets.
 * It then builds the output shape and copies data rows. The packed data is treated as [outer, n,
 * inner]. Output row o receives one block of inner elements per index, taken from input row o.
 * Large copies are split over the outer rows.
 */
#include "mdlx/ops/gather.h"

#include <cstring>
#include <string>
#include <vector>

#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

RunResult<OpOutputs> Gather::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* data_t = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* idx_t = SUPPORT_TRY(inputs.tensor(1));
  if (idx_t->dtype() != DataType::Int32)
    return support::err(RunError::wrong_type("indices must be an integer tensor, got " + idx_t->describe()));
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p_.axis, data_t->rank()));
  const std::int64_t n = data_t->dim(axis);

  // Packing lets the indices be read as one flat span whatever their strides.
  const Tensor idx_packed = SUPPORT_TRY(packed(*idx_t));
  const std::span<const std::int32_t> raw = idx_packed.values<std::int32_t>();
  std::vector<std::int64_t> idx(raw.size());
  // Every index is checked before the output is allocated, so a bad index returns with nothing
  // written.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::int64_t k = raw[i];
    if (k < -n || k >= n)
      return support::err(RunError::invalid("index " + std::to_string(k) + " is out of bounds for size " +
                                            std::to_string(n) + " on axis " + std::to_string(axis)));
    idx[i] = k < 0 ? k + n : k;
  }

  Shape shape(data_t->shape().begin(), data_t->shape().begin() + static_cast<std::ptrdiff_t>(axis));
  shape.insert(shape.end(), idx_t->shape().begin(), idx_t->shape().end());
  shape.insert(shape.end(), data_t->shape().begin() + static_cast<std::ptrdiff_t>(axis) + 1,
               data_t->shape().end());
  Tensor out = SUPPORT_TRY(Tensor::empty(data_t->dtype(), shape));
  // An empty output returns before the data is packed or read.
  if (out.numel() == 0) return single_output(std::move(out));

  const Tensor data = SUPPORT_TRY(packed(*data_t));
  const auto es = static_cast<std::int64_t>(data.element_size());
  std::int64_t outer = 1, inner = 1;
  for (std::size_t a = 0; a < axis; ++a) outer *= data.dim(a);
  for (std::size_t a = axis + 1; a < data.rank(); ++a) inner *= data.dim(a);
  // Example: float data [2, 5, 3] on axis 1 gives outer 2, n 5, inner 3 and block 12 bytes. Index
  // j then copies the 12 bytes at in + idx[j] * 12.
  const std::int64_t block = inner * es;
  const auto k = static_cast<std::int64_t>(idx.size());
  const char* src = static_cast<const char*>(data.raw_data());
  char* dst = static_cast<char*>(out.mutable_raw_data());
  auto body = [&](std::size_t b, std::size_t e) {
    for (std::size_t o = b; o < e; ++o) {
      // Input row o spans n blocks and output row o spans k blocks, so the two rows advance at
      // different rates.
      const char* in = src + static_cast<std::int64_t>(o) * n * block;
      char* to = dst + static_cast<std::int64_t>(o) * k * block;
      for (std::int64_t j = 0; j < k; ++j)
        std::memcpy(to + j * block, in + idx[j] * block, static_cast<std::size_t>(block));
    }
  };
  // Threads are used only for outputs of at least 1 MiB with two or more outer rows, one row per
  // grain.
  if (out.numel() * es >= (1 << 20) && outer > 1) {
    pool::parallel_for(0, static_cast<std::size_t>(outer), 1, body);
  } else {
    body(0, static_cast<std::size_t>(outer));
  }
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
