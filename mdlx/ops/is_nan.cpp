/*
 * Marks each NaN element of a float tensor with 1 and every other element with 0.
 */
#include "mdlx/ops/is_nan.h"

#include <cstdint>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> IsNaN::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* in = SUPPORT_TRY(inputs.tensor(0));
  if (in->dtype() != DataType::Float) return support::err(detail::unsupported_type(*in));
  const Tensor x = in->contiguous();
  Tensor out = SUPPORT_TRY(Tensor::empty(DataType::UInt8, x.shape()));
  // Under IEEE comparison, v != v holds only for NaN.
  detail::unary_loop(x.data<float>(), out.mutable_data<std::uint8_t>(), x.numel(),
                     [](float v) -> std::uint8_t { return v != v ? 1 : 0; });
  return detail::one_output(std::move(out));
}

}  // namespace mdlx::ops
