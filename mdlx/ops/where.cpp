/*
 * Selects element-wise between x and y under a uint8 condition after broadcasting all three to one
 * shape. run borrows the inputs, builds broadcast views and allocates a fresh output. select walks
 * the output one innermost row at a time and reads each view through its own strides, so broadcast
 * axes, with stride 0, repeat data without copying.
 */
#include "mdlx/ops/where.h"

#include <cstdint>
#include <vector>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

namespace {

// Stride of the last axis of a view, 0 for rank 0.
std::int64_t last_stride(const Tensor& t) { return t.rank() == 0 ? 0 : t.strides().back(); }

template <class T>
void select(const Tensor& c, const Tensor& x, const Tensor& y, Tensor& out) {
  const std::size_t r = out.rank();
  // Each row is the innermost axis; a rank-0 output is one row of one element, and an empty
  // innermost axis gives zero rows, which also avoids dividing by zero.
  const std::int64_t n = r == 0 ? 1 : out.dim(r - 1);
  const std::int64_t rows = n == 0 ? 0 : out.numel() / n;
  const std::int64_t sc = last_stride(c), sx = last_stride(x), sy = last_stride(y);
  const std::uint8_t* pc = c.data<std::uint8_t>();
  const T* px = x.data<T>();
  const T* py = y.data<T>();
  T* po = out.mutable_data<T>();
  // Odometer over the outer axes of the views (all of the output's shape).
  std::vector<std::int64_t> idx(r, 0);
  std::int64_t oc = 0, ox = 0, oy = 0;
  for (std::int64_t row = 0; row < rows; ++row) {
    for (std::int64_t i = 0; i < n; ++i) po[i] = pc[oc + i * sc] ? px[ox + i * sx] : py[oy + i * sy];
    po += n;
    // Odometer step over the outer axes, from the second-last down: add each view's stride, and on
    // wrap subtract stride times extent and carry. For a [2,3] output with c broadcast from [3]
    // (strides [0,1]), both rows read c[0..2].
    for (std::size_t ax = r == 0 ? 0 : r - 1; ax-- > 0;) {
      oc += c.strides()[ax];
      ox += x.strides()[ax];
      oy += y.strides()[ax];
      if (++idx[ax] < out.dim(ax)) break;
      oc -= c.strides()[ax] * out.dim(ax);
      ox -= x.strides()[ax] * out.dim(ax);
      oy -= y.strides()[ax] * out.dim(ax);
      idx[ax] = 0;
    }
  }
}

}  // namespace

RunResult<OpOutputs> Where::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* c = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* x = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* y = SUPPORT_TRY(inputs.tensor(2));
  if (c->dtype() != DataType::UInt8)
    return support::err(RunError::invalid("condition must be bool (uint8), got " + c->describe()));
  if (x->dtype() != y->dtype()) return support::err(detail::types_differ(*x, *y));
  const Shape shapes[] = {c->shape(), x->shape(), y->shape()};
  const Shape shape = SUPPORT_TRY(broadcast_shapes(shapes));
  const Tensor cb = SUPPORT_TRY(c->broadcast_to(shape));
  const Tensor xb = SUPPORT_TRY(x->broadcast_to(shape));
  const Tensor yb = SUPPORT_TRY(y->broadcast_to(shape));
  Tensor out = SUPPORT_TRY(Tensor::empty(x->dtype(), shape));
  detail::visit_type(x->dtype(), [&](auto tag) { select<decltype(tag)>(cb, xb, yb, out); });
  return detail::one_output(std::move(out));
}

}  // namespace mdlx::ops
