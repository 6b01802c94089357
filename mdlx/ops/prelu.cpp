#include "mdlx/ops/prelu.h"

#include <bit>
#include <cstdint>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

namespace {

// c ? a : b on the bits: the compiler keeps a float ?: (and a multiply in
// one arm) as a branch, but vectorises this as a multiply and a blend.
inline float pick(bool c, float a, float b) {
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) | (std::bit_cast<std::uint32_t>(b) & ~m));
}

}  // namespace

RunResult<OpOutputs> PRelu::run(OpInputs& inputs, const OpContext&) const {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  Tensor slope = SUPPORT_TRY(inputs.take_tensor(1));
  if (x.dtype() != slope.dtype()) return support::err(detail::types_differ(x, slope));
  if (!detail::type_in(x.dtype(), {DataType::Float, DataType::Int32}))
    return support::err(detail::unsupported_type(x));
  const auto shape = broadcast_shapes(x.shape(), slope.shape());
  if (!shape || *shape != x.shape())
    return support::err(RunError::invalid("slope " + shape_text(slope.shape()) +
                                          " does not broadcast to input " + shape_text(x.shape())));
  Tensor out = SUPPORT_TRY(reuse_or_allocate(x, slope, x.dtype(), x.shape()));
  if (x.dtype() == DataType::Float) {
    detail::binary_loop<float, float, float>(x, slope, out,
                                             [](float v, float s) { return pick(v < 0.0f, s * v, v); });
  } else {
    detail::binary_loop<std::int32_t, std::int32_t, std::int32_t>(
        x, slope, out, [](std::int32_t v, std::int32_t s) { return v < 0 ? detail::wrap_mul(s, v) : v; });
  }
  return detail::one_output(std::move(out));
}

}  // namespace mdlx::ops
