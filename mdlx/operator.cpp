/*
 * Implements the typed access and ownership transfer of OpInputs, plus OpContext::run_body.
 * tensor() tells an absent input apart from a non-tensor one. take() moves an owned value out and
 * clears its entry, so has(i) becomes false. run_body hands the body to Graph::run with this
 * context's options and capture scope.
 */
#include "mdlx/operator.h"

#include "mdlx/graph.h"

namespace mdlx {

RunResult<const Tensor*> OpInputs::tensor(std::size_t i) const {
  const Value* v = value(i);
  if (!v) return support::err(RunError::missing_input("input " + std::to_string(i) + " is missing"));
  if (const Tensor* t = v->as_tensor()) return t;
  return support::err(
      RunError::wrong_type("input " + std::to_string(i) + " must be a tensor, got " + v->describe()));
}

RunResult<const Tensor*> OpInputs::optional_tensor(std::size_t i) const {
  if (!has(i)) return static_cast<const Tensor*>(nullptr);
  return tensor(i);
}

Value OpInputs::take(std::size_t i) {
  Entry& e = entries_[i];
  // Without an owner the input is returned as a copy and stays present.
  if (!e.owner) return *e.value;
  Value v = std::move(**e.owner);
  e.owner->reset();
  e.owner = nullptr;
  e.value = nullptr;
  return v;
}

RunResult<Tensor> OpInputs::take_tensor(std::size_t i) {
  // Checking through tensor(i) first gives take_tensor the same errors and means take(i) only runs
  // on a present tensor.
  SUPPORT_TRY(tensor(i));
  return std::move(take(i)).into_tensor();
}

RunResult<std::vector<Value>> OpContext::run_body(const Graph& body,
                                                  std::vector<std::pair<NodeId, Value>> inputs,
                                                  std::span<const NodeId> outputs) const {
  return body.run(std::move(inputs), outputs, options_, scope_);
}

}  // namespace mdlx
