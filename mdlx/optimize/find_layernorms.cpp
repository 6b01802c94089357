// LayerNormalization: d = x - ReduceMean(x), then d / Sqrt(ReduceMean(d^2)
// + eps) on the last axis (d^2 as Pow(d, 2) or d * d), optionally times a
// constant scale and plus a constant shift, becomes one
// LayerNormalization(x, scale, shift) in the place of the last operator.
#include "mdlx/optimize/passes.h"

#include "mdlx/ops/add.h"
#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/layer_normalization.h"
#include "mdlx/ops/reduce.h"
#include "mdlx/ops/unary_math.h"
#include "mdlx/optimize/match.h"

namespace mdlx::optimizer {
namespace {

// Whether a ReduceMean node averages over the last axis only, keeping it:
// probed on inputs of ranks 2 to 5, since the axes are private to the
// operator (a constant axes input is passed along).
bool is_mean_over_last_axis(const Editor& e, const OperatorNode& o) {
  if (o.op->name() != "ReduceMean" || o.inputs.empty() || o.outputs.size() != 1) return false;
  const Tensor* axes = nullptr;
  if (o.inputs.size() > 1 && o.inputs[1]) {
    axes = e.constant(o.inputs[1]);
    if (!axes) return false;
  }
  for (std::size_t rank = 2; rank <= 5; ++rank) {
    Shape s(rank, 2);
    s.back() = 3;
    RunResult<Tensor> probe = Tensor::zeros(DataType::Float, s);
    if (!probe) return false;
    std::optional<std::vector<Tensor>> r = run_once(o, {&*probe, axes});
    s.back() = 1;
    if (!r || r->size() != 1 || (*r)[0].shape() != s) return false;
  }
  return true;
}

// The normalisation d / sqrt(mean(d^2) + eps), d = x - mean(x), ending at
// a Div: its input, epsilon, and the operators and values that go.
struct Normalisation {
  OptId x;
  float eps = 0.0f;
  std::vector<NodeId> ops;
  std::vector<NodeId> values;
};

std::optional<Normalisation> match_normalisation(const Editor& e, NodeId div_id) {
  const OperatorNode* div = e.op(div_id);
  const std::optional<Binary> db = binary(div);
  if (!db || !is<ops::Div>(div)) return std::nullopt;
  const OptId d = db->a;
  NodeId sqrt_id = 0, add_id = 0, var_id = 0, pow_id = 0, sub_id = 0, mean_id = 0;
  const OperatorNode* sq = producer_as<ops::Sqrt>(e, db->b, div_id, &sqrt_id);
  if (!sq || sq->inputs.size() != 1) return std::nullopt;
  const std::optional<Binary> ab = binary(producer_as<ops::Add>(e, sq->inputs[0], sqrt_id, &add_id));
  if (!ab) return std::nullopt;
  const bool eps_second = e.constant(ab->b) != nullptr;
  const OptId var_v = eps_second ? ab->a : ab->b;
  // Means keep the reduced axis, so they have rank 1 or more: a [1]
  // constant cannot widen them.
  const std::optional<float> eps = safe_scalar(e, eps_second ? ab->b : ab->a, 1);
  if (!eps || !(*eps >= 0.0f)) return std::nullopt;
  const OperatorNode* var = producer_as<ops::Reduce>(e, var_v, add_id, &var_id);
  if (!var || !is_mean_over_last_axis(e, *var)) return std::nullopt;
  const OperatorNode* pw = e.producer_node(var->inputs[0], &pow_id);
  if (!pw || !e.internal(var->inputs[0], pow_id) || e.sole_reader(*var->inputs[0]) != var_id)
    return std::nullopt;
  const std::optional<Binary> pb = binary(pw);
  if (!pb || pb->a != d) return std::nullopt;
  // d^2 as Pow(d, 2) reads d once, as d * d twice; the Sub reads it too.
  std::size_t d_reads = 2;
  if (is<ops::Pow>(pw)) {
    const std::optional<float> two = safe_scalar(e, pb->b, 1);
    if (two != 2.0f) return std::nullopt;
  } else if (is<ops::Mul>(pw) && pb->b == d) {
    d_reads = 3;
  } else {
    return std::nullopt;
  }
  const OperatorNode* sub = e.producer_node(d, &sub_id);
  const std::optional<Binary> sb = binary(sub);
  if (!sb || !is<ops::Sub>(sub) || !e.internal(d, sub_id, d_reads)) return std::nullopt;
  const OptId x = sb->a;
  const OperatorNode* mean = producer_as<ops::Reduce>(e, sb->b, sub_id, &mean_id);
  if (!mean || mean->inputs[0] != x || !is_mean_over_last_axis(e, *mean)) return std::nullopt;
  return Normalisation{x,
                       *eps,
                       {mean_id, sub_id, pow_id, var_id, add_id, sqrt_id},
                       {*sb->b, *d, *var->inputs[0], *var_v, *sq->inputs[0], *db->b}};
}

// The optional scale and shift after the normalisation.
struct Affine {
  NodeId last = 0;  // the pattern's last operator, which becomes the LayerNormalization
  const Tensor* gamma = nullptr;
  const Tensor* beta = nullptr;
  OptId gamma_id, beta_id;
};

// When `a.last`'s output is read only by an Op with a float vector
// constant, that operator becomes the last one and *out its constant; the
// one before joins the operators that go.
template <class Op>
void follow(const Editor& e, Affine& a, Normalisation& n, const Tensor** out, OptId* out_id) {
  const NodeId v = *e.op(a.last)->outputs[0];
  const NodeId r = e.sole_reader(v);
  const OperatorNode* o = r ? e.op(r) : nullptr;
  const std::optional<Binary> b = binary(o);
  if (!b || !is<Op>(o) || !e.internal(v, a.last)) return;
  const OptId k = b->a == OptId(v) ? b->b : b->a;
  const Tensor* t = e.constant(k);
  if (!t || t->dtype() != DataType::Float || t->rank() != 1) return;
  n.ops.push_back(a.last);
  n.values.push_back(v);
  a.last = r;
  *out = t;
  *out_id = k;
}

// The number of channels the scale and shift have, or nullopt when they
// disagree with each other or with what the graph says of x.
std::optional<std::int64_t> channels(const Editor& e, const Affine& a, OptId x) {
  if (a.gamma && a.beta && a.gamma->dim(0) != a.beta->dim(0)) return std::nullopt;
  std::int64_t c = a.gamma ? a.gamma->dim(0) : a.beta ? a.beta->dim(0) : -1;
  const std::optional<Shape> xs = fixed_shape(e.node(x));
  if (c < 0) {
    if (!xs || xs->empty()) return std::nullopt;
    c = xs->back();
  }
  // A scale of C values on the last axis of a tensor whose last axis has
  // another size would have broadcast differently: check what we can.
  if (xs && (xs->empty() || xs->back() != c)) return std::nullopt;
  return c;
}

}  // namespace

bool find_layernorms(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId div_id : e.topo_order()) {
    std::optional<Normalisation> n = match_normalisation(e, div_id);
    if (!n) continue;
    Affine a;
    a.last = div_id;
    follow<ops::Mul>(e, a, *n, &a.gamma, &a.gamma_id);
    follow<ops::Add>(e, a, *n, &a.beta, &a.beta_id);
    const std::optional<std::int64_t> c = channels(e, a, n->x);
    if (!c) continue;
    const NodeId last = a.last;
    const OptId old0 = e.op(last)->inputs[0], old1 = e.op(last)->inputs[1];
    OptId scale_id = a.gamma_id;
    if (!scale_id) {
      RunResult<Tensor> ones =
          Tensor::from_vector<float>({*c}, std::vector<float>(static_cast<std::size_t>(*c), 1.0f));
      if (!ones) continue;
      scale_id = e.add_constant(e.name(last), ".scale", std::move(*ones));
    }
    ops::LayerNormalizationParams p;
    p.axis = -1;
    p.epsilon = n->eps;
    e.set_operator(last, std::make_shared<ops::LayerNormalization>(p));
    e.set_input(last, 0, n->x);
    e.set_input(last, 1, scale_id);
    e.set_input(last, 2, a.beta_id);
    for (NodeId o : n->ops) e.remove_op(o);
    for (NodeId v : n->values) e.remove_value(v);
    e.remove_if_dead(old0);
    e.remove_if_dead(old1);
    ++st.layernorms_found;
    changed = true;
  }
  return changed;
}

}  // namespace mdlx::optimizer
