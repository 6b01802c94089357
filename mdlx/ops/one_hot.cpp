/*
 * Builds OneHot by filling the whole output with the off value and then writing the on value at
 * one position per index. run validates depth and values and inserts the new axis into the index
 * shape. It then splits the index axes into outer (before axis) and inner (after it), so output
 * element (a, k, i) lives at (a * depth + k) * inner + i. Two nested visit_type calls choose the
 * value type and the index type independently.
 */
#include "mdlx/ops/one_hot.h"

#include <cmath>
#include <sstream>
#include <string>

#include "mdlx/ops/elementwise_loops.h"
#include "mdlx/ops/index_args.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {
namespace {

// The position an index selects on an axis of size depth, or -1.
template <class I>
std::int64_t hot_position(I v, std::int64_t depth) {
  // For a float index, the bounds -depth-1 < v < depth admit exactly the values that truncate into
  // [-depth, depth-1]. With depth 3, v = -3.5 passes and truncates to -3, while v = -4.0 is
  // refused.
  if constexpr (std::is_floating_point_v<I>) {
    // Also refuses NaN; a float within range truncates like a cast.
    if (!(v > -static_cast<double>(depth) - 1.0 && v < static_cast<double>(depth))) return -1;
    return wrap_index(static_cast<std::int64_t>(v), depth);
  } else {
    return wrap_index(static_cast<std::int64_t>(v), depth);
  }
}

}  // namespace

RunResult<OpOutputs> OneHot::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* idx_t = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* depth_t = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* values_t = SUPPORT_TRY(inputs.tensor(2));
  const double depth_v = SUPPORT_TRY(read_scalar(*depth_t, "depth"));
  // Written as a negated >= so that a NaN depth is refused too.
  if (!(depth_v >= 1.0)) {
    std::ostringstream s;
    s << "depth must be at least 1, got " << depth_v;
    return support::err(RunError::invalid(s.str()));
  }
  // Bounding depth here keeps the cast to int64 below well defined and the inserted axis within
  // tensor limits.
  if (depth_v >= static_cast<double>(kMaxTensorBytes))
    return support::err(RunError::too_large("depth " + std::to_string(depth_v) + " is too large"));
  const auto depth = static_cast<std::int64_t>(depth_v);
  if (values_t->rank() != 1 || values_t->numel() != 2)
    return support::err(RunError::invalid("values must be a vector [off, on], got " + values_t->describe()));
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p_.axis, idx_t->rank() + 1));

  Shape shape = idx_t->shape();
  shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(axis), depth);
  Tensor out = SUPPORT_TRY(Tensor::empty(values_t->dtype(), shape));
  // An empty output returns before the indices or values are packed or read.
  if (out.numel() == 0) return single_output(std::move(out));
  std::int64_t outer = 1, inner = 1;
  // Example: indices [2, 5] with axis 1 give outer 2, inner 5 and output [2, depth, 5].
  for (std::size_t a = 0; a < idx_t->rank(); ++a) (a < axis ? outer : inner) *= idx_t->dim(a);
  const Tensor idx = SUPPORT_TRY(packed(*idx_t));
  const Tensor values = SUPPORT_TRY(packed(*values_t));

  detail::visit_type(values.dtype(), [&](auto vtag) {
    using V = decltype(vtag);
    const V off = values.data<V>()[0];
    const V on = values.data<V>()[1];
    V* o = out.mutable_data<V>();
    std::fill(o, o + out.numel(), off);
    detail::visit_type(idx.dtype(), [&](auto itag) {
      using I = decltype(itag);
      const I* ip = idx.data<I>();
      for (std::int64_t a = 0; a < outer; ++a)
        for (std::int64_t i = 0; i < inner; ++i) {
          const std::int64_t k = hot_position(ip[a * inner + i], depth);
          // A negative k leaves that slice at off.
          if (k >= 0) o[(a * depth + k) * inner + i] = on;
        }
    });
  });
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
