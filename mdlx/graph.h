// Graph: constant, value and operator nodes, and the executor that runs them.
//
// Nodes get ids 1, 2, 3, ... in the order they are added (NodeId 0 is never
// a node). A constant node holds a tensor; a value node is a placeholder
// for a value computed by an operator or given to a run, with an optional
// declared shape and element type; an operator node holds a shared
// Operator and lists of optional input and output node ids. Ids in those
// lists and in the input/output/capture lists are checked when a run is
// planned, not when they are set: an id that names no node, or the wrong
// kind of node, fails the run with a RunError.
//
// Editing (for the optimiser): node_mut() gives write access, remove_node()
// leaves a tombstone. Ids never change: kept nodes keep their ids, removed
// ids are dead (naming them in a run is an error), new nodes get fresh ids.
//
// Running: run() plans the operators needed for the requested outputs
// (topological order, each value's last use), caches the plan for that set
// of inputs and outputs, executes the operators in order on the calling
// thread, frees each value after its last use and lets operators take a
// value at its last use to reuse its buffer. A Graph that is not being
// edited may be run from several threads at once: runs share only the
// immutable nodes and a lock-free plan cache. Any non-const call drops the
// cached plans and must not overlap a run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "mdlx/data_type.h"
#include "mdlx/errors.h"
#include "mdlx/operator.h"
#include "mdlx/run_options.h"
#include "mdlx/tensor.h"
#include "mdlx/value.h"

namespace mdlx {

// One dimension of a declared value shape: a fixed size or a symbolic name.
class Dim {
 public:
  static Dim fixed(std::size_t size) { return Dim(size); }
  static Dim symbolic(std::string name) { return Dim(std::move(name)); }

  bool is_fixed() const { return v_.index() == 0; }
  // The fixed size (0 for a symbolic dimension).
  std::size_t size() const { return is_fixed() ? std::get<0>(v_) : 0; }
  // The symbolic name (empty for a fixed dimension).
  std::string_view symbol() const { return is_fixed() ? std::string_view() : std::get<1>(v_); }
  bool operator==(const Dim&) const = default;

 private:
  explicit Dim(std::size_t n) : v_(n) {}
  explicit Dim(std::string s) : v_(std::move(s)) {}
  std::variant<std::size_t, std::string> v_;
};

struct ConstantNode {
  explicit ConstantNode(Tensor t) : value(std::move(t)) {}
  Value value;  // a tensor for every constant the loaders make
  const Tensor& tensor() const { return *value.as_tensor(); }
};

struct ValueNode {
  std::optional<std::vector<Dim>> shape;
  std::optional<DataType> dtype;
};

struct OperatorNode {
  std::shared_ptr<const Operator> op;
  std::vector<std::optional<NodeId>> inputs;
  std::vector<std::optional<NodeId>> outputs;
};

// What remove_node leaves behind.
struct RemovedNode {};

struct Node {
  std::optional<std::string> name;
  std::variant<ConstantNode, ValueNode, OperatorNode, RemovedNode> kind;

  const ConstantNode* as_constant() const { return std::get_if<ConstantNode>(&kind); }
  const ValueNode* as_value() const { return std::get_if<ValueNode>(&kind); }
  const OperatorNode* as_operator() const { return std::get_if<OperatorNode>(&kind); }
  ConstantNode* as_constant() { return std::get_if<ConstantNode>(&kind); }
  ValueNode* as_value() { return std::get_if<ValueNode>(&kind); }
  OperatorNode* as_operator() { return std::get_if<OperatorNode>(&kind); }
  bool is_removed() const { return std::holds_alternative<RemovedNode>(kind); }
};

// The graphs around a body graph under construction or optimisation: the
// enclosing graph and its own scope, a chain up to the top-level graph.
struct CaptureScope {
  const Graph* graph = nullptr;
  const CaptureScope* parent = nullptr;
};

class Graph {
 public:
  Graph();
  // With room for `reserve` nodes.
  explicit Graph(std::size_t reserve);
  Graph(Graph&& other) noexcept;
  Graph& operator=(Graph&& other) noexcept;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;
  ~Graph();

  NodeId add_constant(std::optional<std::string> name, Tensor tensor);
  NodeId add_value(std::optional<std::string> name, std::optional<std::vector<Dim>> shape,
                   std::optional<DataType> dtype);
  NodeId add_operator(std::optional<std::string> name, std::shared_ptr<const Operator> op,
                      std::vector<std::optional<NodeId>> inputs, std::vector<std::optional<NodeId>> outputs);

  void set_input_ids(std::vector<NodeId> ids);
  void set_output_ids(std::vector<NodeId> ids);
  // Value nodes of a body graph filled, by name, from the enclosing scope.
  void set_capture_ids(std::vector<NodeId> ids);
  const std::vector<NodeId>& input_ids() const { return input_ids_; }
  const std::vector<NodeId>& output_ids() const { return output_ids_; }
  const std::vector<NodeId>& capture_ids() const { return capture_ids_; }

  // Number of ids handed out (removed nodes included): ids are 1..node_count().
  std::size_t node_count() const { return nodes_.size(); }
  // All nodes in id order: nodes()[i] has id i + 1.
  std::span<const Node> nodes() const { return nodes_; }
  // The node with this id, or nullptr for 0 and ids beyond node_count().
  const Node* get_node(NodeId id) const;
  Node* node_mut(NodeId id);
  // The first live node with this name (a linear search).
  std::optional<NodeId> find_node(std::string_view name) const;
  // Makes the node a tombstone; false when the id names no live node.
  bool remove_node(NodeId id);

  // Runs the graph. `inputs` fill value nodes (ids must name value nodes,
  // each at most once); capture ids not given as inputs are filled through
  // `captures` by their names. Returns the values of `outputs` in order
  // (an id may be repeated; a constant or an input may be asked for).
  RunResult<std::vector<Value>> run(std::vector<std::pair<NodeId, Value>> inputs,
                                    std::span<const NodeId> outputs, const RunOptions* options = nullptr,
                                    const CaptureResolver* captures = nullptr) const;
  // run() with the graph's own output ids.
  RunResult<std::vector<Value>> run(std::vector<std::pair<NodeId, Value>> inputs,
                                    const RunOptions* options = nullptr,
                                    const CaptureResolver* captures = nullptr) const;

 private:
  struct Plan;
  struct PlanList;
  class PlanBuilder;
  class RunScope;
  void drop_plans();
  RunResult<std::unique_ptr<const Plan>> make_plan(std::span<const NodeId> outputs,
                                                   std::vector<NodeId> given) const;
  // The cached plan for this key, or a new one (cached while there is room;
  // else owned by `scratch`).
  RunResult<const Plan*> plan_for(std::span<const NodeId> outputs, std::vector<NodeId> given,
                                  std::unique_ptr<const Plan>& scratch) const;

  std::vector<Node> nodes_;
  std::vector<NodeId> input_ids_;
  std::vector<NodeId> output_ids_;
  std::vector<NodeId> capture_ids_;
  // Immutable cached plans, pushed with compare-and-swap, freed with the graph.
  mutable std::atomic<const PlanList*> plans_{nullptr};
};

// Adds to `names` the capture names of `body` and of the bodies inside
// it: the values of enclosing graphs the body reads by name. Bodies nested
// deeper than 64 levels are not followed.
void collect_capture_names(const Graph& body, std::unordered_set<std::string>& names);

}  // namespace mdlx
