// Numpy-style broadcasting for element-wise operators.
//
// broadcast_shapes gives the common shape of two or more shapes (sizes
// aligned on the right, each pair equal or one of them 1), or a RunError
// "shapes [2, 3] and [4] cannot be broadcast". plan_broadcast lays out the
// loop over two tensors of any strides into a contiguous output of the
// broadcast shape, merging axes so the inner loop is long and, when the
// inputs are packed or scalar along it, unit-stride (vectorisable); the
// operators' loops (mdlx/ops/elementwise_loops.h) run it. Pure functions;
// safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mdlx/errors.h"
#include "mdlx/tensor.h"

namespace mdlx {

RunResult<Shape> broadcast_shapes(std::span<const std::int64_t> a, std::span<const std::int64_t> b);
RunResult<Shape> broadcast_shapes(std::span<const Shape> shapes);

// The loop nest of a two-input element-wise operation over a packed output:
// axes merged where possible, innermost last, strides in elements (0 where
// broadcast).
struct BroadcastLoop {
  std::vector<std::int64_t> sizes;  // outer axes then the inner one; never empty
  std::vector<std::int64_t> a_strides;
  std::vector<std::int64_t> b_strides;
};

// Precondition: out_shape is broadcast_shapes(a.shape(), b.shape()).
BroadcastLoop plan_broadcast(const Tensor& a, const Tensor& b, std::span<const std::int64_t> out_shape);

// The output buffer of an element-wise operation: `a` or `b` itself when
// that tensor has the output's type and shape and nobody else holds its
// buffer (a value taken at its last use), else a new tensor. Reading an
// element and writing the result at the same index is then safe.
RunResult<Tensor> reuse_or_allocate(const Tensor& a, const Tensor& b, DataType dtype, const Shape& shape);

}  // namespace mdlx
