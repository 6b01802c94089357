// HardSwish: x * HardSigmoid(x) with alpha 1/6 and beta 1/2, and
// x * Clip(x + 3, 0, 6) divided by 6 (or times 1/6, on the product or on
// the Clip) become one HardSwish(x) in the place of the last operator.
#include "mdlx/optimize/passes.h"

#include "mdlx/ops/activations.h"
#include "mdlx/ops/add.h"
#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/clip.h"
#include "mdlx/optimize/hosts.h"
#include "mdlx/optimize/match.h"

namespace mdlx::optimizer {
namespace {

// Whether `c` is Clip(x + 3, 0, 6) read only by `reader`; sets the ids of
// the Clip and Add nodes.
bool is_relu6_of_x_plus_3(const Editor& e, OptId c, NodeId reader, OptId x, NodeId* clip_id, NodeId* add_id) {
  const OperatorNode* clip = producer_as<ops::Clip>(e, c, reader, clip_id);
  if (!clip) return false;
  const std::optional<kernels::Activation> act = activation_of(e, *clip);
  if (!act || act->alpha != 0.0f || act->beta != 6.0f) return false;
  const OperatorNode* add = producer_as<ops::Add>(e, clip->inputs[0], *clip_id, add_id);
  const std::optional<Binary> ab = binary(add);
  if (!ab) return false;
  const std::optional<std::size_t> r = known_rank(e, x);
  if (ab->a == x && safe_scalar(e, ab->b, r) == 3.0f) return true;
  return ab->b == x && safe_scalar(e, ab->a, r) == 3.0f;
}

// A match: the x of HardSwish(x), and the pattern's other operators and
// intermediate values, which go.
struct HardSwishMatch {
  OptId x;
  std::vector<NodeId> ops;
  std::vector<NodeId> values;
};

// x * HardSigmoid(x) with alpha 1/6 and beta 1/2, at Mul `id`.
std::optional<HardSwishMatch> match_hardsigmoid_form(const Editor& e, NodeId id, const Binary& mul) {
  std::optional<HardSwishMatch> found;
  either_order(mul, [&](OptId other, OptId h) {
    NodeId hid = 0;
    const OperatorNode* hs = producer_as<ops::HardSigmoid>(e, h, id, &hid);
    if (!hs || hs->inputs[0] != other) return false;
    const auto& p = dynamic_cast<const ops::HardSigmoid*>(hs->op.get())->params();
    if (!near(p.alpha, 1.0f / 6.0f) || !near(p.beta, 0.5f)) return false;
    found = HardSwishMatch{other, {hid}, {*h}};
    return true;
  });
  return found;
}

// Whether `n` divides by 6 or multiplies by 1/6; *rest is its other operand.
bool divides_by_six(const Editor& e, const OperatorNode* n, OptId* rest) {
  const std::optional<Binary> b = binary(n);
  if (!b) return false;
  if (is<ops::Div>(n)) {
    *rest = b->a;
    return safe_scalar(e, b->b, known_rank(e, b->a)) == 6.0f;
  }
  if (!is<ops::Mul>(n)) return false;
  return either_order(*b, [&](OptId v, OptId k) {
    const std::optional<float> s = e.constant(v) ? std::nullopt : safe_scalar(e, k, known_rank(e, v));
    if (!s || !near(*s, 1.0f / 6.0f)) return false;
    *rest = v;
    return true;
  });
}

// (x * Clip(x + 3, 0, 6)) / 6, or the product times 1/6, at operator `id`.
std::optional<HardSwishMatch> match_product_over_six(const Editor& e, NodeId id, const OperatorNode* o) {
  OptId rest;
  if (!divides_by_six(e, o, &rest)) return std::nullopt;
  NodeId mul_id = 0;
  const std::optional<Binary> mb = binary(producer_as<ops::Mul>(e, rest, id, &mul_id));
  std::optional<HardSwishMatch> found;
  if (!mb) return found;
  either_order(*mb, [&](OptId cand, OptId c) {
    NodeId clip_id = 0, add_id = 0;
    if (!is_relu6_of_x_plus_3(e, c, mul_id, cand, &clip_id, &add_id)) return false;
    found = HardSwishMatch{cand, {mul_id, clip_id, add_id}, {*rest, *c, *e.op(clip_id)->inputs[0]}};
    return true;
  });
  return found;
}

// x * (Clip(x + 3, 0, 6) / 6), at Mul `id`.
std::optional<HardSwishMatch> match_clip_over_six(const Editor& e, NodeId id, const Binary& mul) {
  std::optional<HardSwishMatch> found;
  either_order(mul, [&](OptId cand, OptId q) {
    NodeId qid = 0;
    const OperatorNode* qn = e.producer_node(q, &qid);
    if (!qn || !e.internal(q, qid) || e.sole_reader(*q) != id) return false;
    OptId c;
    if (!divides_by_six(e, qn, &c)) return false;
    NodeId clip_id = 0, add_id = 0;
    if (!is_relu6_of_x_plus_3(e, c, qid, cand, &clip_id, &add_id)) return false;
    found = HardSwishMatch{cand, {qid, clip_id, add_id}, {*q, *c, *e.op(clip_id)->inputs[0]}};
    return true;
  });
  return found;
}

}  // namespace

bool find_hardswish(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId id : e.topo_order()) {
    const OperatorNode* o = e.op(id);
    const std::optional<Binary> operands = binary(o);
    if (!operands) continue;
    const bool is_mul = is<ops::Mul>(o);
    if (!is_mul && !is<ops::Div>(o)) continue;
    std::optional<HardSwishMatch> m;
    if (is_mul) m = match_hardsigmoid_form(e, id, *operands);
    if (!m) m = match_product_over_six(e, id, o);
    if (!m && is_mul) m = match_clip_over_six(e, id, *operands);
    if (!m) continue;
    const Binary old = *operands;
    e.set_operator(id, std::make_shared<ops::HardSwish>());
    e.set_input(id, 0, m->x);
    e.set_input(id, 1, std::nullopt);
    e.graph().node_mut(id)->as_operator()->inputs.resize(1);
    for (NodeId d : m->ops) e.remove_op(d);
    for (NodeId v : m->values) e.remove_value(v);
    e.remove_if_dead(old.a);
    e.remove_if_dead(old.b);
    ++st.hardswish_found;
    changed = true;
  }
  return changed;
}

}  // namespace mdlx::optimizer
