#include "mdlx/ops/eye_like.h"

#include <algorithm>

#include "mdlx/ops/elementwise_loops.h"
#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> EyeLike::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* xt = SUPPORT_TRY(inputs.tensor(0));
  if (xt->rank() != 2)
    return support::err(RunError::invalid("EyeLike needs a matrix, got " + xt->describe()));
  Tensor out = SUPPORT_TRY(Tensor::zeros(p_.dtype.value_or(xt->dtype()), xt->shape()));
  const std::int64_t rows = xt->dim(0), cols = xt->dim(1), k = p_.k;
  // Rows whose diagonal element (row, row + k) lies inside the matrix; k
  // is compared first so that no extreme k overflows.
  const bool any = k < cols && k > -rows;
  const std::int64_t first = any ? std::max<std::int64_t>(0, -k) : 0;
  const std::int64_t last = any ? std::min(rows, cols - k) : 0;
  detail::visit_type(out.dtype(), [&](auto tag) {
    using T = decltype(tag);
    T* o = out.mutable_data<T>();
    for (std::int64_t i = first; i < last; ++i) o[i * cols + i + k] = T{1};
  });
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
