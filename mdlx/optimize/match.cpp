/*
 * Helpers shared by the optimizer passes for reading shapes and constants. numel_of, fixed_shape
 * and known_rank answer shape questions without running the graph; binary, float_vector,
 * safe_scalar and bias_values check the operands a fusion may absorb; run_once evaluates one
 * operator on constant tensors in a throwaway graph.
 */
#include "mdlx/optimize/match.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/add.h"
#include "mdlx/ops/batch_normalization.h"
#include "mdlx/ops/conv.h"
#include "mdlx/ops/quantized_conv.h"
#include "mdlx/optimize/hosts.h"
#include "mdlx/optimize/optimize.h"

namespace mdlx::optimizer {

// Negative dimensions and products past the int64 limit give -1; an empty shape gives 1, and a
// zero dimension skips the overflow test, which would divide by zero.
std::int64_t numel_of(const Shape& s) {
  std::int64_t n = 1;
  for (std::int64_t d : s) {
    if (d < 0) return -1;
    if (d != 0 && n > std::numeric_limits<std::int64_t>::max() / d) return -1;
    n *= d;
  }
  return n;
}

// Constants report their tensor's shape; values do so only when every dimension is fixed.
std::optional<Shape> fixed_shape(const Node* n) {
  if (!n) return std::nullopt;
  if (const ConstantNode* c = n->as_constant()) {
    if (const Tensor* t = c->value.as_tensor()) return t->shape();
    return std::nullopt;
  }
  const ValueNode* v = n->as_value();
  if (!v || !v->shape) return std::nullopt;
  Shape s;
  for (const Dim& d : *v->shape) {
    if (!d.is_fixed()) return std::nullopt;
    s.push_back(static_cast<std::int64_t>(d.size()));
  }
  return s;
}

Shape strip_leading_ones(const Shape& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == 1) ++i;
  return Shape(s.begin() + static_cast<std::ptrdiff_t>(i), s.end());
}

std::optional<std::vector<Tensor>> run_once(const OperatorNode& o, const std::vector<const Tensor*>& in) {
  Graph g(in.size() + o.outputs.size() + 1);
  std::vector<OptId> ins;
  // A null input leaves that slot absent; absent outputs stay absent and are not requested.
  for (const Tensor* t : in) ins.push_back(t ? OptId(g.add_constant(std::nullopt, *t)) : std::nullopt);
  std::vector<OptId> outs;
  std::vector<NodeId> wanted;
  for (const OptId& out : o.outputs) {
    if (!out) {
      outs.push_back(std::nullopt);
      continue;
    }
    const NodeId id = g.add_value(std::nullopt, std::nullopt, std::nullopt);
    outs.push_back(id);
    wanted.push_back(id);
  }
  g.add_operator(std::nullopt, o.op, std::move(ins), std::move(outs));
  RunResult<std::vector<Value>> r = g.run({}, wanted);
  if (!r) return std::nullopt;
  std::vector<Tensor> result;
  std::uint64_t bytes = 0;
  for (Value& v : *r) {
    const Tensor* t = v.as_tensor();
    if (!t) return std::nullopt;
    bytes += static_cast<std::uint64_t>(t->numel()) * t->element_size();
    result.push_back(t->contiguous());
  }
  // The limit applies after the run, to the total bytes of all outputs.
  if (bytes > kMaxFoldBytes) return std::nullopt;
  return result;
}

std::optional<Binary> binary(const OperatorNode* o) {
  if (!o || o->inputs.size() != 2 || o->outputs.size() != 1 || !o->outputs[0]) return std::nullopt;
  return Binary{o->inputs[0], o->inputs[1]};
}

// The tolerance is 1e-5 of |b|, or 1e-5 outright when |b| is below 1; b = 1000 allows a difference
// of 0.01.
bool near(float a, float b) { return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b)); }

std::optional<float> safe_scalar(const Editor& e, OptId id, std::optional<std::size_t> other_rank) {
  const Tensor* t = e.constant(id);
  // A rank-0 constant always passes; a higher-rank one only when the other rank is known and at
  // least as large, so broadcasting cannot raise the output rank. Example: [1,1,1,1] passes
  // against rank 4 but not against rank 3.
  if (!t || (t->rank() > 0 && (!other_rank || *other_rank < t->rank()))) return std::nullopt;
  return e.scalar(id);
}

std::optional<std::size_t> known_rank(const Editor& e, OptId v, int depth) {
  if (const std::optional<Shape> s = fixed_shape(e.node(v))) return s->size();
  const Node* n = e.node(v);
  if (!n) return std::nullopt;
  if (const ValueNode* vn = n->as_value(); vn && vn->shape) return vn->shape->size();
  const OperatorNode* p = e.producer_node(v);
  if (!p || depth > 16 || p->inputs.empty()) return std::nullopt;
  // Conv and QuantizedConv outputs have the rank of their weights.
  if ((dynamic_cast<const ops::Conv*>(p->op.get()) || dynamic_cast<const ops::QuantizedConv*>(p->op.get())) &&
      p->inputs.size() > 1) {
    if (const std::optional<Shape> w = fixed_shape(e.node(p->inputs[1]))) return w->size();
    return std::nullopt;
  }
  if (activation_of(e, *p) || dynamic_cast<const ops::BatchNormalization*>(p->op.get()))
    return known_rank(e, p->inputs[0], depth + 1);
  const Operator* op = p->op.get();
  if (p->inputs.size() == 2 && (dynamic_cast<const ops::Add*>(op) || dynamic_cast<const ops::Sub*>(op) ||
                                dynamic_cast<const ops::Mul*>(op) || dynamic_cast<const ops::Div*>(op) ||
                                dynamic_cast<const ops::Pow*>(op))) {
    const std::optional<std::size_t> a = known_rank(e, p->inputs[0], depth + 1);
    const std::optional<std::size_t> b = a ? known_rank(e, p->inputs[1], depth + 1) : std::nullopt;
    // The broadcast output rank is the larger of the two; the second is looked up only when the
    // first is known.
    if (a && b) return std::max(*a, *b);
  }
  return std::nullopt;
}

const Tensor* float_vector(const Editor& e, OptId id, std::int64_t n) {
  const Tensor* t = e.constant(id);
  if (!t || t->dtype() != DataType::Float || t->rank() != 1 || t->dim(0) != n) return nullptr;
  return t;
}

std::optional<std::vector<float>> bias_values(const Tensor& k, std::int64_t n, std::size_t rank,
                                              bool channel_axis) {
  if (k.dtype() != DataType::Float || k.rank() > rank || n <= 0) return std::nullopt;
  // A one-element constant spreads to n equal values.
  if (k.numel() == 1) return std::vector<float>(static_cast<std::size_t>(n), k.to_vector<float>()[0]);
  Shape want{n};
  // On the channel axis the wanted shape is n followed by ones to rank - 1 entries, so rank 4 with
  // n = 16 wants [16,1,1], which [1,16,1,1] matches; otherwise it is [n], the last axis.
  if (channel_axis) want.resize(rank - 1, 1);
  if (strip_leading_ones(k.shape()) != want) return std::nullopt;
  return k.to_vector<float>();
}

}  // namespace mdlx::optimizer
