// Fusions into a host operator (Conv, ConvTranspose, MatMul, Gemm,
// QuantizedConv) that has no activation yet: a following Add of a constant
// bias (per channel for the convolutions, over the last axis for MatMul and
// Gemm) becomes the host's bias; a following activation (Relu, Clip with
// constant bounds, HardSigmoid, HardSwish, Sigmoid, LeakyRelu) its
// activation; and after a Conv's or QuantizedConv's fused activation, a
// Mul or Add by a constant scalar its activation's post affine step.
#include "mdlx/optimize/passes.h"

#include <cmath>

#include "mdlx/ops/add.h"
#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/conv_transpose.h"
#include "mdlx/ops/gemm.h"
#include "mdlx/optimize/hosts.h"
#include "mdlx/optimize/match.h"

namespace mdlx::optimizer {

namespace {

// The bias a host gets when a constant `k` is added to its output: its
// present bias (if any) plus k's values, and the operator to put in its
// place when its parameters change (Gemm's beta).
struct FusedBias {
  std::vector<float> values;
  std::size_t slot = 0;                // the host's bias input
  OptId old_bias;                      // what it read there
  std::shared_ptr<const Operator> op;  // null: keep the host's operator
};

// The bias length n and the rank the addend broadcasts against, from the
// host's weight shape; nullopt when the shape does not tell.
struct BiasAxis {
  std::int64_t n;
  std::size_t rank;
  bool channel_axis;
};

std::optional<BiasAxis> bias_axis(const OperatorNode& h, Host host, const Shape& wshape) {
  switch (host) {
    case Host::Conv:
    case Host::QuantizedConv:
      if (wshape.size() < 3) return std::nullopt;
      return BiasAxis{wshape[0], wshape.size(), true};
    case Host::ConvTranspose: {
      const std::size_t groups = dynamic_cast<const ops::ConvTranspose*>(h.op.get())->params().groups;
      if (wshape.size() < 3 || groups == 0 || wshape[1] <= 0 ||
          wshape[0] % static_cast<std::int64_t>(groups) != 0)
        return std::nullopt;
      return BiasAxis{wshape[1] * static_cast<std::int64_t>(groups), wshape.size(), true};
    }
    case Host::MatMul:
      if (wshape.size() < 2) return std::nullopt;
      return BiasAxis{wshape.back(), wshape.size(), false};
    case Host::Gemm: {
      if (wshape.size() != 2) return std::nullopt;
      const bool tb = dynamic_cast<const ops::Gemm*>(h.op.get())->params().transpose_b;
      return BiasAxis{tb ? wshape[0] : wshape[1], 2, false};
    }
  }
  return std::nullopt;
}

std::optional<FusedBias> fused_bias(const Editor& e, const OperatorNode& h, const HostInfo& info,
                                    const Tensor& k) {
  const Tensor* w = e.constant(h.inputs[1]);
  const std::optional<Shape> wshape = w ? std::optional<Shape>(w->shape()) : fixed_shape(e.node(h.inputs[1]));
  if (!wshape) return std::nullopt;
  const std::optional<BiasAxis> axis = bias_axis(h, info.host, *wshape);
  if (!axis) return std::nullopt;
  FusedBias f;
  // QuantizedConv takes its bias after the weight scales.
  f.slot = info.host == Host::QuantizedConv ? 3 : 2;
  if (h.inputs.size() > f.slot) f.old_bias = h.inputs[f.slot];
  const OptId old_bias = f.old_bias;
  const std::optional<std::vector<float>> add = bias_values(k, axis->n, axis->rank, axis->channel_axis);
  if (info.host == Host::Gemm) {
    // Gemm's C is scaled by beta; the fused bias is taken with beta 1.
    const auto* g = dynamic_cast<const ops::Gemm*>(h.op.get());
    if (old_bias) {
      const Tensor* c = e.constant(old_bias);
      if (!c) return std::nullopt;
      std::optional<std::vector<float>> cv = bias_values(*c, axis->n, axis->rank, false);
      if (!cv) return std::nullopt;
      for (float& v : *cv) v *= g->params().beta;
      f.values = std::move(*cv);
    }
    ops::GemmParams p = g->params();
    p.beta = 1.0f;
    f.op = std::make_shared<ops::Gemm>(p);
  } else if (old_bias) {
    const Tensor* b = float_vector(e, old_bias, axis->n);
    if (!b) return std::nullopt;
    f.values = b->to_vector<float>();
  }
  if (!add) return std::nullopt;
  if (f.values.empty()) f.values.assign(add->size(), 0.0f);
  for (std::size_t i = 0; i < f.values.size(); ++i) f.values[i] += (*add)[i];
  return f;
}

}  // namespace

bool fuse_biases(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId add_id : e.topo_order()) {
    const OperatorNode* a = e.op(add_id);
    const std::optional<Binary> ab = binary(a);
    if (!ab || !is<ops::Add>(a)) continue;
    changed |= either_order(*ab, [&](OptId x, OptId kid) {
      const Tensor* k = e.constant(kid);
      NodeId host_id = 0;
      const OperatorNode* h = e.producer_node(x, &host_id);
      if (!k || !h || h->outputs.size() != 1 || !e.internal(x, host_id)) return false;
      const std::optional<HostInfo> info = host_of(h->op.get());
      if (!info || info->activation.kind != kernels::ActivationKind::None || info->activation.has_post() ||
          h->inputs.size() < 2)
        return false;
      std::optional<FusedBias> f = fused_bias(e, *h, *info, *k);
      if (!f) return false;
      RunResult<Tensor> t =
          Tensor::from_vector<float>({static_cast<std::int64_t>(f->values.size())}, f->values);
      if (!t) return false;
      const NodeId mid = *x;
      const NodeId y = *a->outputs[0];
      const NodeId bid = e.add_constant(e.name(host_id), ".fused_bias", std::move(*t));
      e.remove_op(add_id);
      if (f->op) e.set_operator(host_id, std::move(f->op));
      e.set_input(host_id, f->slot, bid);
      e.set_output(host_id, 0, y);
      e.remove_value(mid);
      e.remove_if_dead(f->old_bias);
      ++st.biases_fused;
      return true;
    });
  }
  return changed;
}

bool fuse_activations(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId act_id : e.topo_order()) {
    const OperatorNode* a = e.op(act_id);
    if (!a || !a->op) continue;
    const std::optional<kernels::Activation> act = activation_of(e, *a);
    if (!act || !a->outputs[0]) continue;
    NodeId host_id = 0;
    const OperatorNode* h = e.producer_node(a->inputs[0], &host_id);
    if (!h || h->outputs.size() != 1 || !e.internal(a->inputs[0], host_id)) continue;
    const std::optional<HostInfo> info = host_of(h->op.get());
    if (!info || info->activation.kind != kernels::ActivationKind::None || info->activation.has_post())
      continue;
    std::shared_ptr<const Operator> fused = with_activation(h->op.get(), *act);
    const NodeId mid = *a->inputs[0];
    const NodeId y = *a->outputs[0];
    e.remove_op(act_id);
    e.set_operator(host_id, std::move(fused));
    e.set_output(host_id, 0, y);
    e.remove_value(mid);
    ++st.activations_fused;
    changed = true;
  }
  return changed;
}

// Conv with a fused activation -> Mul or Add by a constant scalar: the step
// becomes the activation's post affine (y * s + t) in the write-out.
// (Without an activation the Mul and Add fold into weights and bias.)
bool fuse_post_affines(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId id : e.topo_order()) {
    const OperatorNode* o = e.op(id);
    const std::optional<Binary> ob = binary(o);
    if (!ob) continue;
    const bool is_mul = is<ops::Mul>(o);
    if (!is_mul && !is<ops::Add>(o)) continue;
    changed |= either_order(*ob, [&](OptId x, OptId k) {
      NodeId conv_id = 0;
      const OperatorNode* conv = e.producer_node(x, &conv_id);
      if (!conv || conv->outputs.size() != 1 || !e.internal(x, conv_id) || conv->inputs.size() < 2)
        return false;
      const std::optional<HostInfo> info = host_of(conv->op.get());
      if (!info || (info->host != Host::Conv && info->host != Host::QuantizedConv) ||
          info->activation.kind == kernels::ActivationKind::None)
        return false;
      // The output has the rank of the weights; a scalar of no higher rank
      // cannot widen it.
      const Tensor* w = e.constant(conv->inputs[1]);
      if (!w) return false;
      const std::optional<float> v = safe_scalar(e, k, w->rank());
      if (!v || !std::isfinite(*v)) return false;
      kernels::Activation act = info->activation;
      if (is_mul) {
        act.post_scale *= *v;
        act.post_shift *= *v;
      } else {
        act.post_shift += *v;
      }
      std::shared_ptr<const Operator> fused = with_activation(conv->op.get(), act);
      const NodeId mid = *x;
      const NodeId y = *o->outputs[0];
      e.remove_op(id);
      e.set_operator(conv_id, std::move(fused));
      e.set_output(conv_id, 0, y);
      e.remove_value(mid);
      e.remove_if_dead(k);
      ++st.post_affines_fused;
      return true;
    });
  }
  return changed;
}

}  // namespace mdlx::optimizer
