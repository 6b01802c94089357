/*
 * Keeps the Editor's per-node index (readers, single producing operator, pinned and graph-input
 * flags) in vectors indexed by id - 1. rebuild fills every vector from the whole graph, and the
 * edits here update only the entries a single change touches. topo_order reads only that index, so
 * it is right only while every edit goes through the Editor.
 */
#include "mdlx/optimize/editor.h"

#include <unordered_set>

namespace mdlx::optimizer {

void Editor::rebuild() {
  const std::size_t n = g_.node_count();
  // assign clears stale entries as well as resizing, so calling rebuild again after edits starts
  // from an empty index.
  uses_.assign(n, {});
  producer_.assign(n, 0);
  pinned_.assign(n, 0);
  graph_input_.assign(n, 0);
  // Ids that name no node are skipped rather than pinned, so an out-of-range id never indexes past
  // the vectors.
  for (auto* list : {&g_.input_ids(), &g_.output_ids(), &g_.capture_ids()})
    for (NodeId id : *list)
      if (valid(id)) pinned_[id - 1] = 1;
  for (NodeId id : g_.input_ids())
    if (valid(id)) graph_input_[id - 1] = 1;

  // A name read by any body graph pins every node of this graph with that name, whichever operator
  // owns the body.
  std::unordered_set<std::string> captured;
  for (const Node& node : g_.nodes()) {
    const OperatorNode* o = node.as_operator();
    if (!o || !o->op) continue;
    for (const Graph* sub : o->op->subgraphs())
      if (sub) collect_capture_names(*sub, captured);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Node& node = g_.nodes()[i];
    if (node.name && captured.count(*node.name)) pinned_[i] = 1;
    const OperatorNode* o = node.as_operator();
    if (!o) continue;
    // Ids are 1-based: slot i of the node list is id i + 1.
    const NodeId self = static_cast<NodeId>(i + 1);
    for (std::size_t s = 0; s < o->inputs.size(); ++s)
      if (o->inputs[s] && valid(*o->inputs[s])) uses_[*o->inputs[s] - 1].push_back({self, s});
    for (const OptId& out : o->outputs) {
      if (!out || !valid(*out)) continue;
      NodeId& p = producer_[*out - 1];
      // The first writer claims the value. A second, different writer turns it into kConflict,
      // which producer() reports as 0. For example, operators 4 and 7 both writing value 2 leave
      // producer_[1] at kConflict.
      p = (p == 0 || p == self) ? self : kConflict;
    }
  }
}

void Editor::remove_op(NodeId op_id) {
  // The operator is moved out first because its inputs and outputs are still needed after
  // remove_node.
  OperatorNode o = std::move(*g_.node_mut(op_id)->as_operator());
  for (std::size_t s = 0; s < o.inputs.size(); ++s)
    if (o.inputs[s]) drop_use(*o.inputs[s], op_id, s);
  for (const OptId& out : o.outputs)
    if (out && valid(*out) && producer_[*out - 1] == op_id) producer_[*out - 1] = 0;
  g_.remove_node(op_id);
  // Runs after the node is gone, so inputs whose last read was this operator can go;
  // remove_if_dead keeps pinned, still-read or produced nodes.
  for (const OptId& in : o.inputs) remove_if_dead(in);
}

NodeId Editor::add_constant(const std::optional<std::string>& base, std::string_view suffix, Tensor t) {
  std::optional<std::string> name;
  if (base) name = *base + std::string(suffix);
  const NodeId id = g_.add_constant(std::move(name), std::move(t));
  // Each index vector grows by one so the new id has its slot.
  uses_.emplace_back();
  producer_.push_back(0);
  pinned_.push_back(0);
  graph_input_.push_back(0);
  return id;
}

std::vector<NodeId> Editor::topo_order() const {
  const std::size_t n = g_.node_count();
  std::vector<std::uint32_t> pending(n, 0);
  std::vector<NodeId> ready;
  for (std::size_t i = 0; i < n; ++i) {
    const OperatorNode* o = g_.nodes()[i].as_operator();
    if (!o) continue;
    // Only inputs with a known producer count. Constants, graph inputs and conflicted values add
    // nothing, and an input read twice counts twice, matching its two Use entries.
    std::uint32_t deps = 0;
    for (const OptId& in : o->inputs)
      if (in && producer(in) != 0) ++deps;
    pending[i] = deps;
    if (deps == 0) ready.push_back(static_cast<NodeId>(i + 1));
  }
  std::vector<NodeId> order;
  // Pops from the back, so this is a depth-first Kahn order. Operators on a cycle never reach zero
  // pending and are left out.
  while (!ready.empty()) {
    const NodeId id = ready.back();
    ready.pop_back();
    order.push_back(id);
    for (const OptId& out : op(id)->outputs) {
      // Only outputs this operator is the recorded producer of release their readers.
      if (!out || producer(out) != id) continue;
      for (const Use& u : uses(*out))
        if (--pending[u.op - 1] == 0) ready.push_back(u.op);
    }
  }
  // Readers listed in the order of their ids where the data allows it
  // makes the result stable; the exact order does not matter.
  return order;
}

void Editor::drop_use(NodeId id, NodeId op_id, std::size_t slot) {
  if (!valid(id)) return;
  std::vector<Use>& u = uses_[id - 1];
  // Only the first matching (op, slot) entry is erased.
  for (std::size_t i = 0; i < u.size(); ++i)
    if (u[i].op == op_id && u[i].slot == slot) {
      u.erase(u.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

}  // namespace mdlx::optimizer
