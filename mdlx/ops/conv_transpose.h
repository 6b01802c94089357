// ConvTranspose: ONNX transposed convolution of float NCHW (2-D) and NCW
// (1-D, run as 2-D with height 1) tensors, with strides, dilations,
// groups, output_padding, explicit pads, auto_pad and output_shape.
// Wider inputs are refused as not supported.
//
// Inputs: X [N, C, ...], W [C, M/groups, k...], optional B [M]. With
// output_shape the pads are chosen to reach it (SAME_UPPER puts the odd
// pad at the end, other modes at the beginning); an output_shape larger
// than the kernel can cover is filled at the end with the bias, as more
// output padding. The activation is fused into the write-out.
//
// Weights are packed on every run unless prepack() specialised the
// operator to a constant W (and B): the packed kernel is then reused by
// every run whose resolved geometry matches. Immutable; thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/conv.h"
#include "mdlx/operator.h"
#include "mdlx/ops/spatial.h"

namespace mdlx::ops {

struct ConvTransposeParams {
  Padding padding;
  std::size_t groups = 1;                   // 0 is refused at run time
  std::vector<std::size_t> strides;         // one per spatial axis; empty: ones
  std::vector<std::size_t> dilations;       // one per spatial axis; empty: ones
  std::vector<std::size_t> kernel_shape;    // empty: taken from W; else must match W
  std::vector<std::size_t> output_padding;  // one per spatial axis; empty: zeros
  std::vector<std::size_t> output_shape;    // spatial extents to reach; empty: none
  kernels::Activation activation;           // fused into the write-out; none by default
};

class ConvTranspose final : public Operator {
 public:
  explicit ConvTranspose(ConvTransposeParams params) : p_(std::move(params)) {}

  std::string_view name() const override { return "ConvTranspose"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const override;

  const ConvTransposeParams& params() const { return p_; }
  bool is_prepacked() const { return packed_ != nullptr; }

 private:
  struct Packed {
    kernels::ConvTranspose2d conv;
    const void* weights;  // the constants it was packed from
    const void* bias;     // nullptr when packed without a bias
  };
  ConvTransposeParams p_;
  std::shared_ptr<const Packed> packed_;
};

}  // namespace mdlx::ops
