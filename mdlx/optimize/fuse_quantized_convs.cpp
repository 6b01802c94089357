// The dynamically quantised 1x1 convolution: DynamicQuantizeLinear ->
// ConvInteger -> Cast -> Mul by the input and weight scales becomes one
// QuantizedConv in the place of the last Mul.
#include "mdlx/optimize/passes.h"

#include <algorithm>

#include "mdlx/kernels/int8_pointwise.h"
#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/cast.h"
#include "mdlx/ops/conv_integer.h"
#include "mdlx/ops/dynamic_quantize_linear.h"
#include "mdlx/ops/quantized_conv.h"
#include "mdlx/optimize/match.h"

namespace mdlx::optimizer {
namespace {

// Whether a ConvInteger is 1x1, stride 1, unpadded, one group (dilations
// change nothing on a 1x1 kernel).
bool is_plain_pointwise(const ops::ConvIntegerParams& p) {
  const auto ones = [](const std::vector<std::size_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::size_t d) { return d == 1; });
  };
  if (p.groups != 1 || !ones(p.strides) || !ones(p.kernel_shape)) return false;
  // With a 1x1 kernel and stride 1 the automatic pads are zero too.
  return std::all_of(p.padding.pads.begin(), p.padding.pads.end(), [](std::size_t d) { return d == 0; });
}

// An int8 constant of zeros: one value or `m`.
bool zero_int8(const Tensor* t, std::int64_t m) {
  if (!t || t->dtype() != DataType::Int8) return false;
  if (!(t->numel() == 1 && t->rank() <= 1) && !(t->rank() == 1 && t->dim(0) == m)) return false;
  const std::vector<std::int8_t> v = t->to_vector<std::int8_t>();
  return std::all_of(v.begin(), v.end(), [](std::int8_t z) { return z == 0; });
}

}  // namespace

// (xq, xs, xzp) = DynamicQuantizeLinear(x); yi = ConvInteger(xq, W, xzp,
// wzp); yf = Cast(yi, float); s = Mul(xs, ws); y = Mul(yf, s) (operands of
// both Muls in either order) becomes y = QuantizedConv(x, W, ws), in the
// place of the last Mul, when every intermediate value has that chain as
// its only reader, W is an int8 [M, K, 1(, 1)] constant, wzp absent or
// zeros, and ws a float constant of M values (or one) laid on the channel
// axis. A following bias Add and activation then fuse as into a Conv.
bool fuse_quantized_convs(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId mul_id : e.topo_order()) {
    const OperatorNode* m = e.op(mul_id);
    const std::optional<Binary> mb = binary(m);
    if (!mb || !is<ops::Mul>(m)) continue;
    changed |= either_order(*mb, [&](OptId yf, OptId sv) {
      NodeId cast_id = 0, smul_id = 0, ci_id = 0, dql_id = 0;
      const OperatorNode* cast = producer_as<ops::Cast>(e, yf, mul_id, &cast_id);
      const OperatorNode* smul = producer_as<ops::Mul>(e, sv, mul_id, &smul_id);
      if (!cast || !smul || cast->inputs.size() != 1 || cast->outputs.size() != 1) return false;
      const auto* cast_op = dynamic_cast<const ops::Cast*>(cast->op.get());
      if (cast_op->params().to != DataType::Float || cast_op->params().boolean) return false;
      const OperatorNode* ci = producer_as<ops::ConvInteger>(e, cast->inputs[0], cast_id, &ci_id);
      if (!ci || ci->outputs.size() != 1 || ci->inputs.size() < 3) return false;
      if (!is_plain_pointwise(dynamic_cast<const ops::ConvInteger*>(ci->op.get())->params())) return false;
      const OperatorNode* dql = producer_as<ops::DynamicQuantizeLinear>(e, ci->inputs[0], ci_id, &dql_id);
      if (!dql || dql->inputs.size() != 1 || !dql->inputs[0] || dql->outputs.size() != 3) return false;
      const OptId xq = dql->outputs[0], xs = dql->outputs[1], xzp = dql->outputs[2];
      // Each output read once, by its place in the chain.
      if (!e.internal(xs, dql_id) || !e.internal(xzp, dql_id) || ci->inputs[0] != xq ||
          ci->inputs[2] != xzp || e.sole_reader(*xzp) != ci_id || e.sole_reader(*xs) != smul_id)
        return false;
      const OptId ws_id = smul->inputs[0] == xs   ? smul->inputs[1]
                          : smul->inputs[1] == xs ? smul->inputs[0]
                                                  : OptId();
      if (!ws_id || smul->inputs[0] == smul->inputs[1]) return false;
      const Tensor* w = e.constant(ci->inputs[1]);
      if (!w || w->dtype() != DataType::Int8 || w->rank() < 3 || w->rank() > 4 || w->dim(0) <= 0 ||
          w->dim(1) <= 0 || static_cast<std::uint64_t>(w->dim(1)) > kernels::Int8Pointwise::kMaxInChannels)
        return false;
      bool unit = true;
      for (std::size_t i = 2; i < w->rank(); ++i) unit &= w->dim(i) == 1;
      if (!unit) return false;
      const std::int64_t channels = w->dim(0);
      const OptId wzp = ci->inputs.size() > 3 ? ci->inputs[3] : std::nullopt;
      if (wzp && !zero_int8(e.constant(wzp), channels)) return false;
      const Tensor* ws = e.constant(ws_id);
      const std::optional<std::vector<float>> scales =
          ws ? bias_values(*ws, channels, w->rank(), true) : std::nullopt;
      if (!scales) return false;
      RunResult<Tensor> st_scales = Tensor::from_vector<float>({channels}, *scales);
      if (!st_scales) return false;
      // Adding nodes may move them: read what we need first.
      const OptId x = dql->inputs[0], wq = ci->inputs[1];
      const NodeId yi = *cast->inputs[0];
      const NodeId yf_v = *yf, s_v = *sv;
      const NodeId wsid = e.add_constant(e.name(*ws_id), ".channels", std::move(*st_scales));
      e.set_operator(mul_id, std::make_shared<ops::QuantizedConv>());
      e.set_input(mul_id, 0, x);
      e.set_input(mul_id, 1, wq);
      e.set_input(mul_id, 2, wsid);
      e.remove_op(dql_id);
      e.remove_op(ci_id);
      e.remove_op(cast_id);
      e.remove_op(smul_id);
      e.remove_value(yi);
      e.remove_value(yf_v);
      e.remove_value(s_v);
      ++st.quantized_convs_fused;
      return true;
    });
  }
  return changed;
}

}  // namespace mdlx::optimizer
