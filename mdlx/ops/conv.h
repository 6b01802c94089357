// Conv: ONNX convolution of float NCHW (2-D) and NCW (1-D, run as 2-D with
// height 1) tensors: any kernel, stride, dilation, explicit or automatic
// pads, groups (depthwise included), optional bias. 3-D and wider inputs
// are refused as not supported.
//
// Inputs: X [N, C, ...], W [M, C/groups, k...], optional B [M]. The
// activation in ConvParams is applied in the kernel's write-out, so the
// optimiser can fold a following Relu/Clip/HardSigmoid/HardSwish/Sigmoid/
// LeakyRelu into the convolution; it is none by default.
//
// Weights are packed into a kernels::Conv2d on every run unless the
// operator was specialised by prepack() (constant W and, when present, B):
// the specialised operator holds the packed kernel and reuses it on every
// run whose resolved geometry matches the one it was packed for (always,
// unless auto_pad SAME with strides above 1 makes the pads depend on the
// input size; such runs pack per run). Immutable; thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/conv.h"
#include "mdlx/operator.h"
#include "mdlx/ops/spatial.h"

namespace mdlx::ops {

struct ConvParams {
  Padding padding;
  std::size_t groups = 1;                 // 0 is refused at run time
  std::vector<std::size_t> strides;       // one per spatial axis; empty: ones
  std::vector<std::size_t> dilations;     // one per spatial axis; empty: ones
  std::vector<std::size_t> kernel_shape;  // empty: taken from W; else must match W
  kernels::Activation activation;         // fused into the write-out; none by default
};

class Conv final : public Operator {
 public:
  explicit Conv(ConvParams params) : p_(std::move(params)) {}

  std::string_view name() const override { return "Conv"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const override;

  const ConvParams& params() const { return p_; }
  // Whether this operator holds packed weights (made by prepack()).
  bool is_prepacked() const { return packed_ != nullptr; }

 private:
  struct Packed {
    kernels::Conv2d conv;
    const void* weights;  // the constants it was packed from
    const void* bias;     // nullptr when packed without a bias
  };
  ConvParams p_;
  std::shared_ptr<const Packed> packed_;
};

}  // namespace mdlx::ops
