// Folds into a convolution's weights and bias: a following
// BatchNormalization with constant parameters (Conv or ConvTranspose), and
// a following Mul by a constant per channel or scalar (Conv). The
// convolution then writes the folded operator's output.
#include "mdlx/optimize/passes.h"

#include <cmath>

#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/batch_normalization.h"
#include "mdlx/ops/conv.h"
#include "mdlx/ops/conv_transpose.h"
#include "mdlx/optimize/hosts.h"
#include "mdlx/optimize/match.h"

namespace mdlx::optimizer {

// Walks operators in topological order and, for each BatchNormalization fed by a Conv or
// ConvTranspose, rewrites the convolution's weights and bias and gives it the BatchNormalization's
// output. Per output channel it uses s = scale / sqrt(var + eps), w' = w * s and b' = (b - mean) *
// s + shift, so the one operator computes what the pair did. Returns true when at least one fold
// happened.
bool fold_batchnorms(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId bn_id : e.topo_order()) {
    const OperatorNode* bn = e.op(bn_id);
    if (!bn) continue;
    const auto* bn_op = dynamic_cast<const ops::BatchNormalization*>(bn->op.get());
    // Inputs 1 to 4 are read below as scale, shift, mean and variance, and the one output must be
    // present because it becomes the convolution's output.
    if (!bn_op || bn->inputs.size() != 5 || bn->outputs.size() != 1 || !bn->outputs[0]) continue;
    NodeId conv_id = 0;
    const OperatorNode* conv = e.producer_node(bn->inputs[0], &conv_id);
    if (!conv || !e.internal(bn->inputs[0], conv_id) || conv->outputs.size() != 1) continue;
    const std::optional<HostInfo> host = host_of(conv->op.get());
    // A fused activation or post step would sit between the convolution and the normalisation, and
    // scaling the weights would change what that nonlinearity sees, so such hosts are skipped.
    if (!host || (host->host != Host::Conv && host->host != Host::ConvTranspose) ||
        host->activation.kind != kernels::ActivationKind::None || host->activation.has_post())
      continue;
    if (conv->inputs.size() < 2) continue;
    const Tensor* w = e.constant(conv->inputs[1]);
    if (!w || w->dtype() != DataType::Float || w->rank() < 3 || w->dim(0) <= 0 || w->dim(1) <= 0) continue;
    // Output channel o of weight row r, element block i: Conv weights are
    // [M][C/g][k...]; ConvTranspose ones [C][M/g][k...].
    const bool transposed = host->host == Host::ConvTranspose;
    // Conv weights keep the output channel on axis 0 whatever the groups, so only ConvTranspose
    // needs them, and its row count must split evenly into them.
    const std::int64_t groups =
        transposed ? static_cast<std::int64_t>(
                         dynamic_cast<const ops::ConvTranspose*>(conv->op.get())->params().groups)
                   : 1;
    if (groups <= 0 || (transposed && w->dim(0) % groups != 0)) continue;
    // Example: ConvTranspose weights [8][3][k][k] with groups 2 give m = 6 output channels.
    const std::int64_t m = transposed ? w->dim(1) * groups : w->dim(0);
    const Tensor* b =
        conv->inputs.size() > 2 && conv->inputs[2] ? float_vector(e, conv->inputs[2], m) : nullptr;
    // A bias that is present but not a float vector of m values blocks the fold; an absent one
    // counts as zeros.
    if (conv->inputs.size() > 2 && conv->inputs[2] && !b) continue;
    const Tensor* scale = float_vector(e, bn->inputs[1], m);
    const Tensor* shift = float_vector(e, bn->inputs[2], m);
    const Tensor* mean = float_vector(e, bn->inputs[3], m);
    const Tensor* var = float_vector(e, bn->inputs[4], m);
    if (!scale || !shift || !mean || !var) continue;

    const std::vector<float> sc = scale->to_vector<float>(), sh = shift->to_vector<float>(),
                             mu = mean->to_vector<float>(), va = var->to_vector<float>();
    const std::vector<float> bias =
        b ? b->to_vector<float>() : std::vector<float>(static_cast<std::size_t>(m), 0.0f);
    Tensor nw = w->clone();
    RunResult<Tensor> nb = Tensor::empty(DataType::Float, {m});
    if (!nb) continue;
    float* pw = nw.mutable_data<float>();
    float* pb = nb->mutable_data<float>();
    const float eps = bn_op->params().epsilon;
    std::vector<float> scales(static_cast<std::size_t>(m));
    for (std::int64_t o = 0; o < m; ++o) {
      const std::size_t i = static_cast<std::size_t>(o);
      // Example: scale 2, var 3, eps 1 give s = 1; with bias 5, mean 1 and shift 0.5 the new bias
      // is (5 - 1) * 1 + 0.5 = 4.5.
      scales[i] = sc[i] / std::sqrt(va[i] + eps);
      pb[o] = (bias[i] - mu[i]) * scales[i] + sh[i];
    }
    if (!transposed) {
      const std::int64_t per = w->numel() / m;
      for (std::int64_t o = 0; o < m; ++o)
        for (std::int64_t k = 0; k < per; ++k) pw[o * per + k] *= scales[static_cast<std::size_t>(o)];
    } else {
      const std::int64_t rows = w->dim(0), cols = w->dim(1), per = w->numel() / (rows * cols);
      const std::int64_t rows_per_group = rows / groups;
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) {
          // Row r lies in group r / rows_per_group, and column c there is output channel group *
          // cols + c. Example: rows 8, groups 2, cols 3 give rows_per_group 4, so r = 5, c = 1
          // reads scales[4].
          const float f = scales[static_cast<std::size_t>((r / rows_per_group) * cols + c)];
          for (std::int64_t k = 0; k < per; ++k) pw[(r * cols + c) * per + k] *= f;
        }
    }
    // Adding nodes may move them: read what we need first.
    const NodeId y = *bn->outputs[0];
    const NodeId mid = *conv->outputs[0];
    const OptId old_w = conv->inputs[1];
    // 0 marks a convolution without a bias, so only a real old bias is offered for removal below.
    const NodeId old_b = conv->inputs.size() > 2 ? conv->inputs[2].value_or(0) : 0;
    const std::optional<std::string> base = e.name(conv_id);
    const NodeId wid = e.add_constant(base, ".folded_weight", std::move(nw));
    const NodeId bid = e.add_constant(base, ".folded_bias", std::move(*nb));
    e.remove_op(bn_id);
    e.set_input(conv_id, 1, wid);
    // Slot 2 is set even when the convolution had no bias, since this fold always yields one.
    e.set_input(conv_id, 2, bid);
    e.set_output(conv_id, 0, y);
    e.remove_value(mid);
    // The old constants may still be read elsewhere, so they go only if nothing reads them now.
    e.remove_if_dead(old_w);
    if (old_b) e.remove_if_dead(old_b);
    ++st.batchnorms_folded;
    changed = true;
  }
  return changed;
}

// Conv -> Mul by a constant per channel (or scalar): the scale goes into
// the weights and the bias. Often a learnt affine step after a convolution.
bool fold_conv_scales(Editor& e, OptimizeStats& st) {
  // Same rewrite for a Mul by a constant after a plain Conv: each output channel's weights and
  // bias take its factor, since (W x + b) * s = (s W) x + s b.
  bool changed = false;
  for (NodeId mul_id : e.topo_order()) {
    const OperatorNode* m = e.op(mul_id);
    const std::optional<Binary> mb = binary(m);
    if (!mb || !is<ops::Mul>(m)) continue;
    changed |= either_order(*mb, [&](OptId x, OptId kid) {
      const Tensor* k = e.constant(kid);
      NodeId conv_id = 0;
      const OperatorNode* conv = e.producer_node(x, &conv_id);
      if (!k || !conv || conv->outputs.size() != 1 || !e.internal(x, conv_id) || conv->inputs.size() < 2)
        return false;
      const auto* conv_op = dynamic_cast<const ops::Conv*>(conv->op.get());
      // Without an activation only, since a scale cannot be moved back through a nonlinearity.
      if (!conv_op || conv_op->params().activation.kind != kernels::ActivationKind::None) return false;
      const Tensor* w = e.constant(conv->inputs[1]);
      if (!w || w->dtype() != DataType::Float || w->rank() < 3 || w->dim(0) <= 0) return false;
      const std::int64_t c = w->dim(0);
      // The constant must be a scalar or lie on the channel axis. Example: weights of rank 4 with
      // c = 16 accept k of shape [1,16,1,1], and a scalar becomes 16 equal factors.
      const std::optional<std::vector<float>> scale = bias_values(*k, c, w->rank(), true);
      if (!scale) return false;
      const NodeId old_b = conv->inputs.size() > 2 ? conv->inputs[2].value_or(0) : 0;
      const Tensor* b = old_b ? float_vector(e, old_b, c) : nullptr;
      if (old_b && !b) return false;
      Tensor nw = w->clone();
      float* pw = nw.mutable_data<float>();
      const std::int64_t per = w->numel() / c;
      for (std::int64_t o = 0; o < c; ++o)
        for (std::int64_t i = 0; i < per; ++i) pw[o * per + i] *= (*scale)[static_cast<std::size_t>(o)];
      std::optional<Tensor> nb;
      if (b) {
        std::vector<float> bv = b->to_vector<float>();
        for (std::size_t o = 0; o < bv.size(); ++o) bv[o] *= (*scale)[o];
        RunResult<Tensor> t = Tensor::from_vector<float>({c}, bv);
        if (!t) return false;
        nb = std::move(*t);
      }
      const OptId old_w = conv->inputs[1];
      const NodeId y = *m->outputs[0];
      const NodeId mid = *x;
      const std::optional<std::string> base = e.name(conv_id);
      const NodeId wid = e.add_constant(base, ".scaled_weight", std::move(nw));
      // Without an old bias none is made, as a zero bias stays zero when scaled; bid 0 leaves slot
      // 2 unchanged.
      const NodeId bid = nb ? e.add_constant(base, ".scaled_bias", std::move(*nb)) : 0;
      e.remove_op(mul_id);
      e.set_input(conv_id, 1, wid);
      if (bid) e.set_input(conv_id, 2, bid);
      e.set_output(conv_id, 0, y);
      e.remove_value(mid);
      e.remove_if_dead(old_w);
      if (old_b) e.remove_if_dead(old_b);
      ++st.scales_folded;
      return true;
    });
  }
  return changed;
}

}  // namespace mdlx::optimizer
