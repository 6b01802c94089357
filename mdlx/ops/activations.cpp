/*
 * Each one-input activation builds a kernels::Activation descriptor and hands it to
 * run_activation, which runs the shared float driver. Only Relu also has an integer path, through
 * run_unary with a per-type lambda.
 */
#include "mdlx/ops/activations.h"

#include <cstdint>
#include <type_traits>

#include "mdlx/kernels/elementwise.h"
#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

namespace {

// act is captured by reference. The lambda runs inside run_float_kernel before this call returns,
// so the caller's temporary descriptor is still alive while it is used.
RunResult<OpOutputs> run_activation(OpInputs& inputs, const kernels::Activation& act) {
  return detail::run_float_kernel(
      inputs, [&act](const float* x, float* y, std::size_t n) { kernels::activation_array(x, y, n, act); });
}

}  // namespace

RunResult<OpOutputs> Relu::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  // Input 0 is only looked at here, not taken, so whichever path is chosen can still reuse its
  // buffer.
  if (x->dtype() == DataType::Float) return run_activation(inputs, kernels::Activation::relu());
  return detail::run_unary(inputs, {DataType::Int32, DataType::Int8}, [](auto tag) {
    using T = decltype(tag);
    // Integer ReLU keeps positives and maps zero and negatives to 0: int8 -5 gives 0, and 7 gives
    // 7.
    return [](T v) -> T { return v > 0 ? v : T{0}; };
  });
}

RunResult<OpOutputs> Sigmoid::run(OpInputs& inputs, const OpContext&) const {
  return run_activation(inputs, kernels::Activation::sigmoid());
}

RunResult<OpOutputs> HardSigmoid::run(OpInputs& inputs, const OpContext&) const {
  return run_activation(inputs, kernels::Activation::hard_sigmoid(params_.alpha, params_.beta));
}

RunResult<OpOutputs> HardSwish::run(OpInputs& inputs, const OpContext&) const {
  return run_activation(inputs, kernels::Activation::hard_swish());
}

RunResult<OpOutputs> LeakyRelu::run(OpInputs& inputs, const OpContext&) const {
  return run_activation(inputs, kernels::Activation::leaky_relu(params_.alpha));
}

}  // namespace mdlx::ops
