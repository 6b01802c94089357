// No-ops: Identity, and a Reshape or Flatten whose input's declared shape
// already is its result. The operator goes; its readers read its input, or
// the input's producer writes its output directly.
#include "mdlx/optimize/passes.h"

#include "mdlx/ops/flatten.h"
#include "mdlx/ops/identity.h"
#include "mdlx/ops/reshape.h"
#include "mdlx/optimize/match.h"

namespace mdlx::optimizer {
namespace {

// Replaces the operator `id` (x -> y) by the value x. Either y's readers
// read x, or x's producer writes y directly.
bool bypass(Editor& e, NodeId id, OptId x, NodeId y) {
  if (!x || !e.node(x) || *x == y) return false;
  if (!e.pinned(y) && e.producer(y) == id) {
    const std::vector<Use> readers = e.uses(y);
    for (const Use& u : readers) e.set_input(u.op, u.slot, x);
    e.remove_op(id);
    e.remove_value(y);
    return true;
  }
  NodeId p = 0;
  const OperatorNode* po = e.producer_node(x, &p);
  if (!po || !e.internal(x, p) || e.sole_reader(*x) != id || e.producer(y) != id) return false;
  for (std::size_t s = 0; s < po->outputs.size(); ++s)
    if (po->outputs[s] == x) {
      e.remove_op(id);
      e.set_output(p, s, y);
      e.remove_value(*x);
      return true;
    }
  return false;
}

// The result shape of Reshape(x, shape) when x's shape is known, or nullopt.
std::optional<Shape> reshape_result(const Shape& in, const Tensor& shape_arg) {
  if (shape_arg.dtype() != DataType::Int32 || shape_arg.rank() != 1) return std::nullopt;
  Shape out;
  std::int64_t known = 1;
  std::optional<std::size_t> infer;
  const std::vector<std::int32_t> v = shape_arg.to_vector<std::int32_t>();
  for (std::size_t i = 0; i < v.size(); ++i) {
    // 0 means "copy" or "zero" depending on allow_zero, which is not ours to read.
    if (v[i] == 0) return std::nullopt;
    if (v[i] == -1) {
      if (infer) return std::nullopt;
      infer = i;
      out.push_back(1);
      continue;
    }
    if (v[i] < 0) return std::nullopt;
    out.push_back(v[i]);
    known *= v[i];
  }
  const std::int64_t total = numel_of(in);
  if (total < 0) return std::nullopt;
  if (infer) {
    if (known == 0 || total % known) return std::nullopt;
    out[*infer] = total / known;
  } else if (known != total) {
    return std::nullopt;
  }
  return out;
}

// Whether Flatten leaves a [a, b] input as it is: probed on a [2, 3] input,
// since the axis is private to the operator.
bool flatten_keeps_rank2(const OperatorNode& o) {
  RunResult<Tensor> probe = Tensor::zeros(DataType::Float, {2, 3});
  if (!probe) return false;
  std::optional<std::vector<Tensor>> r = run_once(o, {&*probe});
  return r && r->size() == 1 && (*r)[0].shape() == Shape{2, 3};
}

}  // namespace

bool remove_noops(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId id : e.topo_order()) {
    const OperatorNode* o = e.op(id);
    if (!o || !o->op || o->outputs.size() != 1 || !o->outputs[0] || o->inputs.empty()) continue;
    const OptId x = o->inputs[0];
    const NodeId y = *o->outputs[0];
    bool noop = false;
    if (dynamic_cast<const ops::Identity*>(o->op.get())) {
      noop = o->inputs.size() == 1;
    } else if (dynamic_cast<const ops::Reshape*>(o->op.get()) && o->inputs.size() == 2) {
      const std::optional<Shape> in = fixed_shape(e.node(x));
      const Tensor* shape_arg = e.constant(o->inputs[1]);
      if (in && shape_arg) {
        const std::optional<Shape> out = reshape_result(*in, *shape_arg);
        noop = out && *out == *in;
      }
    } else if (dynamic_cast<const ops::Flatten*>(o->op.get()) && o->inputs.size() == 1) {
      const std::optional<Shape> in = fixed_shape(e.node(x));
      noop = in && in->size() == 2 && flatten_keeps_rank2(*o);
    }
    if (noop && bypass(e, id, x, y)) {
      ++st.noops_removed;
      changed = true;
    }
  }
  return changed;
}

}  // namespace mdlx::optimizer
