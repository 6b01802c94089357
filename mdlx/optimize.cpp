// The optimiser works on an index of the graph (who produces and who reads
// each node) that its edits keep up to date, and walks the operators in a
// topological order computed once per pass. Rewrites never add operator
// nodes: a fused operator takes the place of the first or the last node of
// its pattern, so the order stays valid while a pass runs. Anything the
// index cannot vouch for (a value with two producers, ids naming no node,
// a cycle) is left alone for the run to report.
#include "mdlx/optimize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "mdlx/ops/activations.h"
#include "mdlx/ops/add.h"
#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/batch_normalization.h"
#include "mdlx/ops/cast.h"
#include "mdlx/ops/clip.h"
#include "mdlx/ops/conv.h"
#include "mdlx/ops/conv_integer.h"
#include "mdlx/ops/conv_transpose.h"
#include "mdlx/ops/dynamic_quantize_linear.h"
#include "mdlx/ops/flatten.h"
#include "mdlx/ops/gemm.h"
#include "mdlx/ops/identity.h"
#include "mdlx/ops/layer_normalization.h"
#include "mdlx/ops/matmul.h"
#include "mdlx/ops/quantized_conv.h"
#include "mdlx/ops/reduce.h"
#include "mdlx/ops/reshape.h"
#include "mdlx/ops/unary_math.h"
#include "mdlx/pool.h"

namespace mdlx {
namespace {

using OptId = std::optional<NodeId>;
// Marks in producer_ a value listed as an output by two or more operators; producer() turns it
// into 0, so such values count as having no known producer and no rewrite claims them.
constexpr NodeId kConflict = std::numeric_limits<NodeId>::max();
// Upper bound on optimisation rounds; each round runs every rewrite once, and optimize stops
// earlier as soon as a round changes nothing.
constexpr int kMaxRounds = 8;

// One read of a value: the reading operator and its input slot. The slot lets drop_use remove
// exactly one entry when an operator reads the same value in two slots.
struct Use {
  NodeId op;
  std::size_t slot;
};

// Capture names of a body graph and of the bodies inside it.
void collect_capture_names(const Graph& body, std::unordered_set<std::string>& names, int depth) {
  // Nesting deeper than 64 bodies is not searched, so names captured only there are not collected.
  if (depth > 64) return;
  // Names are collected rather than ids because rebuild matches them against node names of the
  // outer graph to pin the nodes a body reads from outside.
  for (NodeId id : body.capture_ids()) {
    const Node* n = body.get_node(id);
    if (n && n->name) names.insert(*n->name);
  }
  for (const Node& n : body.nodes()) {
    const OperatorNode* op = n.as_operator();
    if (!op || !op->op) continue;
    for (const Graph* sub : op->op->subgraphs())
      if (sub) collect_capture_names(*sub, names, depth + 1);
  }
}

// Keeps the graph and its read/write index in step: every vector is indexed by node id minus one,
// since ids start at 1 and 0 means none. Rewrites must edit through these methods, or the uses and
// producers they rely on go stale.
class Editor {
 public:
  explicit Editor(Graph& g) : g_(g) { rebuild(); }

  Graph& graph() { return g_; }

  // Recomputes the whole index from the graph; the constructor calls it, and later edits keep it
  // current entry by entry.
  void rebuild() {
    const std::size_t n = g_.node_count();
    uses_.assign(n, {});
    producer_.assign(n, 0);
    pinned_.assign(n, 0);
    graph_input_.assign(n, 0);
    // Graph inputs, outputs and captures are visible outside the graph, so they are pinned: no
    // rewrite may delete them or take them over.
    for (auto* list : {&g_.input_ids(), &g_.output_ids(), &g_.capture_ids()})
      for (NodeId id : *list)
        if (valid(id)) pinned_[id - 1] = 1;
    // Graph inputs are flagged separately so that constant() refuses them even when they carry a
    // constant value.
    for (NodeId id : g_.input_ids())
      if (valid(id)) graph_input_[id - 1] = 1;

    // Values read by nested bodies are pinned too, found by name since the bodies refer to outer
    // values by name.
    std::unordered_set<std::string> captured;
    for (const Node& node : g_.nodes()) {
      const OperatorNode* o = node.as_operator();
      if (!o || !o->op) continue;
      for (const Graph* sub : o->op->subgraphs())
        if (sub) collect_capture_names(*sub, captured, 0);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Node& node = g_.nodes()[i];
      if (node.name && captured.count(*node.name)) pinned_[i] = 1;
      const OperatorNode* o = node.as_operator();
      if (!o) continue;
      const NodeId self = static_cast<NodeId>(i + 1);
      // Each present, in-range input slot adds one Use; an operator reading value 5 in slots 0 and
      // 1 adds two entries to value 5's list.
      for (std::size_t s = 0; s < o->inputs.size(); ++s)
        if (o->inputs[s] && valid(*o->inputs[s])) uses_[*o->inputs[s] - 1].push_back({self, s});
      for (const OptId& out : o->outputs) {
        if (!out || !valid(*out)) continue;
        NodeId& p = producer_[*out - 1];
        // The first writer wins; the same operator listing the value twice keeps it, but a second
        // operator turns it into kConflict. Operators 4 and 7 both writing value 9 leave
        // producer(9) at 0.
        p = (p == 0 || p == self) ? self : kConflict;
      }
    }
  }

  // Ids run from 1 to node_count; 0 and anything larger are rejected.
  bool valid(NodeId id) const { return id != 0 && id <= g_.node_count(); }
  // Null for an absent optional or an id outside the graph.
  const Node* node(OptId id) const { return id && valid(*id) ? g_.get_node(*id) : nullptr; }
  const OperatorNode* op(NodeId id) const {
    const Node* n = node(id);
    return n ? n->as_operator() : nullptr;
  }
  // Requires a valid id; there is no range check here.
  const std::optional<std::string>& name(NodeId id) const { return g_.get_node(id)->name; }

  // A constant a run cannot replace.
  const Tensor* constant(OptId id) const {
    const Node* n = node(id);
    // Graph inputs are rejected even when they are ConstantNodes, since a run may supply another
    // value; constant values that are not tensors are rejected too.
    if (!n || graph_input_[*id - 1]) return nullptr;
    const ConstantNode* c = n->as_constant();
    return c ? c->value.as_tensor() : nullptr;
  }
  // A float constant of one element.
  std::optional<float> scalar(OptId id) const {
    const Tensor* t = constant(id);
    if (!t || t->dtype() != DataType::Float || t->numel() != 1) return std::nullopt;
    // Any shape with one element qualifies ([], [1], [1,1]); contiguous() reads it in logical
    // order whatever the view's strides.
    return t->contiguous().values<float>()[0];
  }

  // Requires a valid id; callers check it through node() first.
  const std::vector<Use>& uses(NodeId id) const { return uses_[id - 1]; }
  // The operator that writes value `v`, or 0 when none or several do.
  NodeId producer(OptId v) const {
    // Only value nodes have producers; constants and operators give 0.
    if (!node(v) || !node(v)->as_value()) return 0;
    const NodeId p = producer_[*v - 1];
    return p == kConflict ? 0 : p;
  }
  bool pinned(NodeId id) const { return pinned_[id - 1] != 0; }

  // A value written by operator `from` and read only `reads` times (all by
  // the pattern being fused), so it may disappear with the fusion.
  bool internal(OptId v, NodeId from, std::size_t reads = 1) const {
    // The read count must match exactly: with reads 2, a value read once or three times is
    // refused, so no reader outside the pattern loses its input.
    return node(v) && node(v)->as_value() && !pinned(*v) && producer(v) == from &&
           uses(*v).size() == reads;
  }
  // The one operator reading value `v` (0 unless exactly one use).
  NodeId sole_reader(NodeId v) const { return uses(v).size() == 1 ? uses(v)[0].op : 0; }

  // The operator computing `v` when it is a value no run can supply.
  const OperatorNode* producer_node(OptId v, NodeId* id = nullptr) const {
    // The id out-parameter is written even when there is no producer, so callers then see 0.
    const NodeId p = producer(v);
    if (id) *id = p;
    return p ? op(p) : nullptr;
  }

  // ---- edits (graph and index together) ----

  void set_input(NodeId op_id, std::size_t slot, OptId id) {
    OperatorNode& o = *g_.node_mut(op_id)->as_operator();
    // Writing past the end grows the slot list with absent inputs; this is how a bias slot is
    // added to an operator that had only two inputs.
    if (o.inputs.size() <= slot) o.inputs.resize(slot + 1);
    // The old value's use is dropped before the new one is recorded; passing nullopt just clears
    // the slot.
    if (o.inputs[slot]) drop_use(*o.inputs[slot], op_id, slot);
    o.inputs[slot] = id;
    // Out-of-range ids are stored but not indexed, as in rebuild.
    if (id && valid(*id)) uses_[*id - 1].push_back({op_id, slot});
  }

  void set_output(NodeId op_id, std::size_t slot, NodeId id) {
    OperatorNode& o = *g_.node_mut(op_id)->as_operator();
    // The replaced output loses its producer, so remove_value or remove_if_dead can delete it once
    // it is unread. Requires the slot to exist and id to be valid.
    if (o.outputs[slot] && valid(*o.outputs[slot])) producer_[*o.outputs[slot] - 1] = 0;
    o.outputs[slot] = id;
    producer_[id - 1] = op_id;
  }

  void set_operator(NodeId op_id, std::shared_ptr<const Operator> op) {
    // Only swaps the operator object; inputs, outputs and the index stay as they are.
    g_.node_mut(op_id)->as_operator()->op = std::move(op);
  }

  // Removes an operator, then the constants and values it read that no one
  // needs any more.
  void remove_op(NodeId op_id) {
    // Moved out first so its inputs and outputs can still be read after remove_node.
    OperatorNode o = std::move(*g_.node_mut(op_id)->as_operator());
    for (std::size_t s = 0; s < o.inputs.size(); ++s)
      if (o.inputs[s]) drop_use(*o.inputs[s], op_id, s);
    for (const OptId& out : o.outputs)
      if (out && valid(*out) && producer_[*out - 1] == op_id) producer_[*out - 1] = 0;
    g_.remove_node(op_id);
    // Inputs are tested after the removal, so a constant or an orphaned value read only by this
    // operator goes with it; a value still written by another operator stays.
    for (const OptId& in : o.inputs) remove_if_dead(in);
  }

  void remove_value(NodeId v) {
    // Does not check the producer: callers use it on values whose producer was just removed or
    // redirected.
    if (!pinned(v) && uses(v).empty()) g_.remove_node(v);
  }

  void remove_if_dead(OptId id) {
    const Node* n = node(id);
    if (!n || pinned(*id) || !uses(*id).empty()) return;
    // Constants and values without a producer are deleted; a value some operator still writes is
    // kept even when unread.
    if (n->as_constant() || (n->as_value() && producer_[*id - 1] == 0)) g_.remove_node(*id);
  }

  // Turns value node `v` into a constant holding `t`, keeping id and name.
  void make_constant(NodeId v, Tensor t) {
    // Readers keep their Use entries, so nothing needs rewiring; the value simply stops having a
    // producer.
    g_.node_mut(v)->kind = ConstantNode(std::move(t));
    producer_[v - 1] = 0;
  }

  // Names the constant base plus suffix, or leaves it unnamed when base is absent, and grows every
  // index vector by one so the new id has entries. Adding nodes can move existing ones, so callers
  // read what they need through node pointers beforehand.
  NodeId add_constant(const std::optional<std::string>& base, std::string_view suffix, Tensor t) {
    std::optional<std::string> name;
    if (base) name = *base + std::string(suffix);
    const NodeId id = g_.add_constant(std::move(name), std::move(t));
    uses_.emplace_back();
    producer_.push_back(0);
    pinned_.push_back(0);
    graph_input_.push_back(0);
    return id;
  }

  // Operator ids in an order where every producer comes before its readers.
  // Operators on a cycle are left out.
  std::vector<NodeId> topo_order() const {
    const std::size_t n = g_.node_count();
    std::vector<std::uint32_t> pending(n, 0);
    std::vector<NodeId> ready;
    for (std::size_t i = 0; i < n; ++i) {
      const OperatorNode* o = g_.nodes()[i].as_operator();
      if (!o) continue;
      // Each input slot with a known producer counts once, so a value read in two slots counts
      // twice, matching its two Use entries below. Constants, graph inputs and conflicted values
      // never block.
      std::uint32_t deps = 0;
      for (const OptId& in : o->inputs)
        if (in && producer(in) != 0) ++deps;
      pending[i] = deps;
      if (deps == 0) ready.push_back(static_cast<NodeId>(i + 1));
    }
    std::vector<NodeId> order;
    // ready is used as a stack. Operators on a cycle, and every operator downstream of one, never
    // reach zero pending and are left out.
    while (!ready.empty()) {
      const NodeId id = ready.back();
      ready.pop_back();
      order.push_back(id);
      for (const OptId& out : op(id)->outputs) {
        // Only outputs this operator is the recorded producer of release readers, matching how
        // deps were counted.
        if (!out || producer(out) != id) continue;
        for (const Use& u : uses(*out))
          if (--pending[u.op - 1] == 0) ready.push_back(u.op);
      }
    }
    // Readers listed in the order of their ids where the data allows it
    // makes the result stable; the exact order does not matter.
    return order;
  }

 private:
  // Removes one matching entry, not all, since set_input records each op and slot pair once.
  void drop_use(NodeId id, NodeId op_id, std::size_t slot) {
    if (!valid(id)) return;
    std::vector<Use>& u = uses_[id - 1];
    for (std::size_t i = 0; i < u.size(); ++i)
      if (u[i].op == op_id && u[i].slot == slot) {
        u.erase(u.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }

  Graph& g_;
  // Readers of each value node, one entry per operator and slot.
  std::vector<std::vector<Use>> uses_;
  // The operator writing each value: 0 for none, kConflict for several.
  std::vector<NodeId> producer_;
  std::vector<std::uint8_t> pinned_;       // graph input/output/capture, or captured by a body
  std::vector<std::uint8_t> graph_input_;  // a run may replace it
};

// ---- helpers on tensors and shapes ----

std::int64_t numel_of(const Shape& s) {
  // Element count of a shape, or -1 when a dimension is negative or the product would overflow
  // int64; any zero dimension gives 0. [2,3,4] gives 24.
  std::int64_t n = 1;
  for (std::int64_t d : s) {
    if (d < 0) return -1;
    if (d != 0 && n > std::numeric_limits<std::int64_t>::max() / d) return -1;
    n *= d;
  }
  return n;
}

// Numpy broadcast of shapes, or nullopt.
std::optional<Shape> broadcast_shapes(const std::vector<const Shape*>& shapes) {
  std::size_t rank = 0;
  for (const Shape* s : shapes) rank = std::max(rank, s->size());
  Shape out(rank, 1);
  // Shapes are right-aligned and a 1 stretches. For [2,1,3] and [4,1], out starts as [1,1,1],
  // becomes [2,1,3], then the 4 replaces the middle 1, giving [2,4,3]. [0] with [2] fails, since
  // neither is 1. An empty list gives the rank-0 shape.
  for (const Shape* s : shapes) {
    const std::size_t off = rank - s->size();
    for (std::size_t i = 0; i < s->size(); ++i) {
      const std::int64_t d = (*s)[i];
      std::int64_t& o = out[off + i];
      if (d == o || d == 1) continue;
      if (o != 1) return std::nullopt;
      o = d;
    }
  }
  return out;
}

// The declared shape of a value when every dimension is fixed.
std::optional<Shape> fixed_shape(const Node* n) {
  // Constants report their tensor's shape; value nodes need a declared shape whose dimensions are
  // all fixed; operators and anything else give nullopt.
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

// Shape with leading ones removed.
Shape strip_leading_ones(const Shape& s) {
  // [1,1,3,1] becomes [3,1]; the trailing 1 stays.
  std::size_t i = 0;
  while (i < s.size() && s[i] == 1) ++i;
  return Shape(s.begin() + static_cast<std::ptrdiff_t>(i), s.end());
}

// ---- constant folding ----

// Operators whose result is no larger than their largest input.
bool is_shrinking(std::string_view n) {
  // fold_elements bounds these operators by the size of their largest input.
  static const std::unordered_set<std::string_view> kOps = {
      "Identity", "Reshape", "Flatten", "Squeeze", "Unsqueeze", "Transpose", "Slice", "Split",
      "Shape", "Size", "Cast", "CastLike", "Neg", "Abs", "Exp", "Log", "Sqrt", "Tanh", "Relu",
      "Sigmoid", "HardSigmoid", "HardSwish", "LeakyRelu", "Elu", "Erf", "Floor", "Ceil", "Round",
      "Reciprocal", "Sign", "Not", "Sin", "Cos", "Softmax", "LogSoftmax", "ReduceMean",
      "ReduceSum", "ReduceMax", "ReduceMin", "ReduceL2", "ReduceProd", "ReduceSumSquare",
      "ArgMax", "ArgMin", "Clip", "BatchNormalization", "InstanceNormalization",
      "LayerNormalization", "CumSum", "IsNaN", "IsInf"};
  return kOps.count(n) != 0;
}

// Element-wise operators with numpy broadcasting over all inputs.
bool is_broadcasting(std::string_view n) {
  static const std::unordered_set<std::string_view> kOps = {
      "Add", "Sub", "Mul", "Div", "Pow", "Max", "Min", "Sum", "Mean", "Where", "Equal",
      "Greater", "Less", "GreaterOrEqual", "LessOrEqual", "And", "Or", "Xor", "Mod", "PRelu"};
  return kOps.count(n) != 0;
}

std::vector<std::int64_t> int_values(const Tensor& t) {
  std::vector<std::int64_t> v;
  // Only int32 tensors are read; any other type gives an empty list.
  if (t.dtype() != DataType::Int32) return v;
  for (std::int32_t x : t.to_vector<std::int32_t>()) v.push_back(x);
  return v;
}

// An upper bound on the elements a fold of this operator makes, or nullopt
// when the operator is not one we fold (unknown, random, or sized by
// something we do not estimate).
std::optional<std::int64_t> fold_elements(std::string_view name, const std::vector<const Tensor*>& in) {
  // Absent inputs are null pointers in `in`.
  auto present = [&](std::size_t i) { return i < in.size() && in[i]; };
  if (is_shrinking(name)) {
    std::int64_t m = 0;
    for (const Tensor* t : in)
      if (t) m = std::max(m, t->numel());
    return m;
  }
  // A concatenation's result has the sum of its inputs' sizes.
  if (name == "Concat") {
    std::int64_t m = 0;
    for (const Tensor* t : in)
      if (t) m += t->numel();
    return m;
  }
  // Broadcasting operators make exactly the broadcast shape; incompatible shapes are not folded.
  if (is_broadcasting(name)) {
    std::vector<const Shape*> shapes;
    for (const Tensor* t : in)
      if (t) shapes.push_back(&t->shape());
    const std::optional<Shape> s = broadcast_shapes(shapes);
    if (!s) return std::nullopt;
    return numel_of(*s);
  }
  // The shape input gives the count directly: [3,4] gives 12.
  if (name == "ConstantOfShape" && present(0)) return numel_of(int_values(*in[0]));
  if (name == "Expand" && present(0) && present(1)) {
    // Expand broadcasts the input against the target, so [3,1] expanded to [2,1,4] gives [2,3,4],
    // which is 24 elements.
    const Shape target = int_values(*in[1]);
    const std::optional<Shape> s = broadcast_shapes({&in[0]->shape(), &target});
    if (!s) return std::nullopt;
    return numel_of(*s);
  }
  if (name == "Tile" && present(0) && present(1)) {
    // The repeats times the input count: input [2,3] with repeats [2,2] builds [2,2,6], giving 24.
    Shape s = int_values(*in[1]);
    s.push_back(in[0]->numel());
    return numel_of(s);
  }
  if (name == "Gather" && present(0) && present(1)) {
    // At most every index picking the whole data.
    return numel_of({in[0]->numel(), in[1]->numel()});
  }
  // Range's element count is ceil((limit - start) / delta): start 0, limit 10, delta 3 gives 4,
  // and a negative count gives 0. Bounds that are not scalars of float or int32, and a zero delta,
  // are not folded.
  if (name == "Range" && present(0) && present(1) && present(2)) {
    auto first = [](const Tensor& t) -> std::optional<double> {
      if (t.numel() != 1) return std::nullopt;
      if (t.dtype() == DataType::Float) return t.to_vector<float>()[0];
      if (t.dtype() == DataType::Int32) return t.to_vector<std::int32_t>()[0];
      return std::nullopt;
    };
    const auto a = first(*in[0]), b = first(*in[1]), d = first(*in[2]);
    if (!a || !b || !d || *d == 0) return std::nullopt;
    const double n = std::ceil((*b - *a) / *d);
    // This also rejects NaN, which fails every comparison.
    if (!(n < 1e15)) return std::nullopt;
    return n < 0 ? 0 : static_cast<std::int64_t>(n);
  }
  return std::nullopt;
}

// Runs one operator on constant inputs through a one-node graph.
std::optional<std::vector<Tensor>> run_once(const OperatorNode& o, const std::vector<const Tensor*>& in) {
  // A throwaway graph: each present input becomes an unnamed constant and absent inputs stay
  // absent, so the operator sees the same slot layout.
  Graph g(in.size() + o.outputs.size() + 1);
  std::vector<OptId> ins;
  for (const Tensor* t : in) ins.push_back(t ? OptId(g.add_constant(std::nullopt, *t)) : std::nullopt);
  std::vector<OptId> outs;
  std::vector<NodeId> wanted;
  for (const OptId& out : o.outputs) {
    if (!out) {
      outs.push_back(std::nullopt);
      continue;
    }
    // Only present outputs get a value node; wanted lists them in order, so the k-th result
    // matches the k-th present output.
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
    // A result that is not a tensor makes the whole fold fail.
    if (!t) return std::nullopt;
    bytes += static_cast<std::uint64_t>(t->numel()) * t->element_size();
    result.push_back(t->contiguous());
  }
  // fold_constants checks an estimate before running; this checks the actual bytes of all results
  // together.
  if (bytes > kMaxFoldBytes) return std::nullopt;
  return result;
}

// Replaces operators whose inputs are all constants with the constants they compute. The
// topological order lets a chain fold in one pass: once an operator's outputs become constants,
// its readers later in the order see constant inputs.
bool fold_constants(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId id : e.topo_order()) {
    const OperatorNode* o = e.op(id);
    // Operators with bodies are never folded.
    if (!o || !o->op || !o->op->subgraphs().empty()) continue;
    std::vector<const Tensor*> in;
    bool all_const = true, any = false;
    for (const OptId& i : o->inputs) {
      if (!i) {
        in.push_back(nullptr);
        continue;
      }
      const Tensor* t = e.constant(i);
      if (!t) {
        all_const = false;
        // One non-constant present input ends the check; absent inputs are allowed, but at least
        // one input must be present.
        break;
      }
      in.push_back(t);
      any = true;
    }
    if (!all_const || !any) continue;
    bool outputs_ok = false, read = false;
    for (const OptId& out : o->outputs) {
      if (!out) continue;
      // Graph outputs (and inputs, captures) keep their operator.
      outputs_ok = e.node(out) && e.node(out)->as_value() && e.producer(out) == id && !e.pinned(*out);
      if (!outputs_ok) break;
      // Every present output must be an unpinned value written only by this operator, and at least
      // one output must be read.
      read |= !e.uses(*out).empty();
    }
    // Dead operators never run: nothing to gain.
    if (!outputs_ok || !read) continue;
    const std::optional<std::int64_t> n = fold_elements(o->op->name(), in);
    // A pre-run bound at four bytes per element; an unknown or overflowing estimate skips the
    // operator before any work is done.
    if (!n || *n < 0 || static_cast<std::uint64_t>(*n) * 4 > kMaxFoldBytes) continue;
    std::optional<std::vector<Tensor>> result = run_once(*o, in);
    if (!result) continue;
    const std::vector<OptId> outs = o->outputs;
    std::size_t k = 0;
    // Outputs become constants in place, keeping their ids, names and readers; remove_op then
    // deletes the operator and any input constants no other operator reads.
    for (const OptId& out : outs)
      if (out) e.make_constant(*out, std::move((*result)[k++]));
    e.remove_op(id);
    ++st.folded;
    changed = true;
  }
  return changed;
}

// ---- no-ops ----

// Replaces the operator `id` (x -> y) by the value x. Either y's readers
// read x, or x's producer writes y directly.
bool bypass(Editor& e, NodeId id, OptId x, NodeId y) {
  // A missing input, or an operator that reads its own output, is never bypassed.
  if (!x || !e.node(x) || *x == y) return false;
  // Case 1: y is internal to this operator, so its readers are rewired to x and y is deleted. The
  // readers are copied first because set_input edits y's use list.
  if (!e.pinned(y) && e.producer(y) == id) {
    const std::vector<Use> readers = e.uses(y);
    for (const Use& u : readers) e.set_input(u.op, u.slot, x);
    e.remove_op(id);
    e.remove_value(y);
    return true;
  }
  NodeId p = 0;
  const OperatorNode* po = e.producer_node(x, &p);
  // Case 2, for a pinned y such as a graph output: x must be written only by p, be unpinned and be
  // read only by this operator, so that p can write y directly.
  if (!po || !e.internal(x, p) || e.sole_reader(*x) != id || e.producer(y) != id) return false;
  for (std::size_t s = 0; s < po->outputs.size(); ++s)
    if (po->outputs[s] == x) {
      // Order matters: removing the operator clears y's producer and drops its read of x;
      // set_output then makes p write y and clears x's producer, so remove_value can delete x.
      e.remove_op(id);
      e.set_output(p, s, y);
      e.remove_value(*x);
      return true;
    }
  return false;
}

// The result shape of Reshape(x, shape) when x's shape is known, or nullopt.
std::optional<Shape> reshape_result(const Shape& in, const Tensor& shape_arg) {
  // Only int32 rank-1 shape constants are understood.
  if (shape_arg.dtype() != DataType::Int32 || shape_arg.rank() != 1) return std::nullopt;
  Shape out;
  std::int64_t known = 1;
  std::optional<std::size_t> infer;
  const std::vector<std::int32_t> v = shape_arg.to_vector<std::int32_t>();
  for (std::size_t i = 0; i < v.size(); ++i) {
    // 0 means "copy" or "zero" depending on allow_zero, which is not ours to read.
    if (v[i] == 0) return std::nullopt;
    // At most one -1 is allowed; its place gets the inferred size below.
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
  // For input [2,3,4] with shape [6,-1], known is 6 and total is 24, so the -1 becomes 4 and the
  // result is [6,4]. Without a -1 the product must equal the total.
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
  // Flatten's output shape depends only on the axis and the input's rank, so the [2,3] probe
  // decides for every [a,b]: axis 1 or -1 keeps [2,3], axis 0 gives [1,6] and axis 2 gives [6,1].
  RunResult<Tensor> probe = Tensor::zeros(DataType::Float, {2, 3});
  if (!probe) return false;
  std::optional<std::vector<Tensor>> r = run_once(o, {&*probe});
  return r && r->size() == 1 && (*r)[0].shape() == Shape{2, 3};
}

// Bypasses Identity, Reshape and Flatten nodes that leave their input unchanged, each only when
// constant shape arguments and fixed declared shapes prove it.
bool remove_noops(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId id : e.topo_order()) {
    const OperatorNode* o = e.op(id);
    // Only single-output operators with at least one input are considered.
    if (!o || !o->op || o->outputs.size() != 1 || !o->outputs[0] || o->inputs.empty()) continue;
    const std::string_view name = o->op->name();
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
        // A Reshape is a no-op only when its computed result equals the known input shape, as with
        // [2,3] reshaped by [2,-1].
        noop = out && *out == *in;
      }
    } else if (dynamic_cast<const ops::Flatten*>(o->op.get()) && o->inputs.size() == 1) {
      const std::optional<Shape> in = fixed_shape(e.node(x));
      noop = in && in->size() == 2 && flatten_keeps_rank2(*o);
    }
    (void)name;
    if (noop && bypass(e, id, x, y)) {
      ++st.noops_removed;
      changed = true;
    }
  }
  return changed;
}

// ---- Conv + BatchNormalization ----

// What a fusable producer is: Conv, ConvTranspose, MatMul, Gemm or
// QuantizedConv without an activation.
enum class Host { Conv, ConvTranspose, MatMul, Gemm, QuantizedConv };

// A host kind and the activation already fused into it; fusions proceed only when that activation
// is None and has no post affine.
struct HostInfo {
  Host host;
  kernels::Activation activation;
};

// Declared early because fold_batchnorms, defined next, needs it.
std::optional<HostInfo> host_of(const Operator* op);

// A float rank-1 constant of exactly n elements, or null.
const Tensor* float_vector(const Editor& e, OptId id, std::int64_t n) {
  const Tensor* t = e.constant(id);
  if (!t || t->dtype() != DataType::Float || t->rank() != 1 || t->dim(0) != n) return nullptr;
  return t;
}

// Folds a BatchNormalization into the Conv or ConvTranspose writing its input. With s = scale /
// sqrt(var + eps), each output channel's weights are multiplied by s and its bias becomes (bias -
// mean) * s + shift. Scale 2, var 0.96 and eps 0.04 give s 2; bias 1, mean 0.5 and shift 3 then
// give 4.
bool fold_batchnorms(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId bn_id : e.topo_order()) {
    const OperatorNode* bn = e.op(bn_id);
    if (!bn) continue;
    const auto* bn_op = dynamic_cast<const ops::BatchNormalization*>(bn->op.get());
    if (!bn_op || bn->inputs.size() != 5 || bn->outputs.size() != 1 || !bn->outputs[0]) continue;
    NodeId conv_id = 0;
    const OperatorNode* conv = e.producer_node(bn->inputs[0], &conv_id);
    // The convolution's output must be unpinned and read only by this BatchNormalization, so that
    // it can disappear.
    if (!conv || !e.internal(bn->inputs[0], conv_id) || conv->outputs.size() != 1) continue;
    const std::optional<HostInfo> host = host_of(conv->op.get());
    // The host must have no activation, or the normalisation would follow a non-linear step and
    // could not move into the weights.
    if (!host || (host->host != Host::Conv && host->host != Host::ConvTranspose) ||
        host->activation.kind != kernels::ActivationKind::None || host->activation.has_post())
      continue;
    if (conv->inputs.size() < 2) continue;
    const Tensor* w = e.constant(conv->inputs[1]);
    // Positive leading dimensions keep the per-channel divisions below from dividing by zero.
    if (!w || w->dtype() != DataType::Float || w->rank() < 3 || w->dim(0) <= 0 || w->dim(1) <= 0) continue;
    // Output channel o of weight row r, element block i: Conv weights are
    // [M][C/g][k...]; ConvTranspose ones [C][M/g][k...].
    const bool transposed = host->host == Host::ConvTranspose;
    // Plain Conv weights put output channels on dimension 0 whatever the groups, so only
    // ConvTranspose needs the group count.
    const std::int64_t groups = transposed ? static_cast<std::int64_t>(
                                                 dynamic_cast<const ops::ConvTranspose*>(conv->op.get())->params().groups)
                                           : 1;
    if (groups <= 0 || (transposed && w->dim(0) % groups != 0)) continue;
    // The channel count m is dimension 0 for Conv; for ConvTranspose it is the per-group count
    // times groups, so weights [4,3,k] with 2 groups give 6.
    const std::int64_t m = transposed ? w->dim(1) * groups : w->dim(0);
    const Tensor* b = conv->inputs.size() > 2 && conv->inputs[2] ? float_vector(e, conv->inputs[2], m) : nullptr;
    // A bias that is not a float constant of m values blocks the fold; an absent one counts as
    // zeros.
    if (conv->inputs.size() > 2 && conv->inputs[2] && !b) continue;
    const Tensor* scale = float_vector(e, bn->inputs[1], m);
    const Tensor* shift = float_vector(e, bn->inputs[2], m);
    const Tensor* mean = float_vector(e, bn->inputs[3], m);
    const Tensor* var = float_vector(e, bn->inputs[4], m);
    if (!scale || !shift || !mean || !var) continue;

    const std::vector<float> sc = scale->to_vector<float>(), sh = shift->to_vector<float>(),
                             mu = mean->to_vector<float>(), va = var->to_vector<float>();
    const std::vector<float> bias = b ? b->to_vector<float>() : std::vector<float>(static_cast<std::size_t>(m), 0.0f);
    Tensor nw = w->clone();
    RunResult<Tensor> nb = Tensor::empty(DataType::Float, {m});
    if (!nb) continue;
    float* pw = nw.mutable_data<float>();
    float* pb = nb->mutable_data<float>();
    const float eps = bn_op->params().epsilon;
    std::vector<float> scales(static_cast<std::size_t>(m));
    for (std::int64_t o = 0; o < m; ++o) {
      const std::size_t i = static_cast<std::size_t>(o);
      scales[i] = sc[i] / std::sqrt(va[i] + eps);
      pb[o] = (bias[i] - mu[i]) * scales[i] + sh[i];
    }
    if (!transposed) {
      // Conv weights are [M][...]: each output channel owns one contiguous block.
      const std::int64_t per = w->numel() / m;
      for (std::int64_t o = 0; o < m; ++o)
        for (std::int64_t k = 0; k < per; ++k) pw[o * per + k] *= scales[static_cast<std::size_t>(o)];
    } else {
      const std::int64_t rows = w->dim(0), cols = w->dim(1), per = w->numel() / (rows * cols);
      const std::int64_t rows_per_group = rows / groups;
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) {
          // Row r belongs to group r / rows_per_group, and column c is that group's c-th channel.
          // With 4 rows, 2 groups and 3 columns, row 3, column 1 is in group 1, which gives
          // channel 1 * 3 + 1 = 4.
          const float f = scales[static_cast<std::size_t>((r / rows_per_group) * cols + c)];
          for (std::int64_t k = 0; k < per; ++k) pw[(r * cols + c) * per + k] *= f;
        }
    }
    // Adding nodes may move them: read what we need first.
    const NodeId y = *bn->outputs[0];
    const NodeId mid = *conv->outputs[0];
    const OptId old_w = conv->inputs[1];
    const NodeId old_b = conv->inputs.size() > 2 ? conv->inputs[2].value_or(0) : 0;
    const std::optional<std::string> base = e.name(conv_id);
    const NodeId wid = e.add_constant(base, ".folded_weight", std::move(nw));
    const NodeId bid = e.add_constant(base, ".folded_bias", std::move(*nb));
    // Removing the normalisation first drops its read of mid and clears y's producer. The Conv
    // then takes the new constants (slot 2 is created if absent) and writes y, and mid, now
    // unwritten and unread, is deleted. The old weights and bias go only if nothing else reads
    // them.
    e.remove_op(bn_id);
    e.set_input(conv_id, 1, wid);
    e.set_input(conv_id, 2, bid);
    e.set_output(conv_id, 0, y);
    e.remove_value(mid);
    e.remove_if_dead(old_w);
    if (old_b) e.remove_if_dead(old_b);
    ++st.batchnorms_folded;
    changed = true;
  }
  return changed;
}

// ---- bias and activation fusion ----

std::optional<HostInfo> host_of(const Operator* op) {
  // Identifies the operators that can take a fused bias, activation or post affine, together with
  // the activation they already carry.
  if (const auto* c = dynamic_cast<const ops::Conv*>(op)) return HostInfo{Host::Conv, c->params().activation};
  if (const auto* c = dynamic_cast<const ops::ConvTranspose*>(op))
    return HostInfo{Host::ConvTranspose, c->params().activation};
  if (const auto* m = dynamic_cast<const ops::MatMul*>(op)) return HostInfo{Host::MatMul, m->params().activation};
  if (const auto* g = dynamic_cast<const ops::Gemm*>(op)) return HostInfo{Host::Gemm, g->params().activation};
  if (const auto* q = dynamic_cast<const ops::QuantizedConv*>(op))
    return HostInfo{Host::QuantizedConv, q->params().activation};
  return std::nullopt;
}

// A fresh operator of the host's kind with `act` (never a prepacked copy:
// packing runs last, on the final weights).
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
  // Null when op is not a host; callers check host_of first.
  return nullptr;
}

// The activation operator `id` computes on its first input, if fusable.
std::optional<kernels::Activation> activation_of(const Editor& e, const OperatorNode& o) {
  const Operator* op = o.op.get();
  // Only single-output operators with an input qualify.
  if (o.outputs.size() != 1 || o.inputs.empty()) return std::nullopt;
  if (dynamic_cast<const ops::Relu*>(op)) return kernels::Activation::relu();
  if (dynamic_cast<const ops::Sigmoid*>(op)) return kernels::Activation::sigmoid();
  if (dynamic_cast<const ops::HardSwish*>(op)) return kernels::Activation::hard_swish();
  if (const auto* h = dynamic_cast<const ops::HardSigmoid*>(op))
    return kernels::Activation::hard_sigmoid(h->params().alpha, h->params().beta);
  if (const auto* l = dynamic_cast<const ops::LeakyRelu*>(op))
    return kernels::Activation::leaky_relu(l->params().alpha);
  if (const auto* c = dynamic_cast<const ops::Clip*>(op)) {
    // Clip's bounds come from the parameters or default to unbounded, and constant scalar inputs 1
    // and 2 override them; a bound that is not a constant float scalar blocks the fusion. Clip(x,
    // 0, 6) gives clip(0, 6).
    float lo = c->params().min.value_or(-std::numeric_limits<float>::infinity());
    float hi = c->params().max.value_or(std::numeric_limits<float>::infinity());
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

// Moves an activation into the host that writes its input: the host gets a fresh operator carrying
// the activation and writes the activation's output directly, and the intermediate value is
// deleted.
bool fuse_activations(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId act_id : e.topo_order()) {
    const OperatorNode* a = e.op(act_id);
    if (!a || !a->op) continue;
    const std::optional<kernels::Activation> act = activation_of(e, *a);
    if (!act || !a->outputs[0]) continue;
    NodeId host_id = 0;
    const OperatorNode* h = e.producer_node(a->inputs[0], &host_id);
    // The host must have one output, read only by this activation, and must carry no activation or
    // post affine yet.
    if (!h || h->outputs.size() != 1 || !e.internal(a->inputs[0], host_id)) continue;
    const std::optional<HostInfo> info = host_of(h->op.get());
    if (!info || info->activation.kind != kernels::ActivationKind::None || info->activation.has_post()) continue;
    std::shared_ptr<const Operator> fused = with_activation(h->op.get(), *act);
    const NodeId mid = *a->inputs[0];
    const NodeId y = *a->outputs[0];
    // The activation's own constant inputs, such as Clip bounds, are removed with it when nothing
    // else reads them.
    e.remove_op(act_id);
    e.set_operator(host_id, std::move(fused));
    e.set_output(host_id, 0, y);
    e.remove_value(mid);
    ++st.activations_fused;
    changed = true;
  }
  return changed;
}

// The bias of `n` values a constant adds when broadcast over the channel
// axis (Conv output of rank `rank`) or over the last axis.
std::optional<std::vector<float>> bias_values(const Tensor& k, std::int64_t n, std::size_t rank,
                                              bool channel_axis) {
  // A single-element constant is repeated n times, so 0.5 with n 3 gives three 0.5s. Constants of
  // higher rank than the output are refused, since adding them would widen it.
  if (k.dtype() != DataType::Float || k.rank() > rank || n <= 0) return std::nullopt;
  if (k.numel() == 1) return std::vector<float>(static_cast<std::size_t>(n), k.to_vector<float>()[0]);
  Shape want{n};
  // On the channel axis the constant must be [n, 1, ..., 1] after its leading ones are stripped,
  // with rank minus 2 trailing ones; for a rank-4 Conv output, [1,n,1,1] strips to [n,1,1]. A
  // plain [n] would broadcast on the last axis instead.
  if (channel_axis) want.resize(rank - 1, 1);
  if (strip_leading_ones(k.shape()) != want) return std::nullopt;
  return k.to_vector<float>();
}

// Merges an Add of a constant into the host writing the other operand by adding the constant into
// the host's bias input. It tries both operand orders and stops at the first that fuses.
bool fuse_biases(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId add_id : e.topo_order()) {
    const OperatorNode* a = e.op(add_id);
    if (!a || !dynamic_cast<const ops::Add*>(a->op.get()) || a->inputs.size() != 2 ||
        a->outputs.size() != 1 || !a->outputs[0])
      continue;
    for (std::size_t side = 0; side < 2; ++side) {
      const OptId x = a->inputs[side];
      const Tensor* k = e.constant(a->inputs[1 - side]);
      NodeId host_id = 0;
      const OperatorNode* h = e.producer_node(x, &host_id);
      if (!k || !h || h->outputs.size() != 1 || !e.internal(x, host_id)) continue;
      const std::optional<HostInfo> info = host_of(h->op.get());
      if (!info || info->activation.kind != kernels::ActivationKind::None || info->activation.has_post() ||
          h->inputs.size() < 2)
        continue;
      const Tensor* w = e.constant(h->inputs[1]);
      // MatMul's second operand may be a value rather than a constant; its fixed declared shape is
      // enough to learn n.
      const std::optional<Shape> wshape = w ? std::optional<Shape>(w->shape()) : fixed_shape(e.node(h->inputs[1]));
      if (!wshape) continue;
      // QuantizedConv takes its bias after the weight scales.
      const std::size_t bias_slot = info->host == Host::QuantizedConv ? 3 : 2;
      // An old bias in that slot is merged into the new one rather than overwritten.
      const OptId old_bias = h->inputs.size() > bias_slot ? h->inputs[bias_slot] : std::nullopt;
      std::int64_t n = 0;
      std::size_t rank = 0;
      std::optional<std::vector<float>> add;
      std::vector<float> base;
      std::shared_ptr<const Operator> op;  // a replacement, when parameters change
      if (info->host == Host::Conv || info->host == Host::ConvTranspose || info->host == Host::QuantizedConv) {
        if (wshape->size() < 3) continue;
        if (info->host != Host::ConvTranspose) {
          // Conv and QuantizedConv weights put output channels first; ConvTranspose uses the
          // per-group count times groups.
          n = (*wshape)[0];
        } else {
          const std::size_t groups = dynamic_cast<const ops::ConvTranspose*>(h->op.get())->params().groups;
          if (groups == 0 || (*wshape)[1] <= 0 || (*wshape)[0] % static_cast<std::int64_t>(groups) != 0) continue;
          n = (*wshape)[1] * static_cast<std::int64_t>(groups);
        }
        // A convolution's output rank equals its weight rank.
        rank = wshape->size();
        add = bias_values(*k, n, rank, true);
        if (old_bias) {
          const Tensor* b = float_vector(e, old_bias, n);
          if (!b) continue;
          base = b->to_vector<float>();
        }
      } else if (info->host == Host::MatMul) {
        if (wshape->size() < 2) continue;
        // MatMul's output has B's last dimension as its last axis.
        n = wshape->back();
        rank = wshape->size();
        add = bias_values(*k, n, rank, false);
        if (old_bias) {
          const Tensor* b = float_vector(e, old_bias, n);
          if (!b) continue;
          base = b->to_vector<float>();
        }
      } else {
        const auto* g = dynamic_cast<const ops::Gemm*>(h->op.get());
        if (wshape->size() != 2) continue;
        // With transpose_b, B is [N,K]; otherwise it is [K,N].
        n = g->params().transpose_b ? (*wshape)[0] : (*wshape)[1];
        rank = 2;
        add = bias_values(*k, n, rank, false);
        if (old_bias) {
          const Tensor* c = e.constant(old_bias);
          if (!c) continue;
          std::optional<std::vector<float>> cv = bias_values(*c, n, rank, false);
          if (!cv) continue;
          // The existing C is scaled by beta and the replacement Gemm gets beta 1, so the merged
          // bias is added as stored. Beta 0.5, C [2,4] and an Add of [1,1] give bias [2,3].
          for (float& v : *cv) v *= g->params().beta;
          base = std::move(*cv);
        }
        ops::GemmParams p = g->params();
        p.beta = 1.0f;
        op = std::make_shared<ops::Gemm>(p);
      }
      if (!add) continue;
      // Without an old bias the sum starts from zeros.
      if (base.empty()) base.assign(add->size(), 0.0f);
      for (std::size_t i = 0; i < base.size(); ++i) base[i] += (*add)[i];
      RunResult<Tensor> t = Tensor::from_vector<float>({n}, base);
      if (!t) continue;
      const NodeId mid = *x;
      const NodeId y = *a->outputs[0];
      // The same edit order as the other fusions: drop the Add, swap the Gemm if needed, put the
      // bias in its slot, let the host write the Add's output, then delete the intermediate and,
      // if unread, the old bias.
      const NodeId bid = e.add_constant(e.name(host_id), ".fused_bias", std::move(*t));
      e.remove_op(add_id);
      if (op) e.set_operator(host_id, std::move(op));
      e.set_input(host_id, bias_slot, bid);
      e.set_output(host_id, 0, y);
      e.remove_value(mid);
      e.remove_if_dead(old_bias);
      ++st.biases_fused;
      changed = true;
      // The Add is gone, so the other side must not be tried.
      break;
    }
  }
  return changed;
}

// ---- HardSwish ----

bool near(float a, float b) { return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b)); }

// A constant scalar that broadcasting cannot widen: rank 0, or rank 1 when
// the other operand is known to have rank 1 or more.
std::optional<float> safe_scalar(const Editor& e, OptId id, std::optional<std::size_t> other_rank) {
  const Tensor* t = e.constant(id);
  // x + [1] with x of rank 0 would give shape [1], so a rank-1 scalar needs the other side known
  // to have rank 1 or more, and a [1,1] needs rank 2.
  if (!t || (t->rank() > 0 && (!other_rank || *other_rank < t->rank()))) return std::nullopt;
  return e.scalar(id);
}

// The rank of a value when the graph tells it.
std::optional<std::size_t> known_rank(const Editor& e, OptId v, int depth = 0) {
  // Fixed shapes come first, then a declared shape's rank even with symbolic dimensions, then the
  // producer.
  if (const std::optional<Shape> s = fixed_shape(e.node(v))) return s->size();
  const Node* n = e.node(v);
  if (!n) return std::nullopt;
  if (const ValueNode* vn = n->as_value(); vn && vn->shape) return vn->shape->size();
  const OperatorNode* p = e.producer_node(v);
  // Recursion stops past depth 16.
  if (!p || depth > 16 || p->inputs.empty()) return std::nullopt;
  // Conv and QuantizedConv outputs have their weight's rank.
  if ((dynamic_cast<const ops::Conv*>(p->op.get()) || dynamic_cast<const ops::QuantizedConv*>(p->op.get())) &&
      p->inputs.size() > 1) {
    if (const std::optional<Shape> w = fixed_shape(e.node(p->inputs[1]))) return w->size();
    return std::nullopt;
  }
  // Activations and BatchNormalization keep their first input's rank.
  if (activation_of(e, *p) || dynamic_cast<const ops::BatchNormalization*>(p->op.get()))
    return known_rank(e, p->inputs[0], depth + 1);
  const Operator* op = p->op.get();
  // Two-input arithmetic broadcasts, so its rank is the larger of its operands' ranks; both must
  // be known.
  if (p->inputs.size() == 2 && (dynamic_cast<const ops::Add*>(op) || dynamic_cast<const ops::Sub*>(op) ||
                                dynamic_cast<const ops::Mul*>(op) || dynamic_cast<const ops::Div*>(op) ||
                                dynamic_cast<const ops::Pow*>(op))) {
    const std::optional<std::size_t> a = known_rank(e, p->inputs[0], depth + 1);
    const std::optional<std::size_t> b = a ? known_rank(e, p->inputs[1], depth + 1) : std::nullopt;
    if (a && b) return std::max(*a, *b);
  }
  return std::nullopt;
}

// Operand `i` of a two-input operator.
struct Binary {
  OptId a, b;
};

std::optional<Binary> binary(const OperatorNode* o) {
  // Two input slots and one present output; the operands themselves may be absent.
  if (!o || o->inputs.size() != 2 || o->outputs.size() != 1 || !o->outputs[0]) return std::nullopt;
  return Binary{o->inputs[0], o->inputs[1]};
}

template <class Op>
const OperatorNode* producer_as(const Editor& e, OptId v, NodeId from_reader, NodeId* id) {
  // Value v must be written by an operator of type Op, be internal to it and be read only by
  // from_reader; *id is set whenever v has a producer.
  const OperatorNode* p = e.producer_node(v, id);
  if (!p || !dynamic_cast<const Op*>(p->op.get())) return nullptr;
  if (!e.internal(v, *id) || e.sole_reader(*v) != from_reader) return nullptr;
  return p;
}

// Whether `c` is Clip(x + 3, 0, 6) read only by `reader`; sets the ids of
// the Clip and Add nodes.
bool is_relu6_of_x_plus_3(const Editor& e, OptId c, NodeId reader, OptId x, NodeId* clip_id, NodeId* add_id) {
  const OperatorNode* clip = producer_as<ops::Clip>(e, c, reader, clip_id);
  if (!clip) return false;
  const std::optional<kernels::Activation> act = activation_of(e, *clip);
  // The Clip must resolve to bounds 0 and 6, read back through the activation's alpha and beta.
  if (!act || act->alpha != 0.0f || act->beta != 6.0f) return false;
  const OperatorNode* add = producer_as<ops::Add>(e, clip->inputs[0], *clip_id, add_id);
  const std::optional<Binary> ab = binary(add);
  if (!ab) return false;
  // The 3 may sit on either side of the Add; its rank is checked against x's known rank.
  const std::optional<std::size_t> r = known_rank(e, x);
  if (ab->a == x && safe_scalar(e, ab->b, r) == 3.0f) return true;
  return ab->b == x && safe_scalar(e, ab->a, r) == 3.0f;
}

// Recognises x * HardSigmoid(x) with alpha 1/6 and beta 1/2, and x * relu6(x + 3) / 6 in three
// arrangements. It turns the final Mul or Div into HardSwish(x) in place and deletes the other
// pattern nodes. Every intermediate must be read only inside the pattern.
bool find_hardswish(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId id : e.topo_order()) {
    const OperatorNode* o = e.op(id);
    const std::optional<Binary> ops2 = binary(o);
    if (!ops2) continue;
    const bool is_mul = dynamic_cast<const ops::Mul*>(o->op.get()) != nullptr;
    const bool is_div = dynamic_cast<const ops::Div*>(o->op.get()) != nullptr;
    if (!is_mul && !is_div) continue;
    std::vector<NodeId> dead;  // pattern nodes that go
    std::vector<NodeId> dead_values;
    OptId x;
    // x * HardSigmoid(x) with alpha 1/6, beta 1/2.
    if (is_mul) {
      for (int side = 0; side < 2 && !x; ++side) {
        // Side 0 looks for HardSigmoid in the second operand and side 1 in the first; its input
        // must be the other operand.
        const OptId h = side ? ops2->a : ops2->b;
        const OptId other = side ? ops2->b : ops2->a;
        NodeId hid = 0;
        const OperatorNode* hs = producer_as<ops::HardSigmoid>(e, h, id, &hid);
        if (!hs || hs->inputs[0] != other) continue;
        const auto& p = dynamic_cast<const ops::HardSigmoid*>(hs->op.get())->params();
        // near is relative, so 0.1666667 passes for 1/6, which float cannot hold exactly.
        if (!near(p.alpha, 1.0f / 6.0f) || !near(p.beta, 0.5f)) continue;
        x = other;
        dead = {hid};
        dead_values = {*h};
      }
    }
    // (x * Clip(x + 3, 0, 6)) / 6, the same times 1/6, or x * (Clip(...) / 6).
    if (!x) {
      auto divides_by_six = [&](const OperatorNode* n, OptId* rest) -> bool {
        const std::optional<Binary> b = binary(n);
        if (!b) return false;
        if (dynamic_cast<const ops::Div*>(n->op.get())) {
          *rest = b->a;
          // Only the divisor may be the 6, compared exactly; 6 / x does not match.
          return safe_scalar(e, b->b, known_rank(e, b->a)) == 6.0f;
        }
        if (!dynamic_cast<const ops::Mul*>(n->op.get())) return false;
        for (int side = 0; side < 2; ++side) {
          const OptId k = side ? b->a : b->b;
          const OptId v = side ? b->b : b->a;
          // The non-constant side is the rest; when v is a constant, that side is skipped so the
          // 1/6 is never taken as the rest.
          const std::optional<float> s = e.constant(v) ? std::nullopt : safe_scalar(e, k, known_rank(e, v));
          if (s && near(*s, 1.0f / 6.0f)) {
            *rest = v;
            return true;
          }
        }
        return false;
      };
      OptId rest;
      // First and second arrangements: this node divides by 6 or multiplies by 1/6.
      if (divides_by_six(o, &rest)) {
        // rest = x * Clip(x + 3, 0, 6)
        NodeId mul_id = 0;
        const OperatorNode* m = producer_as<ops::Mul>(e, rest, id, &mul_id);
        const std::optional<Binary> mb = binary(m);
        for (int side = 0; mb && side < 2 && !x; ++side) {
          const OptId c = side ? mb->a : mb->b;
          const OptId cand = side ? mb->b : mb->a;
          NodeId clip_id = 0, add_id = 0;
          if (is_relu6_of_x_plus_3(e, c, mul_id, cand, &clip_id, &add_id)) {
            x = cand;
            dead = {mul_id, clip_id, add_id};
            // The product, the Clip output and the Add output.
            dead_values = {*rest, *c, *e.op(clip_id)->inputs[0]};
          }
        }
      }
      // The third arrangement only fits a Mul: one operand is Clip(x + 3, 0, 6) divided by 6 or
      // times 1/6, and the other is x.
      if (!x && is_mul) {
        // x * (Clip(x + 3, 0, 6) / 6)
        for (int side = 0; side < 2 && !x; ++side) {
          const OptId q = side ? ops2->a : ops2->b;
          const OptId cand = side ? ops2->b : ops2->a;
          NodeId qid = 0;
          const OperatorNode* qn = e.producer_node(q, &qid);
          if (!qn || !e.internal(q, qid) || e.sole_reader(*q) != id) continue;
          OptId c;
          if (!divides_by_six(qn, &c)) continue;
          NodeId clip_id = 0, add_id = 0;
          if (is_relu6_of_x_plus_3(e, c, qid, cand, &clip_id, &add_id)) {
            x = cand;
            dead = {qid, clip_id, add_id};
            dead_values = {*q, *c, *e.op(clip_id)->inputs[0]};
          }
        }
      }
    }
    if (!x) continue;
    const Binary old = *ops2;
    // The last node of the pattern becomes HardSwish, so its id, output and place in the order
    // stay; its second input slot is cleared and then dropped.
    e.set_operator(id, std::make_shared<ops::HardSwish>());
    e.set_input(id, 0, x);
    e.set_input(id, 1, std::nullopt);
    e.graph().node_mut(id)->as_operator()->inputs.resize(1);
    // Removing the pattern operators drops their reads, so constants such as 3, 0 and 6 go when
    // unread; then the intermediate values go, then the replaced node's old operands if unread.
    for (NodeId d : dead) e.remove_op(d);
    for (NodeId v : dead_values) e.remove_value(v);
    e.remove_if_dead(old.a);
    e.remove_if_dead(old.b);
    ++st.hardswish_found;
    changed = true;
  }
  return changed;
}

// ---- LayerNormalization ----

// Whether a ReduceMean node averages over the last axis only, keeping it:
// probed on inputs of ranks 2 to 5, since the axes are private to the
// operator (a constant axes input is passed along).
bool is_mean_over_last_axis(const Editor& e, const OperatorNode& o) {
  // The name is checked because the Reduce class serves several reductions.
  if (o.op->name() != "ReduceMean" || o.inputs.empty() || o.outputs.size() != 1) return false;
  const Tensor* axes = nullptr;
  if (o.inputs.size() > 1 && o.inputs[1]) {
    axes = e.constant(o.inputs[1]);
    // A non-constant axes input cannot be probed.
    if (!axes) return false;
  }
  for (std::size_t rank = 2; rank <= 5; ++rank) {
    // Probes are [2,...,2,3]; only a mean over the last axis with kept dimensions yields
    // [2,...,2,1], as [2,2,3] gives [2,2,1]. The distinct 3 tells the last axis apart from the
    // others.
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

template <class Op>
bool is(const OperatorNode* o) {
  return o && dynamic_cast<const Op*>(o->op.get()) != nullptr;
}

// Recognises mean = ReduceMean(x), d = x - mean and n = d / sqrt(ReduceMean(d^2) + eps),
// optionally followed by a Mul by gamma and an Add of beta. It rewrites the last node of that
// chain into LayerNormalization(x, scale, beta) over the last axis.
bool find_layernorms(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId div_id : e.topo_order()) {
    const OperatorNode* div = e.op(div_id);
    const std::optional<Binary> db = binary(div);
    if (!db || !is<ops::Div>(div)) continue;
    // n = d / sqrt(mean(d^2) + eps), d = x - mean(x)
    const OptId d = db->a;
    NodeId sqrt_id = 0, add_id = 0, var_id = 0, pow_id = 0, sub_id = 0, mean_id = 0;
    const OperatorNode* sq = producer_as<ops::Sqrt>(e, db->b, div_id, &sqrt_id);
    if (!sq || sq->inputs.size() != 1) continue;
    const OperatorNode* add = producer_as<ops::Add>(e, sq->inputs[0], sqrt_id, &add_id);
    const std::optional<Binary> ab = binary(add);
    if (!ab) continue;
    // The epsilon is the constant operand and the variance is the other.
    const bool eps_second = e.constant(ab->b) != nullptr;
    const OptId var_v = eps_second ? ab->a : ab->b;
    // Means keep the reduced axis, so they have rank 1 or more: a [1]
    // constant cannot widen them.
    const std::optional<float> eps = safe_scalar(e, eps_second ? ab->b : ab->a, 1);
    // Negative or NaN epsilons are refused.
    if (!eps || !(*eps >= 0.0f)) continue;
    const OperatorNode* var = producer_as<ops::Reduce>(e, var_v, add_id, &var_id);
    if (!var || !is_mean_over_last_axis(e, *var)) continue;
    NodeId sq_reader = 0;
    const OperatorNode* pw = e.producer_node(var->inputs[0], &pow_id);
    if (!pw || !e.internal(var->inputs[0], pow_id) || e.sole_reader(*var->inputs[0]) != var_id) continue;
    const std::optional<Binary> pb = binary(pw);
    if (!pb || pb->a != d) continue;
    // d is read by the Div and by the squaring: twice for Pow(d, 2), and three times for Mul(d,
    // d), which reads it in two slots.
    std::size_t d_reads = 2;
    if (is<ops::Pow>(pw)) {
      const std::optional<float> two = safe_scalar(e, pb->b, 1);
      if (two != 2.0f) continue;
    } else if (is<ops::Mul>(pw) && pb->b == d) {
      d_reads = 3;
    } else {
      continue;
    }
    (void)sq_reader;
    const OperatorNode* sub = e.producer_node(d, &sub_id);
    const std::optional<Binary> sb = binary(sub);
    if (!sb || !is<ops::Sub>(sub) || !e.internal(d, sub_id, d_reads)) continue;
    const OptId x = sb->a;
    const OperatorNode* mean = producer_as<ops::Reduce>(e, sb->b, sub_id, &mean_id);
    if (!mean || mean->inputs[0] != x || !is_mean_over_last_axis(e, *mean)) continue;

    // Optional scale and shift after the division.
    NodeId last = div_id;
    std::vector<NodeId> pattern = {mean_id, sub_id, pow_id, var_id, add_id, sqrt_id};
    std::vector<NodeId> values = {*sb->b, *d, *var->inputs[0], *var_v, *sq->inputs[0], *db->b};
    const Tensor* gamma = nullptr;
    const Tensor* beta = nullptr;
    OptId gamma_id, beta_id;
    // Extends the chain by one node when the current end's output is read only by a node of the
    // wanted kind whose other operand is a float rank-1 constant; the old end joins the nodes to
    // delete.
    auto follow = [&](auto is_kind, const Tensor** out, OptId* out_id) {
      const NodeId v = *e.op(last)->outputs[0];
      const NodeId r = e.sole_reader(v);
      const OperatorNode* n = r ? e.op(r) : nullptr;
      const std::optional<Binary> b = binary(n);
      if (!b || !is_kind(n) || !e.internal(v, last)) return;
      const OptId k = b->a == OptId(v) ? b->b : b->a;
      const Tensor* t = e.constant(k);
      if (!t || t->dtype() != DataType::Float || t->rank() != 1) return;
      pattern.push_back(last);
      values.push_back(v);
      last = r;
      *out = t;
      *out_id = k;
    };
    // Mul comes before Add and each is optional; an Add straight after the Div is still found when
    // no Mul matches.
    follow([](const OperatorNode* n) { return is<ops::Mul>(n); }, &gamma, &gamma_id);
    follow([](const OperatorNode* n) { return is<ops::Add>(n); }, &beta, &beta_id);
    // Gamma and beta must agree in length.
    if (gamma && beta && gamma->dim(0) != beta->dim(0)) continue;
    // The channel count comes from gamma or beta, or else from x's fixed last dimension; without
    // either the chain is left alone.
    std::int64_t c = gamma ? gamma->dim(0) : beta ? beta->dim(0) : -1;
    if (c < 0) {
      const std::optional<Shape> xs = fixed_shape(e.node(x));
      if (!xs || xs->empty()) continue;
      c = xs->back();
    }
    // A scale of C values on the last axis of a tensor whose last axis has
    // another size would have broadcast differently: check what we can.
    if (const std::optional<Shape> xs = fixed_shape(e.node(x)); xs && (xs->empty() || xs->back() != c)) continue;

    // The replaced node's operands are noted so they can be deleted afterwards if unread.
    const OptId old0 = e.op(last)->inputs[0], old1 = e.op(last)->inputs[1];
    OptId scale_id = gamma_id;
    if (!scale_id) {
      // LayerNormalization needs a scale, so a missing gamma becomes c ones.
      RunResult<Tensor> ones = Tensor::from_vector<float>({c}, std::vector<float>(static_cast<std::size_t>(c), 1.0f));
      if (!ones) continue;
      scale_id = e.add_constant(e.name(last), ".scale", std::move(*ones));
    }
    ops::LayerNormalizationParams p;
    // Axis -1 matches the probed means.
    p.axis = -1;
    p.epsilon = *eps;
    e.set_operator(last, std::make_shared<ops::LayerNormalization>(p));
    e.set_input(last, 0, x);
    e.set_input(last, 1, scale_id);
    // An absent beta leaves slot 2 empty.
    e.set_input(last, 2, beta_id);
    for (NodeId n : pattern) e.remove_op(n);
    for (NodeId v : values) e.remove_value(v);
    e.remove_if_dead(old0);
    e.remove_if_dead(old1);
    ++st.layernorms_found;
    changed = true;
  }
  return changed;
}

// ---- constant scale into Conv ----

// Conv -> Mul by a constant per channel (or scalar): the scale goes into
// the weights and the bias. Often a learnt affine step after a convolution.
bool fold_conv_scales(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId mul_id : e.topo_order()) {
    const OperatorNode* m = e.op(mul_id);
    const std::optional<Binary> mb = binary(m);
    if (!mb || !is<ops::Mul>(m)) continue;
    for (int side = 0; side < 2; ++side) {
      const OptId x = side ? mb->b : mb->a;
      const Tensor* k = e.constant(side ? mb->a : mb->b);
      NodeId conv_id = 0;
      const OperatorNode* conv = e.producer_node(x, &conv_id);
      if (!k || !conv || conv->outputs.size() != 1 || !e.internal(x, conv_id) || conv->inputs.size() < 2) continue;
      const auto* conv_op = dynamic_cast<const ops::Conv*>(conv->op.get());
      // Only a plain Conv without an activation qualifies, so the scale applies to a linear
      // output.
      if (!conv_op || conv_op->params().activation.kind != kernels::ActivationKind::None) continue;
      const Tensor* w = e.constant(conv->inputs[1]);
      if (!w || w->dtype() != DataType::Float || w->rank() < 3 || w->dim(0) <= 0) continue;
      const std::int64_t c = w->dim(0);
      // The constant must be a scalar or lie on the channel axis, such as [1,C,1,1] for rank-4
      // weights.
      const std::optional<std::vector<float>> scale = bias_values(*k, c, w->rank(), true);
      if (!scale) continue;
      const NodeId old_b = conv->inputs.size() > 2 ? conv->inputs[2].value_or(0) : 0;
      const Tensor* b = old_b ? float_vector(e, old_b, c) : nullptr;
      if (old_b && !b) continue;
      Tensor nw = w->clone();
      float* pw = nw.mutable_data<float>();
      const std::int64_t per = w->numel() / c;
      for (std::int64_t o = 0; o < c; ++o)
        for (std::int64_t i = 0; i < per; ++i) pw[o * per + i] *= (*scale)[static_cast<std::size_t>(o)];
      std::optional<Tensor> nb;
      if (b) {
        std::vector<float> bv = b->to_vector<float>();
        // (W x + b) * s equals (s W) x + s b, so the bias scales too: s [2,0.5] and b [1,4] give
        // [2,2]. An absent bias stays absent.
        for (std::size_t o = 0; o < bv.size(); ++o) bv[o] *= (*scale)[o];
        RunResult<Tensor> t = Tensor::from_vector<float>({c}, bv);
        if (!t) continue;
        nb = std::move(*t);
      }
      const OptId old_w = conv->inputs[1];
      const NodeId y = *m->outputs[0];
      const NodeId mid = *x;
      const std::optional<std::string> base = e.name(conv_id);
      const NodeId wid = e.add_constant(base, ".scaled_weight", std::move(nw));
      const NodeId bid = nb ? e.add_constant(base, ".scaled_bias", std::move(*nb)) : 0;
      e.remove_op(mul_id);
      e.set_input(conv_id, 1, wid);
      if (bid) e.set_input(conv_id, 2, bid);
      e.set_output(conv_id, 0, y);
      e.remove_value(mid);
      e.remove_if_dead(old_w);
      if (old_b) e.remove_if_dead(old_b);
      ++st.scales_folded;
      changed = true;
      break;
    }
  }
  return changed;
}

// ---- scalar affine after a fused activation ----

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
    for (int side = 0; side < 2; ++side) {
      const OptId x = side ? ob->b : ob->a;
      const OptId k = side ? ob->a : ob->b;
      NodeId conv_id = 0;
      const OperatorNode* conv = e.producer_node(x, &conv_id);
      if (!conv || conv->outputs.size() != 1 || !e.internal(x, conv_id) || conv->inputs.size() < 2) continue;
      const std::optional<HostInfo> info = host_of(conv->op.get());
      if (!info || (info->host != Host::Conv && info->host != Host::QuantizedConv) ||
          info->activation.kind == kernels::ActivationKind::None)
        continue;
      // The output has the rank of the weights; a scalar of no higher rank
      // cannot widen it.
      const Tensor* w = e.constant(conv->inputs[1]);
      if (!w) continue;
      const std::optional<float> v = safe_scalar(e, k, w->rank());
      // Only finite scalars are folded into the write-out.
      if (!v || !std::isfinite(*v)) continue;
      kernels::Activation act = info->activation;
      if (is_mul) {
        // This composes onto the current affine: y * scale + shift, then times v, gives scale * v
        // and shift * v, while an Add only moves the shift. A Mul by 2 and, on a later visit, an
        // Add of 3 turn scale 1 and shift 0 into scale 2 and shift 3.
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
      changed = true;
      break;
    }
  }
  return changed;
}

// ---- dynamically quantised 1x1 convolution ----

// Whether a ConvInteger is 1x1, stride 1, unpadded, one group (dilations
// change nothing on a 1x1 kernel).
bool is_plain_pointwise(const ops::ConvIntegerParams& p) {
  const auto ones = [](const std::vector<std::size_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::size_t d) { return d == 1; });
  };
  // Empty stride and kernel lists pass the all-of checks.
  if (p.groups != 1 || !ones(p.strides) || !ones(p.kernel_shape)) return false;
  // With a 1x1 kernel and stride 1 the automatic pads are zero too.
  return std::all_of(p.padding.pads.begin(), p.padding.pads.end(), [](std::size_t d) { return d == 0; });
}

// An int8 constant of zeros: one value or `m`.
bool zero_int8(const Tensor* t, std::int64_t m) {
  if (!t || t->dtype() != DataType::Int8) return false;
  // Accepts a scalar, a [1], or exactly m values; all of them must be zero.
  if (!(t->numel() == 1 && t->rank() <= 1) && !(t->rank() == 1 && t->dim(0) == m)) return false;
  const std::vector<std::int8_t> v = t->to_vector<std::int8_t>();
  return std::all_of(v.begin(), v.end(), [](std::int8_t z) { return z == 0; });
}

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
    for (int side = 0; side < 2; ++side) {
      const OptId yf = side ? mb->b : mb->a;
      const OptId sv = side ? mb->a : mb->b;
      NodeId cast_id = 0, smul_id = 0, ci_id = 0, dql_id = 0;
      const OperatorNode* cast = producer_as<ops::Cast>(e, yf, mul_id, &cast_id);
      const OperatorNode* smul = producer_as<ops::Mul>(e, sv, mul_id, &smul_id);
      if (!cast || !smul || cast->inputs.size() != 1 || cast->outputs.size() != 1) continue;
      const auto* cast_op = dynamic_cast<const ops::Cast*>(cast->op.get());
      // Only a numeric cast to float qualifies; a boolean cast does not.
      if (cast_op->params().to != DataType::Float || cast_op->params().boolean) continue;
      const OperatorNode* ci = producer_as<ops::ConvInteger>(e, cast->inputs[0], cast_id, &ci_id);
      // The ConvInteger needs the input zero point in slot 2 for the chain to match.
      if (!ci || ci->outputs.size() != 1 || ci->inputs.size() < 3) continue;
      if (!is_plain_pointwise(dynamic_cast<const ops::ConvInteger*>(ci->op.get())->params())) continue;
      const OperatorNode* dql = producer_as<ops::DynamicQuantizeLinear>(e, ci->inputs[0], ci_id, &dql_id);
      if (!dql || dql->inputs.size() != 1 || !dql->inputs[0] || dql->outputs.size() != 3) continue;
      const OptId xq = dql->outputs[0], xs = dql->outputs[1], xzp = dql->outputs[2];
      // Each output read once, by its place in the chain.
      if (!e.internal(xs, dql_id) || !e.internal(xzp, dql_id) || ci->inputs[0] != xq || ci->inputs[2] != xzp ||
          e.sole_reader(*xzp) != ci_id || e.sole_reader(*xs) != smul_id)
        continue;
      // ws is the Mul operand that is not xs; xs times itself is refused.
      const OptId ws_id = smul->inputs[0] == xs ? smul->inputs[1] : smul->inputs[1] == xs ? smul->inputs[0] : OptId();
      if (!ws_id || smul->inputs[0] == smul->inputs[1]) continue;
      const Tensor* w = e.constant(ci->inputs[1]);
      // kMaxInChannels caps dimension 1, the input channels.
      if (!w || w->dtype() != DataType::Int8 || w->rank() < 3 || w->rank() > 4 || w->dim(0) <= 0 || w->dim(1) <= 0 ||
          static_cast<std::uint64_t>(w->dim(1)) > kernels::Int8Pointwise::kMaxInChannels)
        continue;
      bool unit = true;
      for (std::size_t i = 2; i < w->rank(); ++i) unit &= w->dim(i) == 1;
      if (!unit) continue;
      const std::int64_t channels = w->dim(0);
      const OptId wzp = ci->inputs.size() > 3 ? ci->inputs[3] : std::nullopt;
      if (wzp && !zero_int8(e.constant(wzp), channels)) continue;
      const Tensor* ws = e.constant(ws_id);
      // The weight scales must be one value or M values on the channel axis of an output whose
      // rank matches the weights.
      const std::optional<std::vector<float>> scales = ws ? bias_values(*ws, channels, w->rank(), true) : std::nullopt;
      if (!scales) continue;
      RunResult<Tensor> st_scales = Tensor::from_vector<float>({channels}, *scales);
      if (!st_scales) continue;
      // Adding nodes may move them: read what we need first.
      const OptId x = dql->inputs[0], wq = ci->inputs[1];
      const NodeId yi = *cast->inputs[0];
      const NodeId yf_v = *yf, s_v = *sv;
      const NodeId wsid = e.add_constant(e.name(*ws_id), ".channels", std::move(*st_scales));
      // The final Mul becomes the QuantizedConv and keeps its output; setting slot 2 appends a
      // third input.
      e.set_operator(mul_id, std::make_shared<ops::QuantizedConv>());
      e.set_input(mul_id, 0, x);
      e.set_input(mul_id, 1, wq);
      e.set_input(mul_id, 2, wsid);
      // DynamicQuantizeLinear goes first so its outputs lose their producer; removing the
      // ConvInteger and the scale Mul then finds those outputs unread and deletes them.
      e.remove_op(dql_id);
      e.remove_op(ci_id);
      e.remove_op(cast_id);
      e.remove_op(smul_id);
      e.remove_value(yi);
      e.remove_value(yf_v);
      e.remove_value(s_v);
      ++st.quantized_convs_fused;
      changed = true;
      break;
    }
  }
  return changed;
}

}  // namespace

support::Result<Graph, OptimizeError> optimize(Graph graph, std::uint8_t mode, const CaptureScope* scope,
                                               OptimizeStats* stats) {
  (void)scope;
  // Mode 2 returns the graph untouched, without packing; modes 0 and 1 both take the path below.
  if (mode == 2) return graph;
  if (mode > 2)
    return support::err(OptimizeError(OptimizeError::Kind::UnknownMode,
                                      "unknown optimisation mode " + std::to_string(mode)));
  OptimizeStats local;
  // Counts accumulate into the caller's stats when given.
  OptimizeStats& st = stats ? *stats : local;
  Editor e(graph);
  // The order decides which fusion wins: batch norms and scales fold into plain convolutions
  // before biases and activations fuse, quantized convs form before their bias and activation
  // fuse, and post affines need the activation already fused. Each pass takes a fresh topological
  // order.
  for (int round = 0; round < kMaxRounds; ++round) {
    bool changed = false;
    changed |= fold_constants(e, st);
    changed |= remove_noops(e, st);
    changed |= fold_batchnorms(e, st);
    changed |= fold_conv_scales(e, st);
    changed |= find_hardswish(e, st);
    changed |= find_layernorms(e, st);
    changed |= fuse_quantized_convs(e, st);
    changed |= fuse_biases(e, st);
    changed |= fuse_activations(e, st);
    changed |= fuse_post_affines(e, st);
    if (!changed) break;
  }
  // Packing runs once, after all rewrites, on the final operators and weights.
  st.packed += pack_weights(graph);
  return graph;
}

std::size_t pack_weights(Graph& graph) {
  // Graph inputs are not passed as constants, since a run may replace them.
  std::unordered_set<NodeId> inputs(graph.input_ids().begin(), graph.input_ids().end());
  struct Job {
    NodeId id;
    std::vector<const Tensor*> constants;
    std::shared_ptr<const Operator> packed;
  };
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < graph.node_count(); ++i) {
    const NodeId id = static_cast<NodeId>(i + 1);
    const OperatorNode* o = graph.node_mut(id)->as_operator();
    if (!o || !o->op) continue;
    std::vector<const Tensor*> constants;
    bool any = false;
    // One entry per input slot, null where the input is not a constant tensor, so prepack sees
    // each slot in its place.
    for (const OptId& in : o->inputs) {
      const Node* n = in ? graph.get_node(*in) : nullptr;
      const ConstantNode* c = n && !inputs.count(*in) ? n->as_constant() : nullptr;
      const Tensor* t = c ? c->value.as_tensor() : nullptr;
      constants.push_back(t);
      any |= t != nullptr;
    }
    // Operators with no constant input are not offered for packing.
    if (any) jobs.push_back({id, std::move(constants), nullptr});
  }
  // Packing is most of a model's load time; the operators pack independently.
  pool::parallel_for(0, jobs.size(), 1, [&](std::size_t b, std::size_t e) {
    // Each job writes only its own packed field; the new operators are swapped into the graph
    // afterwards, on one thread.
    for (std::size_t j = b; j < e; ++j)
      jobs[j].packed = graph.node_mut(jobs[j].id)->as_operator()->op->prepack(jobs[j].constants);
  });
  std::size_t replaced = 0;
  for (Job& job : jobs) {
    // A null result means the operator keeps its current form.
    if (!job.packed) continue;
    graph.node_mut(job.id)->as_operator()->op = std::move(job.packed);
    ++replaced;
  }
  return replaced;
}

}  // namespace mdlx
