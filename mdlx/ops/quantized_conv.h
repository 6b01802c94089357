// QuantizedConv: the optimiser's fused form of a dynamically quantised 1x1
// convolution, the ONNX chain
//   (xq, xs, xzp) = DynamicQuantizeLinear(x)
//   y = Cast(ConvInteger(xq, W, xzp), float) * (xs * ws)  [+ bias] [activation]
// with a 1x1 kernel, stride 1, no pads, one group and zero weight zero
// points. It equals that chain value for value up to the activation, which
// is the f32 convolution's (kernels/int8_pointwise.h says how).
//
// Inputs: x float [N, K, H, W] (or [N, K, W]); W int8 [M, K, 1, 1] (or
// [M, K, 1]), of the same rank as x; ws float [M], the per-channel weight
// scales; optional bias float [M]. Output float [N, M, H, W] (or [N, M, W]).
// The activation in the parameters (none by default) is applied in the
// write-out. Not an ONNX operator: only the optimiser makes it.
//
// Weights are packed on every run unless the operator was specialised by
// prepack() (constant W, ws and, when present, bias): the specialised one
// holds the packed kernel and uses it while the inputs are the constants it
// was packed from. Immutable; thread-safe.
#pragma once

#include <memory>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/int8_pointwise.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct QuantizedConvParams {
  kernels::Activation activation;  // fused into the write-out; none by default
};

class QuantizedConv final : public Operator {
 public:
  explicit QuantizedConv(QuantizedConvParams params = {}) : p_(params) {}

  std::string_view name() const override { return "QuantizedConv"; }
  std::optional<std::size_t> max_inputs() const override { return 4; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const override;

  const QuantizedConvParams& params() const { return p_; }
  // Whether this operator holds packed weights (made by prepack()).
  bool is_prepacked() const { return packed_ != nullptr; }

 private:
  struct Packed {
    kernels::Int8Pointwise conv;
    const void* weights;  // the constants it was packed from
    const void* scales;
    const void* bias;  // nullptr when packed without a bias
  };
  QuantizedConvParams p_;
  std::shared_ptr<const Packed> packed_;
};

}  // namespace mdlx::ops
