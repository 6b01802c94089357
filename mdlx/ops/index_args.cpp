/*
 * Implements the shared helpers of the indexing operators. They give typed reads of int32 index
 * operands and one-value scalar operands, and bounds checks over whole index tensors or index
 * tuples that stop at the first bad index. They also supply the error text these share, the packed
 * strides used to turn tuples into offsets, and the writable buffer a scatter fills. Each function
 * stands alone, and the checks read the indices as packed int32 data.
 */
#include "mdlx/ops/index_args.h"

#include <string>

#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {

RunResult<const Tensor*> index_input(const OpInputs& inputs, std::size_t i, std::string_view what) {
  const Tensor* t = SUPPORT_TRY(inputs.tensor(i));
  if (t->dtype() != DataType::Int32)
    return support::err(
        RunError::wrong_type(std::string(what) + " must be an int32 tensor, got " + t->describe()));
  return t;
}

RunError index_out_of_bounds(std::int64_t k, std::int64_t n, std::size_t axis) {
  return RunError::invalid("index " + std::to_string(k) + " is out of bounds for size " + std::to_string(n) +
                           " on axis " + std::to_string(axis));
}

namespace {

RunResult<const void*> single_element(const Tensor& t, std::string_view what) {
  // Rank 0 or shape [1] passes; [1, 1] holds one value but is rejected for its rank.
  if (t.numel() != 1 || t.rank() > 1)
    return support::err(RunError::invalid(std::string(what) + " must hold one value, got " + t.describe()));
  return t.raw_data();
}

}  // namespace

RunResult<double> read_scalar(const Tensor& t, std::string_view what) {
  const void* p = SUPPORT_TRY(single_element(t, what));
  switch (t.dtype()) {
    case DataType::Float: return static_cast<double>(*static_cast<const float*>(p));
    case DataType::Int32: return static_cast<double>(*static_cast<const std::int32_t*>(p));
    case DataType::Int8: return static_cast<double>(*static_cast<const std::int8_t*>(p));
    case DataType::UInt8: return static_cast<double>(*static_cast<const std::uint8_t*>(p));
  }
  // Types other than the four above give 0.0.
  return 0.0;
}

RunResult<std::int64_t> read_scalar_int(const Tensor& t, std::string_view what) {
  if (t.dtype() != DataType::Int32)
    return support::err(
        RunError::wrong_type(std::string(what) + " must be an int32 tensor, got " + t.describe()));
  const void* p = SUPPORT_TRY(single_element(t, what));
  return *static_cast<const std::int32_t*>(p);
}

RunResult<float> read_scalar_float(const Tensor& t, std::string_view what) {
  if (t.dtype() != DataType::Float)
    return support::err(
        RunError::wrong_type(std::string(what) + " must be a float tensor, got " + t.describe()));
  const void* p = SUPPORT_TRY(single_element(t, what));
  return *static_cast<const float*>(p);
}

RunResult<void> check_updates_type(const Tensor& updates, const Tensor& data) {
  if (updates.dtype() != data.dtype())
    return support::err(RunError::invalid("updates " + updates.describe() + " and data " + data.describe() +
                                          " differ in type"));
  return support::ok;
}

RunResult<Tensor> scatter_target(Tensor data) {
  data = SUPPORT_TRY(packed(data));
  // A packed tensor that can be written in place is returned as it is; otherwise packed_copy gives
  // one that the scatter may overwrite.
  if (data.can_write_in_place()) return data;
  return packed_copy(data);
}

RunResult<void> check_indices(const Tensor& indices, std::int64_t n, std::size_t axis) {
  const std::int32_t* p = indices.data<std::int32_t>();
  const std::int64_t count = indices.numel();
  for (std::int64_t i = 0; i < count; ++i)
    if (p[i] < -n || p[i] >= n) return support::err(index_out_of_bounds(p[i], n, axis));
  return support::ok;
}

RunResult<void> check_index_tuples(const Tensor& indices, std::span<const std::int64_t> dims,
                                   std::size_t first_axis) {
  const std::size_t m = dims.size();
  // With no dimensions the step below would be zero and the loop would never end, so this returns
  // early.
  if (m == 0) return support::ok;
  const std::int32_t* p = indices.data<std::int32_t>();
  const std::int64_t count = indices.numel();
  for (std::int64_t t = 0; t < count; t += static_cast<std::int64_t>(m)) {
    const std::int32_t* tuple = p + t;
    for (std::size_t j = 0; j < m; ++j)
      if (tuple[j] < -dims[j] || tuple[j] >= dims[j])
        return support::err(index_out_of_bounds(tuple[j], dims[j], first_axis + j));
  }
  return support::ok;
}

Shape packed_strides_of(const Shape& shape) {
  Shape s(shape.size(), 1);
  // Walks from the last axis: [2, 3, 4] gives [12, 4, 1], and a rank-0 shape gives an empty stride
  // list.
  for (std::size_t i = shape.size(); i-- > 1;) s[i - 1] = s[i] * shape[i];
  return s;
}

}  // namespace mdlx::ops
