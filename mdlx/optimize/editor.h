// The index the optimiser's passes work on: who produces and who reads
// each node of a graph, which nodes must stay (graph inputs, outputs,
// captures, and values a body graph captures by name), kept up to date by
// the edits made through it.
//
// Internal to mdlx/optimize. An Editor holds a reference to its graph; the
// graph is edited only through the Editor while it lives. Ids of kept nodes
// stay valid, removed nodes become tombstones, added nodes get fresh ids.
// Anything the index cannot vouch for (a value with two producers, ids
// naming no node) reads as "no producer", so passes leave it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mdlx/graph.h"

namespace mdlx::optimizer {

using OptId = std::optional<NodeId>;

// A read of a node: operator `op` takes it as input `slot`.
struct Use {
  NodeId op;
  std::size_t slot;
};

class Editor {
 public:
  explicit Editor(Graph& g) : g_(g) { rebuild(); }

  Graph& graph() { return g_; }

  // Reads the whole graph again.
  void rebuild();

  bool valid(NodeId id) const { return id != 0 && id <= g_.node_count(); }
  const Node* node(OptId id) const { return id && valid(*id) ? g_.get_node(*id) : nullptr; }
  const OperatorNode* op(NodeId id) const {
    const Node* n = node(id);
    return n ? n->as_operator() : nullptr;
  }
  const std::optional<std::string>& name(NodeId id) const { return g_.get_node(id)->name; }

  // A constant a run cannot replace.
  const Tensor* constant(OptId id) const {
    const Node* n = node(id);
    if (!n || graph_input_[*id - 1]) return nullptr;
    const ConstantNode* c = n->as_constant();
    return c ? c->value.as_tensor() : nullptr;
  }
  // A float constant of one element.
  std::optional<float> scalar(OptId id) const {
    const Tensor* t = constant(id);
    if (!t || t->dtype() != DataType::Float || t->numel() != 1) return std::nullopt;
    return t->contiguous().values<float>()[0];
  }

  const std::vector<Use>& uses(NodeId id) const { return uses_[id - 1]; }
  // The operator that writes value `v`, or 0 when none or several do.
  NodeId producer(OptId v) const {
    if (!node(v) || !node(v)->as_value()) return 0;
    const NodeId p = producer_[*v - 1];
    return p == kConflict ? 0 : p;
  }
  bool pinned(NodeId id) const { return pinned_[id - 1] != 0; }

  // A value written by operator `from` and read only `reads` times (all by
  // the pattern being fused), so it may disappear with the fusion.
  bool internal(OptId v, NodeId from, std::size_t reads = 1) const {
    return node(v) && node(v)->as_value() && !pinned(*v) && producer(v) == from && uses(*v).size() == reads;
  }
  // The one operator reading value `v` (0 unless exactly one use).
  NodeId sole_reader(NodeId v) const { return uses(v).size() == 1 ? uses(v)[0].op : 0; }

  // The operator computing `v` when it is a value no run can supply.
  const OperatorNode* producer_node(OptId v, NodeId* id = nullptr) const {
    const NodeId p = producer(v);
    if (id) *id = p;
    return p ? op(p) : nullptr;
  }

  // ---- edits (graph and index together) ----

  void set_input(NodeId op_id, std::size_t slot, OptId id) {
    OperatorNode& o = *g_.node_mut(op_id)->as_operator();
    if (o.inputs.size() <= slot) o.inputs.resize(slot + 1);
    if (o.inputs[slot]) drop_use(*o.inputs[slot], op_id, slot);
    o.inputs[slot] = id;
    if (id && valid(*id)) uses_[*id - 1].push_back({op_id, slot});
  }

  void set_output(NodeId op_id, std::size_t slot, NodeId id) {
    OperatorNode& o = *g_.node_mut(op_id)->as_operator();
    if (o.outputs[slot] && valid(*o.outputs[slot])) producer_[*o.outputs[slot] - 1] = 0;
    o.outputs[slot] = id;
    producer_[id - 1] = op_id;
  }

  void set_operator(NodeId op_id, std::shared_ptr<const Operator> op) {
    g_.node_mut(op_id)->as_operator()->op = std::move(op);
  }

  // Removes an operator, then the constants and values it read that no one
  // needs any more.
  void remove_op(NodeId op_id);

  // Removes value `v` unless it must stay or is still read.
  void remove_value(NodeId v) {
    if (!pinned(v) && uses(v).empty()) g_.remove_node(v);
  }

  // Removes a constant, or a value no operator writes, once nothing
  // reads it and it need not stay.
  void remove_if_dead(OptId id) {
    const Node* n = node(id);
    if (!n || pinned(*id) || !uses(*id).empty()) return;
    if (n->as_constant() || (n->as_value() && producer_[*id - 1] == 0)) g_.remove_node(*id);
  }

  // Turns value node `v` into a constant holding `t`, keeping id and name.
  void make_constant(NodeId v, Tensor t) {
    g_.node_mut(v)->kind = ConstantNode(std::move(t));
    producer_[v - 1] = 0;
  }

  // A new constant named base + suffix (unnamed when base is).
  NodeId add_constant(const std::optional<std::string>& base, std::string_view suffix, Tensor t);

  // Operator ids in an order where every producer comes before its readers.
  // Operators on a cycle are left out.
  std::vector<NodeId> topo_order() const;

 private:
  void drop_use(NodeId id, NodeId op_id, std::size_t slot);

  static constexpr NodeId kConflict = std::numeric_limits<NodeId>::max();

  Graph& g_;
  std::vector<std::vector<Use>> uses_;
  std::vector<NodeId> producer_;
  std::vector<std::uint8_t> pinned_;       // graph input/output/capture, or captured by a body
  std::vector<std::uint8_t> graph_input_;  // a run may replace it
};

}  // namespace mdlx::optimizer
