// Helpers of the indexing operators (Gather*, Scatter*, TopK, OneHot, ...):
// the int32 index operand, index wrapping with its out-of-bounds error,
// the updates and the output of the scatters, and the scalar operands (k, axis, depth, thresholds) that ONNX gives as
// a rank-0 or one-element tensor. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mdlx/errors.h"
#include "mdlx/operator.h"
#include "mdlx/tensor.h"

namespace mdlx::ops {

// Input i as an int32 tensor: "indices must be an int32 tensor, got float [2]".
RunResult<const Tensor*> index_input(const OpInputs& inputs, std::size_t i, std::string_view what);

// k in [-n, n) as an index in [0, n), or -1 when it is outside.
inline std::int64_t wrap_index(std::int64_t k, std::int64_t n) {
  if (k < -n || k >= n) return -1;
  return k < 0 ? k + n : k;
}

// "index 5 is out of bounds for size 3 on axis 1".
RunError index_out_of_bounds(std::int64_t k, std::int64_t n, std::size_t axis);

// The one element of a rank-0 or one-element tensor, widened to double
// (any element type): "k must hold one value, got int32 [2]".
RunResult<double> read_scalar(const Tensor& t, std::string_view what);
// The same for an int32 tensor only (ONNX int64 operands).
RunResult<std::int64_t> read_scalar_int(const Tensor& t, std::string_view what);
// The same for a float tensor only.
RunResult<float> read_scalar_float(const Tensor& t, std::string_view what);

// The packed strides of a shape, in elements.
Shape packed_strides_of(const Shape& shape);

// ScatterElements' and ScatterND's updates agree with data in type:
// "updates float [2] and data int32 [4] differ in type".
RunResult<void> check_updates_type(const Tensor& updates, const Tensor& data);

// The tensor a scatter writes into: data packed, in its own buffer when
// nobody else holds it (it was taken at its last use), else in a copy.
RunResult<Tensor> scatter_target(Tensor data);

// Every index of `indices` (int32, packed) in [-n, n), else the error for
// the first one outside.
RunResult<void> check_indices(const Tensor& indices, std::int64_t n, std::size_t axis);

// Every index tuple of `indices` (int32, packed, tuples along the last
// axis, whose length is dims.size()): column j in [-dims[j], dims[j]),
// else the error for the first one outside, naming axis first_axis + j.
RunResult<void> check_index_tuples(const Tensor& indices, std::span<const std::int64_t> dims,
                                   std::size_t first_axis);

// The element offset of one checked tuple: the sum of its wrapped indices
// times `strides`.
inline std::int64_t tuple_offset(const std::int32_t* tuple, std::span<const std::int64_t> dims,
                                 std::span<const std::int64_t> strides) {
  std::int64_t off = 0;
  for (std::size_t j = 0; j < dims.size(); ++j) {
    const std::int64_t k = tuple[j];
    off += (k < 0 ? k + dims[j] : k) * strides[j];
  }
  return off;
}

// Walks rows [row_begin, row_end) of an index tensor of shape `shape` (rank
// >= 1, no zero size), rows being runs along its last axis, and calls
// row(first, base, step) for each: element first + j of the index tensor
// addresses base + j * step of a data tensor with strides `data_strides`
// (same rank), before the element's own index along `axis` is added.
template <class RowF>
void for_each_index_row(const Shape& shape, const Shape& data_strides, std::size_t axis,
                        std::int64_t row_begin, std::int64_t row_end, RowF&& row) {
  const std::size_t r = shape.size();
  const std::int64_t len = shape[r - 1];
  const std::int64_t step = axis == r - 1 ? 0 : data_strides[r - 1];
  std::vector<std::int64_t> idx(r, 0);
  std::int64_t base = 0;
  std::int64_t rem = row_begin;
  for (std::size_t a = r - 1; a-- > 0;) {
    idx[a] = rem % shape[a];
    rem /= shape[a];
    if (a != axis) base += idx[a] * data_strides[a];
  }
  for (std::int64_t rw = row_begin; rw < row_end; ++rw) {
    row(rw * len, base, step);
    for (std::size_t a = r - 1; a-- > 0;) {
      if (a != axis) base += data_strides[a];
      if (++idx[a] < shape[a]) break;
      if (a != axis) base -= data_strides[a] * shape[a];
      idx[a] = 0;
    }
  }
}

}  // namespace mdlx::ops
