// Numpy-style broadcasting for element-wise operators.
//
// broadcast_shapes gives the common shape of two or more shapes (sizes
// aligned on the right, each pair equal or one of them 1), or a RunError
// "shapes [2, 3] and [4] cannot be broadcast". binary_broadcast runs a
// function over two tensors of any strides into a contiguous output of the
// broadcast shape, merging axes so the inner loop is long and, when the
// inputs are packed or scalar along it, unit-stride (vectorisable). Pure
// functions; safe from any thread.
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
RunResult<Tensor> reuse_or_allocate(const Tensor& a, const Tensor& b, DataType dtype,
                                    const Shape& shape);

// out[i] = f(a[...], b[...]) over the packed `out`; A, B are the element
// types of a and b, O that of out. `out` may be `a` or `b` itself when that
// tensor is packed with the output's shape (in place).
template <class A, class B, class O, class F>
void binary_broadcast(const Tensor& a, const Tensor& b, Tensor& out, F f) {
  const BroadcastLoop loop = plan_broadcast(a, b, out.shape());
  const A* pa = a.data<A>();
  const B* pb = b.data<B>();
  O* po = out.mutable_data<O>();
  const std::size_t r = loop.sizes.size();
  const std::int64_t n = loop.sizes[r - 1];
  const std::int64_t sa = loop.a_strides[r - 1];
  const std::int64_t sb = loop.b_strides[r - 1];
  std::int64_t outer = 1;
  for (std::size_t i = 0; i + 1 < r; ++i) outer *= loop.sizes[i];
  std::vector<std::int64_t> idx(r, 0);
  std::int64_t off_a = 0, off_b = 0;
  for (std::int64_t o = 0; o < outer; ++o) {
    const A* xa = pa + off_a;
    const B* xb = pb + off_b;
    if (sa == 1 && sb == 1) {
      for (std::int64_t i = 0; i < n; ++i) po[i] = f(xa[i], xb[i]);
    } else if (sa == 1 && sb == 0) {
      const B vb = *xb;
      for (std::int64_t i = 0; i < n; ++i) po[i] = f(xa[i], vb);
    } else if (sa == 0 && sb == 1) {
      const A va = *xa;
      for (std::int64_t i = 0; i < n; ++i) po[i] = f(va, xb[i]);
    } else {
      for (std::int64_t i = 0; i < n; ++i) po[i] = f(xa[i * sa], xb[i * sb]);
    }
    po += n;
    // Advance the outer index (odometer over axes r-2 .. 0).
    for (std::size_t ax = r - 1; ax-- > 0;) {
      off_a += loop.a_strides[ax];
      off_b += loop.b_strides[ax];
      if (++idx[ax] < loop.sizes[ax]) break;
      off_a -= loop.a_strides[ax] * loop.sizes[ax];
      off_b -= loop.b_strides[ax] * loop.sizes[ax];
      idx[ax] = 0;
    }
  }
}

}  // namespace mdlx
