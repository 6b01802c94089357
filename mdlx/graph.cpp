/*
 * Runs a dataflow graph whose nodes live in one vector addressed by 1-based NodeId. For each pair
 * of requested outputs and sorted given input ids, PlanBuilder works out which values exist before
 * any operator runs, who produces each value, a dependency order found by depth-first search, and
 * each value's last use, and turns these into steps. plan_for caches those plans in a lock-free
 * list. run() fills the value slots with given inputs and with captures fetched by name from the
 * enclosing scope, then executes the steps in order. Operators may move an input out at its last
 * use, and slots are freed after their last step. Every editing method drops the cached plans
 * first, so a plan is never used with a node layout it was not built for.
 */
#include "mdlx/graph.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace mdlx {

namespace {

// Both sit above any node index, because indices are below n_. kNone means an absent slot or no
// producer, and kConflict means more than one producer.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kConflict = kNone - 1;
// Plans kept per graph; further input/output sets are planned on every run.
constexpr std::size_t kMaxCachedPlans = 16;

// Index 4 of a node named "x" gives: node 5 ("x").
std::string node_label(const Graph& g, std::uint32_t index) {
  std::string s = "node " + std::to_string(std::uint64_t{index} + 1);
  const Node* n = g.get_node(index + 1);
  if (n && n->name) s += " (\"" + *n->name + "\")";
  return s;
}

// Collects the names of capture nodes in body and in every subgraph nested inside it. Recursion
// stops past depth 64, and captures below that depth are not collected.
void add_capture_names(const Graph& body, std::unordered_set<std::string>& names, int depth) {
  if (depth > 64) return;
  for (NodeId id : body.capture_ids()) {
    const Node* n = body.get_node(id);
    if (n && n->name) names.insert(*n->name);
  }
  for (std::size_t i = 1; i <= body.node_count(); ++i) {
    const OperatorNode* op = body.get_node(static_cast<NodeId>(i))->as_operator();
    if (!op || !op->op) continue;
    for (const Graph* sub : op->op->subgraphs())
      if (sub) add_capture_names(*sub, names, depth + 1);
  }
}

}  // namespace

void collect_capture_names(const Graph& body, std::unordered_set<std::string>& names) {
  add_capture_names(body, names, 0);
}

// ---- the plan ----

struct Graph::Plan {
  // slot is kNone for an omitted optional input. A constant is read from its node. take lets the
  // operator move the value out of its slot.
  struct Input {
    std::uint32_t slot = kNone;  // node index; kNone: absent
    bool constant = false;
    bool take = false;
  };
  struct Step {
    std::uint32_t node = 0;  // operator node index
    std::vector<Input> inputs;
    std::vector<std::uint32_t> outputs;  // per output entry: slot to store into, or kNone
    // Value slots reset after this step runs.
    std::vector<std::uint32_t> free_after;
  };

  // The key.
  std::vector<NodeId> outputs;
  // Sorted, so one set of given ids passed in any order matches one cached plan.
  std::vector<NodeId> given;  // sorted

  std::vector<Step> steps;
  // A given value that no step or output reads is dropped instead of stored.
  std::vector<std::uint8_t> store_given;                        // per node: keep this given value
  // The name is empty for an unnamed capture node, and run() then reports it as missing.
  std::vector<std::pair<std::uint32_t, std::string>> captures;  // slots filled by name
  // Values the bodies of planned operators may capture, by name.
  std::unordered_map<std::string, std::uint32_t> scope_names;
  // Sizes the single entries buffer that run() reuses for every step.
  std::size_t max_inputs = 0;
};

// A node is immutable once published. length counts the nodes from this one to the end of the list
// and bounds the cache.
struct Graph::PlanList {
  std::unique_ptr<const Plan> plan;
  const PlanList* next = nullptr;
  std::size_t length = 1;
};

// Builds one plan in steps: which values are there before any operator
// runs, who produces each value, the operators the outputs need in the
// order they run, each value's last use, and finally the steps.
class Graph::PlanBuilder {
 public:
  PlanBuilder(const Graph& g, std::span<const NodeId> outputs, std::vector<NodeId> given)
      : g_(g), n_(g.nodes_.size()), outputs_(outputs), plan_(std::make_unique<Plan>()) {
    plan_->outputs.assign(outputs.begin(), outputs.end());
    plan_->given = std::move(given);
    plan_->store_given.assign(n_, 0);
  }

  // The order matters: ordering needs producers, last uses need the order, and steps need the last
  // uses.
  RunResult<std::unique_ptr<const Plan>> build() {
    SUPPORT_TRY_VOID(mark_available());
    find_producers();
    SUPPORT_TRY_VOID(order_operators());
    find_last_uses();
    write_steps();
    return std::unique_ptr<const Plan>(std::move(plan_));
  }

 private:
  using Deps = std::vector<std::uint32_t>;
  // A frame of the explicit depth-first search; next indexes the next dependency to visit.
  struct Frame {
    std::uint32_t op;
    std::size_t next;  // position in deps
    Deps deps;
  };
  // Last uses: kKeep for requested outputs, kept to the end; kNever for
  // values nothing reads.
  static constexpr std::uint32_t kKeep = kNone;
  static constexpr std::uint32_t kNever = kConflict;

  static support::Err<RunError> bad_id(const char* what, NodeId id) {
    return support::err(
        RunError::invalid_graph(std::string(what) + " id " + std::to_string(id) + " names no node"));
  }
  // Removed nodes count as missing.
  const Node* live(NodeId id) const {
    const Node* node = g_.get_node(id);
    return node && !node->is_removed() ? node : nullptr;
  }

  // Values available before any operator runs: given inputs (1) and
  // captures (2).
  RunResult<void> mark_available() {
    // Codes: 0 not available, 1 given, 2 capture. A given value keeps code 1 even when it is also
    // a capture.
    available_.assign(n_, 0);
    const std::vector<NodeId>& given = plan_->given;
    for (std::size_t i = 0; i < given.size(); ++i) {
      const NodeId id = given[i];
      const Node* node = live(id);
      if (!node) return bad_id("input", id);
      if (!node->as_value())
        return support::err(RunError::invalid_graph("input id " + std::to_string(id) +
                                                    " is not a value node: " + node_label(g_, id - 1)));
      // given is sorted, so a duplicate id always sits next to its twin.
      if (i > 0 && given[i - 1] == id)
        return support::err(RunError::invalid_graph("input id " + std::to_string(id) + " is given twice"));
      available_[id - 1] = 1;
    }
    for (NodeId id : g_.capture_ids_) {
      const Node* node = live(id);
      if (!node) return bad_id("capture", id);
      if (!node->as_value())
        return support::err(RunError::invalid_graph("capture id " + std::to_string(id) +
                                                    " is not a value node: " + node_label(g_, id - 1)));
      if (!available_[id - 1]) available_[id - 1] = 2;
    }
    return support::ok;
  }

  // Producer of each value node.
  void find_producers() {
    // When an operator lists the same output twice, p == i keeps it as producer. A second operator
    // writing that value turns the entry into kConflict. Example: op 3 writes v7 twice, then op 5
    // writes v7, so the entry becomes kConflict.
    producer_.assign(n_, kNone);
    for (std::uint32_t i = 0; i < n_; ++i) {
      const OperatorNode* op = g_.nodes_[i].as_operator();
      if (!op) continue;
      for (const std::optional<NodeId>& out : op->outputs) {
        if (!out || *out == 0 || *out > n_) continue;  // reported if the operator is planned
        std::uint32_t& p = producer_[*out - 1];
        p = (p == kNone || p == i) ? i : kConflict;
      }
    }
  }

  // Names of value and constant nodes, for the captures of bodies.
  const std::unordered_map<std::string_view, std::uint32_t>& name_index() {
    // Built once, on first need. emplace keeps the lowest index for a repeated name. The
    // string_view keys point into node names, which build() does not change.
    if (by_name_.empty()) {
      for (std::uint32_t i = 0; i < n_; ++i) {
        const Node& node = g_.nodes_[i];
        if (node.name && (node.as_value() || node.as_constant())) by_name_.emplace(*node.name, i);
      }
    }
    return by_name_;
  }

  // Which operator must run for value `v`; kNone when it is available.
  RunResult<std::uint32_t> source_of(std::uint32_t v, std::uint32_t consumer) const {
    const Node& node = g_.nodes_[v];
    // Constants and available values need no operator; this is checked before the removed and
    // operator checks.
    if (node.as_constant() || available_[v]) return kNone;
    if (node.is_removed())
      return support::err(RunError::invalid_graph(node_label(g_, v) + " was removed but is still used"));
    if (node.as_operator())
      return support::err(RunError::invalid_graph(
          node_label(g_, v) + " is an operator, not a value" +
          (consumer == kNone ? std::string() : ", but " + node_label(g_, consumer) + " reads it")));
    const std::uint32_t p = producer_[v];
    if (p == kConflict)
      return support::err(
          RunError::invalid_graph("value " + node_label(g_, v) + " is the output of more than one operator"));
    if (p == kNone)
      return support::err(RunError::missing_input(
          "value " + node_label(g_, v) +
          " has no value: it is not an input given to this run and no operator computes it"));
    return p;
  }

  // Puts operator `op` on the search stack with its inputs, and the values
  // its bodies capture by name, as dependencies.
  RunResult<void> push_op(std::uint32_t op) {
    const OperatorNode& o = *g_.nodes_[op].as_operator();
    if (!o.op) return support::err(RunError::invalid_graph(node_label(g_, op) + " has no operator"));
    Frame f{op, 0, {}};
    for (const std::optional<NodeId>& in : o.inputs) {
      if (!in) continue;
      if (*in == 0 || *in > n_)
        return support::err(RunError::invalid_graph("input id " + std::to_string(*in) + " of " +
                                                    node_label(g_, op) + " names no node"));
      f.deps.push_back(*in - 1);
    }
    for (const std::optional<NodeId>& out : o.outputs) {
      if (!out) continue;
      if (*out == 0 || *out > n_ || !g_.nodes_[*out - 1].as_value())
        return support::err(RunError::invalid_graph("output id " + std::to_string(*out) + " of " +
                                                    node_label(g_, op) + " does not name a value node"));
    }
    // Captured names that resolve here become extra dependencies, and they enter scope_names so
    // that RunScope can find them at run time.
    std::unordered_set<std::string> names;
    for (const Graph* sub : o.op->subgraphs())
      if (sub) collect_capture_names(*sub, names);
    if (!names.empty()) {
      const auto& index = name_index();
      Deps& extra = implicit_[op];
      for (const std::string& name : names) {
        auto it = index.find(name);
        // Names not found here belong to a scope further out.
        if (it == index.end()) continue;
        extra.push_back(it->second);
        plan_->scope_names.emplace(name, it->second);
        f.deps.push_back(it->second);
      }
    }
    // Marking the operator as on the stack lets a dependency that reaches it again be reported as
    // a cycle.
    state_[op] = 1;
    stack_.push_back(std::move(f));
    return support::ok;
  }

  // Depth-first search from the outputs, iterative so that long chains
  // cannot exhaust the stack. state: 0 new, 1 on the stack, 2 done.
  RunResult<void> order_operators() {
    // The search is post-order, so producers come before consumers. Example: output v3 comes from
    // B, which reads v2 from A. B is pushed, then A is pushed while B visits v2, and A finishes
    // first, giving the order A, B. Each operator is pushed at most once.
    state_.assign(n_, 0);
    for (NodeId id : outputs_) {
      if (!live(id)) return bad_id("output", id);
      const std::uint32_t src = SUPPORT_TRY(source_of(id - 1, kNone));
      if (src == kNone || state_[src] == 2) continue;
      SUPPORT_TRY_VOID(push_op(src));
      while (!stack_.empty()) {
        // Re-fetched on every iteration, because push_op may reallocate stack_.
        Frame& top = stack_.back();
        if (top.next == top.deps.size()) {
          state_[top.op] = 2;
          order_.push_back(top.op);
          stack_.pop_back();
          continue;
        }
        const std::uint32_t dep = top.deps[top.next++];
        const std::uint32_t p = SUPPORT_TRY(source_of(dep, top.op));
        if (p == kNone || state_[p] == 2) continue;
        // A dependency on an operator still on the stack is a back edge.
        if (state_[p] == 1)
          return support::err(RunError::invalid_graph("the graph has a cycle through " + node_label(g_, p)));
        SUPPORT_TRY_VOID(push_op(p));
      }
    }
    return support::ok;
  }

  // Values that bodies may capture stay alive through the step that needs
  // them; requested outputs are kept to the end.
  void find_last_uses() {
    // Holds, per value index, the position in order_ of the last step that reads it.
    last_use_.assign(n_, kNever);
    for (std::uint32_t k = 0; k < order_.size(); ++k) {
      const OperatorNode& o = *g_.nodes_[order_[k]].as_operator();
      // Input ids are already in range, because every operator in order_ passed push_op.
      for (const std::optional<NodeId>& in : o.inputs)
        if (in) last_use_[*in - 1] = k;
      if (auto it = implicit_.find(order_[k]); it != implicit_.end())
        for (std::uint32_t v : it->second) last_use_[v] = k;
      // An output that nothing reads gets its own step as last use, so it is freed right after
      // being stored.
      for (const std::optional<NodeId>& out : o.outputs)
        if (out && producer_[*out - 1] == order_[k] && !available_[*out - 1] && last_use_[*out - 1] == kNever)
          last_use_[*out - 1] = k;
    }
    // Requested outputs override any step, so they survive the run.
    for (NodeId id : outputs_) last_use_[id - 1] = kKeep;
  }

  // An input may be taken only if it is not a constant, this is its last use, and the step reads
  // it exactly once among its inputs and captures. Example: Add(x, x) at x's last use counts 2
  // uses, so neither entry takes x and neither can move the slot out from under the other.
  Plan::Step step_of(std::uint32_t k) const {
    const std::uint32_t opi = order_[k];
    const OperatorNode& o = *g_.nodes_[opi].as_operator();
    Plan::Step step;
    step.node = opi;
    const auto imp = implicit_.find(opi);
    for (const std::optional<NodeId>& in : o.inputs) {
      Plan::Input pin;
      if (in) {
        const std::uint32_t v = *in - 1;
        pin.slot = v;
        pin.constant = g_.nodes_[v].as_constant() != nullptr;
        std::size_t uses = 0;
        for (const std::optional<NodeId>& other : o.inputs) uses += (other && *other == *in);
        if (imp != implicit_.end()) uses += std::count(imp->second.begin(), imp->second.end(), v);
        pin.take = !pin.constant && last_use_[v] == k && uses == 1;
      }
      step.inputs.push_back(pin);
    }
    for (const std::optional<NodeId>& out : o.outputs) {
      // An output is stored only by its unique producer and only when it was not given or
      // captured, so a given value wins over a computed one.
      const bool store = out && producer_[*out - 1] == opi && !available_[*out - 1];
      step.outputs.push_back(store ? *out - 1 : kNone);
    }
    return step;
  }

  void write_steps() {
    plan_->steps.reserve(order_.size());
    for (std::uint32_t k = 0; k < order_.size(); ++k) {
      Plan::Step step = step_of(k);
      plan_->max_inputs = std::max(plan_->max_inputs, step.inputs.size());
      plan_->steps.push_back(std::move(step));
    }
    // Free every value after its last step (taken ones are already gone).
    for (std::uint32_t v = 0; v < n_; ++v) {
      const std::uint32_t k = last_use_[v];
      // Constants have no slot to free, and kept or unread values have no last step.
      if (k == kKeep || k == kNever || g_.nodes_[v].as_constant()) continue;
      plan_->steps[k].free_after.push_back(v);
    }
    // Unread given values are not stored, and captures nobody needs are not resolved. A requested
    // output that was given has last use kKeep, so it is stored.
    for (std::uint32_t v = 0; v < n_; ++v) {
      if (!available_[v]) continue;
      const bool needed = last_use_[v] != kNever;
      if (available_[v] == 1) {
        plan_->store_given[v] = needed;
      } else if (needed) {
        plan_->captures.emplace_back(v, g_.nodes_[v].name.value_or(std::string()));
      }
    }
  }

  const Graph& g_;
  const std::size_t n_;
  std::span<const NodeId> outputs_;
  std::unique_ptr<Plan> plan_;
  std::vector<std::uint8_t> available_;
  std::vector<std::uint32_t> producer_;
  std::unordered_map<std::string_view, std::uint32_t> by_name_;
  // Extra dependencies of operators with bodies: values captured by name.
  std::unordered_map<std::uint32_t, Deps> implicit_;
  std::vector<std::uint8_t> state_;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> last_use_;
};

RunResult<std::unique_ptr<const Graph::Plan>> Graph::make_plan(std::span<const NodeId> outputs,
                                                               std::vector<NodeId> given) const {
  return PlanBuilder(*this, outputs, std::move(given)).build();
}

// Looks up the list without locking, matching the given ids and the outputs in order. On a miss it
// builds a plan and publishes it at the head with a CAS. When the list already holds
// kMaxCachedPlans entries, the new plan is not published. Ownership then goes to scratch, which
// the caller keeps alive for the run, so the returned pointer stays valid. Example: with 16 cached
// plans the new entry's length is 17, the loop is skipped, and the plan goes to scratch.
RunResult<const Graph::Plan*> Graph::plan_for(std::span<const NodeId> outputs, std::vector<NodeId> given,
                                              std::unique_ptr<const Plan>& scratch) const {
  const PlanList* head = plans_.load(std::memory_order_acquire);
  for (const PlanList* p = head; p; p = p->next) {
    if (p->plan->given == given &&
        std::equal(outputs.begin(), outputs.end(), p->plan->outputs.begin(), p->plan->outputs.end()))
      return p->plan.get();
  }
  std::unique_ptr<const Plan> plan = SUPPORT_TRY(make_plan(outputs, std::move(given)));
  const Plan* result = plan.get();
  auto* entry = new PlanList{std::move(plan), head, head ? head->length + 1 : 1};
  while (entry->length <= kMaxCachedPlans) {
    // On failure head is reloaded, and a weak CAS may also fail spuriously, so next and length are
    // recomputed and the CAS is tried again.
    if (plans_.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_acquire))
      return result;
    // Another run published first; ours joins in front of its list. A
    // duplicate key only costs a little memory.
    entry->next = head;
    entry->length = head ? head->length + 1 : 1;
  }
  scratch = std::move(entry->plan);
  delete entry;
  return result;
}

// ---- running ----

// This run's live values, by name, for the bodies of its operators.
class Graph::RunScope final : public CaptureResolver {
 public:
  RunScope(const Graph& g, const Plan& plan, const std::vector<std::optional<Value>>& slots,
           const CaptureResolver* parent)
      : g_(g), plan_(plan), slots_(slots), parent_(parent) {}

  // Names known to this plan resolve to the constant's value or to a filled slot. An unknown name,
  // or a known one whose slot is empty, falls through to the enclosing scope.
  const Value* find(std::string_view name) const override {
    if (!plan_.scope_names.empty()) {
      // Builds a std::string key, because the map is keyed by std::string.
      auto it = plan_.scope_names.find(std::string(name));
      if (it != plan_.scope_names.end()) {
        const Node& node = g_.nodes_[it->second];
        if (const ConstantNode* c = node.as_constant()) return &c->value;
        if (slots_[it->second]) return &*slots_[it->second];
      }
    }
    return parent_ ? parent_->find(name) : nullptr;
  }

 private:
  const Graph& g_;
  const Plan& plan_;
  const std::vector<std::optional<Value>>& slots_;
  const CaptureResolver* parent_;
};

RunResult<std::vector<Value>> Graph::run(std::vector<std::pair<NodeId, Value>> inputs,
                                         std::span<const NodeId> outputs, const RunOptions* options,
                                         const CaptureResolver* captures) const {
  std::vector<NodeId> given;
  given.reserve(inputs.size());
  for (const auto& in : inputs) given.push_back(in.first);
  // Sorted so that it compares equal to plan.given.
  std::sort(given.begin(), given.end());
  std::unique_ptr<const Plan> scratch;
  const Plan& plan = *SUPPORT_TRY(plan_for(outputs, std::move(given), scratch));

  std::vector<std::optional<Value>> slots(nodes_.size());
  // Ids were checked while building the plan. Values not stored are destroyed by clear().
  for (auto& [id, value] : inputs)
    if (plan.store_given[id - 1]) slots[id - 1].emplace(std::move(value));
  inputs.clear();
  for (const auto& [slot, name] : plan.captures) {
    const Value* v = captures && !name.empty() ? captures->find(name) : nullptr;
    if (!v)
      return support::err(RunError::missing_input("captured value " + node_label(*this, slot) +
                                                  " is not available in the enclosing graph"));
    // Copies the value, because the enclosing scope keeps its own.
    slots[slot].emplace(*v);
  }

  // Holds slots by reference, so bodies see values as they stand when each step runs.
  RunScope scope(*this, plan, slots, captures);
  TimingReport* timing = options ? options->timing : nullptr;
  std::vector<OpInputs::Entry> entries(plan.max_inputs);
  for (const Plan::Step& step : plan.steps) {
    const Node& node = nodes_[step.node];
    const OperatorNode& o = *node.as_operator();
    for (std::size_t i = 0; i < step.inputs.size(); ++i) {
      const Plan::Input& in = step.inputs[i];
      OpInputs::Entry& e = entries[i];
      // Clears an owner left over from an earlier step in the reused buffer.
      e = OpInputs::Entry{};
      if (in.slot == kNone) continue;
      if (in.constant) {
        e.value = &nodes_[in.slot].as_constant()->value;
      } else {
        std::optional<Value>& s = slots[in.slot];
        if (!s)
          return support::err(
              RunError::invalid_graph("value " + node_label(*this, in.slot) + " was not computed")
                  .at_operator(o.op->name(), node.name));
        e.value = &*s;
        // Setting owner lets the operator move the value out, because this is its last use.
        if (in.take) e.owner = &s;
      }
    }
    OpInputs op_inputs(std::span<OpInputs::Entry>(entries.data(), step.inputs.size()));
    const OpContext ctx(options, o.outputs, &scope);
    // The clock is read only when timing is requested.
    const auto start = timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    RunResult<OpOutputs> result = o.op->run(op_inputs, ctx);
    if (timing) timing->add(o.op->name(), std::chrono::steady_clock::now() - start);
    // Prefixes the operator kind and node name. An error that already names an operator from a
    // nested run becomes the cause.
    if (!result) return support::err(std::move(result).error().at_operator(o.op->name(), node.name));
    OpOutputs& produced = *result;
    // wanted is one past the last present output, so trailing absent outputs may be left out.
    // Example: outputs {v, none, w, none} give 3.
    std::size_t wanted = 0;
    for (std::size_t i = 0; i < o.outputs.size(); ++i)
      if (o.outputs[i]) wanted = i + 1;
    if (produced.size() < wanted)
      return support::err(RunError::invalid_graph("returned " + std::to_string(produced.size()) +
                                                  " outputs but the node expects " + std::to_string(wanted))
                              .at_operator(o.op->name(), node.name));
    for (std::size_t i = 0; i < step.outputs.size(); ++i)
      if (step.outputs[i] != kNone) slots[step.outputs[i]].emplace(std::move(produced[i]));
    // Any slot the operator took is already empty, and reset leaves it so.
    for (std::uint32_t v : step.free_after) slots[v].reset();
  }

  std::vector<Value> out;
  out.reserve(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Ids were checked live while building the plan. Constants are copied from their nodes.
    const std::uint32_t v = outputs[i] - 1;
    if (const ConstantNode* c = nodes_[v].as_constant()) {
      out.push_back(c->value);
      continue;
    }
    // An output requested twice is copied each time except the last, which moves. Example: for [a,
    // a], the first occurrence copies and the second moves.
    const bool again = std::find(outputs.begin() + i + 1, outputs.end(), outputs[i]) != outputs.end();
    if (again) {
      out.push_back(*slots[v]);
    } else {
      out.push_back(std::move(*slots[v]));
    }
  }
  return out;
}

RunResult<std::vector<Value>> Graph::run(std::vector<std::pair<NodeId, Value>> inputs,
                                         const RunOptions* options, const CaptureResolver* captures) const {
  return run(std::move(inputs), output_ids_, options, captures);
}

// ---- building and editing ----

Graph::Graph() = default;
Graph::Graph(std::size_t reserve) { nodes_.reserve(reserve); }
// Deletes the cached plans.
Graph::~Graph() { drop_plans(); }

// The plan list is handed over by atomic exchange, leaving other with none.
Graph::Graph(Graph&& other) noexcept
    : nodes_(std::move(other.nodes_)),
      input_ids_(std::move(other.input_ids_)),
      output_ids_(std::move(other.output_ids_)),
      capture_ids_(std::move(other.capture_ids_)),
      plans_(other.plans_.exchange(nullptr)) {}

Graph& Graph::operator=(Graph&& other) noexcept {
  if (this != &other) {
    drop_plans();
    nodes_ = std::move(other.nodes_);
    input_ids_ = std::move(other.input_ids_);
    output_ids_ = std::move(other.output_ids_);
    capture_ids_ = std::move(other.capture_ids_);
    plans_.store(other.plans_.exchange(nullptr));
  }
  return *this;
}

// exchange detaches the whole list before its nodes, each owning its plan, are deleted.
void Graph::drop_plans() {
  const PlanList* p = plans_.exchange(nullptr);
  while (p) {
    const PlanList* next = p->next;
    delete p;
    p = next;
  }
}

// Plans are dropped because they are sized to the old node count. The new id is the new size,
// which makes it 1-based.
NodeId Graph::add_constant(std::optional<std::string> name, Tensor tensor) {
  drop_plans();
  nodes_.push_back(Node{std::move(name), ConstantNode(std::move(tensor))});
  return static_cast<NodeId>(nodes_.size());
}

NodeId Graph::add_value(std::optional<std::string> name, std::optional<std::vector<Dim>> shape,
                        std::optional<DataType> dtype) {
  drop_plans();
  nodes_.push_back(Node{std::move(name), ValueNode{std::move(shape), dtype}});
  return static_cast<NodeId>(nodes_.size());
}

NodeId Graph::add_operator(std::optional<std::string> name, std::shared_ptr<const Operator> op,
                           std::vector<std::optional<NodeId>> inputs,
                           std::vector<std::optional<NodeId>> outputs) {
  drop_plans();
  nodes_.push_back(Node{std::move(name), OperatorNode{std::move(op), std::move(inputs), std::move(outputs)}});
  return static_cast<NodeId>(nodes_.size());
}

void Graph::set_input_ids(std::vector<NodeId> ids) {
  drop_plans();
  input_ids_ = std::move(ids);
}
void Graph::set_output_ids(std::vector<NodeId> ids) {
  drop_plans();
  output_ids_ = std::move(ids);
}
void Graph::set_capture_ids(std::vector<NodeId> ids) {
  drop_plans();
  capture_ids_ = std::move(ids);
}

// Ids are 1-based; 0 and ids past the end give null.
const Node* Graph::get_node(NodeId id) const {
  if (id == 0 || id > nodes_.size()) return nullptr;
  return &nodes_[id - 1];
}

// Drops the plans because the caller may change the node.
Node* Graph::node_mut(NodeId id) {
  drop_plans();
  if (id == 0 || id > nodes_.size()) return nullptr;
  return &nodes_[id - 1];
}

// Returns the lowest-id live node with that name.
std::optional<NodeId> Graph::find_node(std::string_view name) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (!nodes_[i].is_removed() && nodes_[i].name && *nodes_[i].name == name)
      return static_cast<NodeId>(i + 1);
  return std::nullopt;
}

// Marks the node as removed in place so that the other ids stay valid. Returns false for a missing
// node or one already removed.
bool Graph::remove_node(NodeId id) {
  Node* node = node_mut(id);
  if (!node || node->is_removed()) return false;
  node->kind = RemovedNode{};
  return true;
}

}  // namespace mdlx
