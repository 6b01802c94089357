#include "mdlx/ops/prelu.h"

#include <cstdint>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> PRelu::run(OpInputs& inputs, const OpContext&) const {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  Tensor slope = SUPPORT_TRY(inputs.take_tensor(1));
  if (x.dtype() != slope.dtype()) return support::err(detail::types_differ(x, slope));
  if (!detail::type_in(x.dtype(), {DataType::Float, DataType::Int32}))
    return support::err(detail::unsupported_type(x));
  const auto shape = broadcast_shapes(x.shape(), slope.shape());
  if (!shape || *shape != x.shape())
    return support::err(RunError::invalid("slope " + shape_text(slope.shape()) + " does not broadcast to input " +
                                          shape_text(x.shape())));
  Tensor out = SUPPORT_TRY(reuse_or_allocate(x, slope, x.dtype(), x.shape()));
  if (x.dtype() == DataType::Float) {
    detail::binary_loop<float, float, float>(x, slope, out, [](float v, float s) { return v < 0.0f ? s * v : v; });
  } else {
    detail::binary_loop<std::int32_t, std::int32_t, std::int32_t>(
        x, slope, out, [](std::int32_t v, std::int32_t s) { return v < 0 ? detail::wrap_mul(s, v) : v; });
  }
  return detail::one_output(std::move(out));
}

}  // namespace mdlx::ops
