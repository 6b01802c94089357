// Operator: the interface every network operator implements.
//
// An operator is an immutable object built once from its parameters (the
// ONNX attributes) and shared by the graph node(s) that use it. run() is
// const and must be safe to call from several threads at once: keep no
// mutable state. It receives the node's inputs (OpInputs) and a context
// (OpContext) and returns the node's outputs in order, or a RunError; the
// executor adds the operator kind and node name to the error, so messages
// need only say what is wrong ("axis 4 is out of range for rank 3").
//
// Ownership: an input whose value is not used after this node can be
// taken (OpInputs::take); an element-wise operator may then write its
// result into that tensor's buffer when can_write_in_place() holds.
// Inputs that are constants or still needed are handed out as shared
// copies, which are never writable in place.
//
// Hooks beyond run(): max_inputs() for the model reader's check,
// subgraphs() for If/Loop (the planner keeps the values their bodies
// capture alive), prepack() for the weight-packing pass.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "mdlx/errors.h"
#include "mdlx/run_options.h"
#include "mdlx/tensor.h"
#include "mdlx/value.h"

namespace mdlx {

class Graph;
using NodeId = std::uint32_t;

using OpOutputs = std::vector<Value>;

// Values visible to a body graph from the graphs around it, by node name.
// Implementations must be safe to call from the thread running the body.
class CaptureResolver {
 public:
  virtual ~CaptureResolver() = default;
  // The live value of the enclosing graphs' node named `name`, or nullptr.
  virtual const Value* find(std::string_view name) const = 0;
};

// The inputs of one operator call: one entry per entry of the node's input
// list, absent optional inputs included.
class OpInputs {
 public:
  struct Entry {
    const Value* value = nullptr;           // nullptr: absent
    std::optional<Value>* owner = nullptr;  // set: this call may take the value
  };
  explicit OpInputs(std::span<Entry> entries) : entries_(entries) {}

  // Number of entries, absent ones included.
  std::size_t size() const { return entries_.size(); }
  // Whether input i is present (false beyond size()).
  bool has(std::size_t i) const { return i < entries_.size() && entries_[i].value; }
  // Input i, or nullptr when absent or beyond size().
  const Value* value(std::size_t i) const { return has(i) ? entries_[i].value : nullptr; }

  // Input i as a tensor: error "input i is missing" / "input i must be a
  // tensor, got ...".
  RunResult<const Tensor*> tensor(std::size_t i) const;
  // The same, but nullptr (no error) when input i is absent.
  RunResult<const Tensor*> optional_tensor(std::size_t i) const;

  // Whether take(i) moves rather than copies: this is the value's last use
  // in the run and it is not given twice to this call.
  bool can_take(std::size_t i) const { return has(i) && entries_[i].owner; }
  // Input i by value (moved when can_take(i), else a shared copy). After a
  // move, has(i) is false. Precondition: has(i).
  Value take(std::size_t i);
  // take(i) as a tensor, with the errors of tensor(i).
  RunResult<Tensor> take_tensor(std::size_t i);

 private:
  std::span<Entry> entries_;
};

// What an operator call may know of the run around it.
class OpContext {
 public:
  OpContext(const RunOptions* options, std::span<const std::optional<NodeId>> outputs,
            const CaptureResolver* scope)
      : options_(options), outputs_(outputs), scope_(scope) {}

  const RunOptions* options() const { return options_; }
  // Length of the node's output list; the operator must return at least
  // up to the last present entry.
  std::size_t num_outputs() const { return outputs_.size(); }
  // Whether output i is wired to a node (absent optional outputs may be
  // skipped by returning any placeholder value, e.g. Tensor()).
  bool output_wanted(std::size_t i) const { return i < outputs_.size() && outputs_[i]; }
  // Values of this run and of the runs around it, by name, for bodies.
  const CaptureResolver* scope() const { return scope_; }

  // Runs a body graph with this run's options, its captures resolved
  // through scope(). See Graph::run.
  RunResult<std::vector<Value>> run_body(const Graph& body, std::vector<std::pair<NodeId, Value>> inputs,
                                         std::span<const NodeId> outputs) const;

 private:
  const RunOptions* options_;
  std::span<const std::optional<NodeId>> outputs_;
  const CaptureResolver* scope_;
};

class Operator {
 public:
  virtual ~Operator() = default;

  // The ONNX operator type ("Conv"); the timing key and the error prefix.
  virtual std::string_view name() const = 0;
  // The greatest number of inputs the operator takes, when it has one.
  virtual std::optional<std::size_t> max_inputs() const { return std::nullopt; }

  virtual RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const = 0;

  // Body graphs this operator runs (If, Loop); their capture ids name
  // values of the enclosing graph that must stay alive until this node.
  virtual std::vector<const Graph*> subgraphs() const { return {}; }

  // Weight packing: given the node's inputs that are constants (nullptr for
  // the others, one entry per input), an equivalent operator specialised
  // to them, or nullptr to keep this one. The specialised operator is still
  // called with all inputs.
  virtual std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const {
    (void)constants;
    return nullptr;
  }
};

}  // namespace mdlx
