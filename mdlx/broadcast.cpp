/*
 * Implements right-aligned broadcasting of shapes, an output buffer that may reuse an input, and
 * the stride plan for a two-input element-wise loop. plan_broadcast gives size-1 axes stride 0 and
 * merges adjacent axes that both inputs traverse contiguously.
 */
#include "mdlx/broadcast.h"

#include <algorithm>

namespace mdlx {

RunResult<Shape> broadcast_shapes(std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
  const std::size_t r = std::max(a.size(), b.size());
  Shape out(r);
  for (std::size_t i = 0; i < r; ++i) {
    // Align on the right: missing leading axes count as size 1.
    const std::int64_t da = i + a.size() >= r ? a[i + a.size() - r] : 1;
    const std::int64_t db = i + b.size() >= r ? b[i + b.size() - r] : 1;
    // For [2,3] with [3]: at i=0, da=2 and db=1 give 2; at i=1 both are 3. The result is [2,3].
    if (da == db || db == 1) {
      out[i] = da;
    } else if (da == 1) {
      out[i] = db;
    } else {
      return support::err(
          RunError::invalid("shapes " + shape_text(a) + " and " + shape_text(b) + " cannot be broadcast"));
    }
  }
  return out;
}

RunResult<Shape> broadcast_shapes(std::span<const Shape> shapes) {
  Shape out;
  // The fold starts from the rank-0 shape, which broadcasts with anything, so an empty span yields
  // [].
  for (const Shape& s : shapes) out = SUPPORT_TRY(broadcast_shapes(out, s));
  return out;
}

RunResult<Tensor> reuse_or_allocate(const Tensor& a, const Tensor& b, DataType dtype, const Shape& shape) {
  for (const Tensor* t : {&a, &b}) {
    // a is tried before b, so a is reused when both qualify.
    if (t->dtype() == dtype && t->shape() == shape && t->can_write_in_place()) return *t;
  }
  return Tensor::empty(dtype, shape);
}

BroadcastLoop plan_broadcast(const Tensor& a, const Tensor& b, std::span<const std::int64_t> out_shape) {
  const std::size_t r = out_shape.size();
  // Strides of each input against the output axes, 0 where broadcast.
  auto aligned = [&](const Tensor& t) {
    std::vector<std::int64_t> s(r, 0);
    const std::size_t lead = r - t.rank();
    for (std::size_t i = 0; i < t.rank(); ++i)
      if (t.dim(i) != 1) s[lead + i] = t.strides()[i];
    return s;
  };
  const std::vector<std::int64_t> sa = aligned(a);
  const std::vector<std::int64_t> sb = aligned(b);
  BroadcastLoop loop;
  // Drop size-1 axes, then merge axis i into the one after it when both
  // inputs step through them as one packed run.
  for (std::size_t i = 0; i < r; ++i) {
    if (out_shape[i] == 1) continue;
    if (!loop.sizes.empty()) {
      const std::int64_t n = out_shape[i];
      // For packed [2,3] inputs with strides (3,1), axis 1 gives 1·3 == 3, so the loop becomes
      // sizes [6] with stride 1. A b of shape [3] has strides (0,1) and stays unmerged.
      if (loop.a_strides.back() == sa[i] * n && loop.b_strides.back() == sb[i] * n) {
        loop.sizes.back() *= n;
        loop.a_strides.back() = sa[i];
        loop.b_strides.back() = sb[i];
        continue;
      }
    }
    loop.sizes.push_back(out_shape[i]);
    loop.a_strides.push_back(sa[i]);
    loop.b_strides.push_back(sb[i]);
  }
  // When every axis has size 1, or the rank is 0, the loop still runs one iteration.
  if (loop.sizes.empty()) {
    loop.sizes.push_back(1);
    loop.a_strides.push_back(0);
    loop.b_strides.push_back(0);
  }
  return loop;
}

}  // namespace mdlx
