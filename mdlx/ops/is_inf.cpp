/*
 * Maps each element of a float tensor to 1 when it equals one of the infinities chosen by the
 * parameters, and to 0 otherwise, by one comparison per element in the shared unary loop.
 */
#include "mdlx/ops/is_inf.h"

#include <cstdint>
#include <limits>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> IsInf::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* in = SUPPORT_TRY(inputs.tensor(0));
  if (in->dtype() != DataType::Float) return support::err(detail::unsupported_type(*in));
  // The input is made contiguous so that data<float>() can be walked linearly for numel()
  // elements.
  const Tensor x = in->contiguous();
  Tensor out = SUPPORT_TRY(Tensor::empty(DataType::UInt8, x.shape()));
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // An infinity that is not detected is compared with NaN, which never matches.
  const float pos = params_.detect_positive ? kInf : std::numeric_limits<float>::quiet_NaN();
  const float neg = params_.detect_negative ? -kInf : std::numeric_limits<float>::quiet_NaN();
  // A NaN input compares unequal to both pos and neg, so it always gives 0.
  detail::unary_loop(x.data<float>(), out.mutable_data<std::uint8_t>(), x.numel(),
                     [pos, neg](float v) -> std::uint8_t { return (v == pos) | (v == neg); });
  return detail::one_output(std::move(out));
}

}  // namespace mdlx::ops
