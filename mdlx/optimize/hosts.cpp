/*
 * Maps operators to fusion host kinds and activations. host_of tests the five host classes by
 * dynamic_cast and reports the activation each already applies; with_activation copies that
 * class's parameters, swaps in a new activation and builds an operator of the same class;
 * activation_of turns a standalone activation operator into a kernels::Activation. Fusion passes
 * use host_of to find a host without an activation, activation_of on the operator after it, and
 * with_activation to build the replacement.
 */
#include "mdlx/optimize/hosts.h"

#include <cmath>
#include <limits>

#include "mdlx/ops/activations.h"
#include "mdlx/ops/clip.h"
#include "mdlx/ops/conv.h"
#include "mdlx/ops/conv_transpose.h"
#include "mdlx/ops/gemm.h"
#include "mdlx/ops/matmul.h"
#include "mdlx/ops/quantized_conv.h"

namespace mdlx::optimizer {

// A null or non-host operator fails every cast and gives nullopt.
std::optional<HostInfo> host_of(const Operator* op) {
  if (const auto* c = dynamic_cast<const ops::Conv*>(op)) return HostInfo{Host::Conv, c->params().activation};
  if (const auto* c = dynamic_cast<const ops::ConvTranspose*>(op))
    return HostInfo{Host::ConvTranspose, c->params().activation};
  if (const auto* m = dynamic_cast<const ops::MatMul*>(op))
    return HostInfo{Host::MatMul, m->params().activation};
  if (const auto* g = dynamic_cast<const ops::Gemm*>(op)) return HostInfo{Host::Gemm, g->params().activation};
  if (const auto* q = dynamic_cast<const ops::QuantizedConv*>(op))
    return HostInfo{Host::QuantizedConv, q->params().activation};
  return std::nullopt;
}

// Every other parameter is copied unchanged, so Gemm's beta and ConvTranspose's groups carry over.
std::shared_ptr<const Operator> with_activation(const Operator* op, kernels::Activation act) {
  if (const auto* c = dynamic_cast<const ops::Conv*>(op)) {
    ops::ConvParams p = c->params();
    p.activation = act;
    return std::make_shared<ops::Conv>(std::move(p));
  }
  if (const auto* c = dynamic_cast<const ops::ConvTranspose*>(op)) {
    ops::ConvTransposeParams p = c->params();
    p.activation = act;
    return std::make_shared<ops::ConvTranspose>(std::move(p));
  }
  if (const auto* m = dynamic_cast<const ops::MatMul*>(op)) {
    ops::MatMulParams p = m->params();
    p.activation = act;
    return std::make_shared<ops::MatMul>(p);
  }
  if (const auto* g = dynamic_cast<const ops::Gemm*>(op)) {
    ops::GemmParams p = g->params();
    p.activation = act;
    return std::make_shared<ops::Gemm>(p);
  }
  if (const auto* q = dynamic_cast<const ops::QuantizedConv*>(op)) {
    ops::QuantizedConvParams p = q->params();
    p.activation = act;
    return std::make_shared<ops::QuantizedConv>(p);
  }
  return nullptr;
}

std::optional<kernels::Activation> activation_of(const Editor& e, const OperatorNode& o) {
  const Operator* op = o.op.get();
  // Only operators with one output and at least one input can fuse; further inputs matter only for
  // Clip's bounds.
  if (o.outputs.size() != 1 || o.inputs.empty()) return std::nullopt;
  if (dynamic_cast<const ops::Relu*>(op)) return kernels::Activation::relu();
  if (dynamic_cast<const ops::Sigmoid*>(op)) return kernels::Activation::sigmoid();
  if (dynamic_cast<const ops::HardSwish*>(op)) return kernels::Activation::hard_swish();
  if (const auto* h = dynamic_cast<const ops::HardSigmoid*>(op))
    return kernels::Activation::hard_sigmoid(h->params().alpha, h->params().beta);
  if (const auto* l = dynamic_cast<const ops::LeakyRelu*>(op))
    return kernels::Activation::leaky_relu(l->params().alpha);
  if (const auto* c = dynamic_cast<const ops::Clip*>(op)) {
    // Missing attribute bounds default to minus and plus infinity, so a Clip with no bounds at all
    // becomes clip(-inf, inf).
    float lo = c->params().min.value_or(-std::numeric_limits<float>::infinity());
    float hi = c->params().max.value_or(std::numeric_limits<float>::infinity());
    // A bound given as an input overrides the attribute; if e.scalar cannot read it as one number,
    // the Clip cannot be fused.
    if (o.inputs.size() > 1 && o.inputs[1]) {
      const std::optional<float> v = e.scalar(o.inputs[1]);
      if (!v) return std::nullopt;
      lo = *v;
    }
    if (o.inputs.size() > 2 && o.inputs[2]) {
      const std::optional<float> v = e.scalar(o.inputs[2]);
      if (!v) return std::nullopt;
      hi = *v;
    }
    // NaN bounds are refused.
    if (std::isnan(lo) || std::isnan(hi)) return std::nullopt;
    return kernels::Activation::clip(lo, hi);
  }
  return std::nullopt;
}

}  // namespace mdlx::optimizer
