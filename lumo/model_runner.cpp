/*
 * Adapts a shared, read-only graph to the ModelRunner interface, and defines ModelRunError, which
 * wraps either a failed run's error chain or a text reason. GraphRunner feeds one tensor to the
 * graph's first input node, requires exactly one output and converts that output to an f32 tensor.
 * ModelRunError keeps its chain behind a shared pointer, so copies of the error share one chain.
 * Its message, cause and debug text each branch on the kind.
 */
#include "lumo/model_runner.h"

#include <utility>

#include "mdlx/errors.h"
#include "mdlx/value.h"

namespace lumo {

GraphRunner::GraphRunner(std::shared_ptr<const mdlx::Graph> graph) : graph_(std::move(graph)) {}

// Wraps the graph in a new shared pointer so that both constructors leave graph_ in the same form.
GraphRunner::GraphRunner(mdlx::Graph graph) : graph_(std::make_shared<const mdlx::Graph>(std::move(graph))) {}

support::Expected<std::vector<mdlx::Dim>> GraphRunner::input_shape() const {
  const std::vector<mdlx::NodeId>& inputs = graph_->input_ids();
  if (inputs.empty()) return support::err(support::ErrorChain::msg("model has no inputs"));
  // Only the first input is consulted. A missing node, or one that is not a value node, gives the
  // same shape error as an absent shape.
  const mdlx::Node* node = graph_->get_node(inputs.front());
  const mdlx::ValueNode* value = node ? node->as_value() : nullptr;
  if (value == nullptr || !value->shape)
    return support::err(support::ErrorChain::msg("model does not specify expected input shape"));
  return *value->shape;
}

support::Expected<mdlx::Tensor> GraphRunner::run(const mdlx::Tensor& input,
                                                 const mdlx::RunOptions* options) const {
  const std::vector<mdlx::NodeId>& inputs = graph_->input_ids();
  if (inputs.empty()) return support::err(support::ErrorChain::msg("model has no inputs"));
  // The graph gets a one-entry map from the first input's id to the tensor.
  auto outputs = graph_->run({{inputs.front(), mdlx::Value(input)}}, options);
  if (!outputs) return support::err(support::ErrorChain(std::move(outputs).error()));
  std::vector<mdlx::Value> values = std::move(outputs).value();
  // Any output count other than one, zero included, becomes an invalid-graph RunError, e.g.
  // "expected one model output, got 2".
  if (values.size() != 1)
    return support::err(support::ErrorChain(
        mdlx::RunError::invalid_graph("expected one model output, got " + std::to_string(values.size()))));
  auto tensor = std::move(values.front()).into_tensor(mdlx::DataType::Float);
  if (!tensor) return support::err(support::ErrorChain(std::move(tensor).error()));
  return std::move(tensor).value();
}

ModelRunError ModelRunError::run_failed(support::ErrorChain error) {
  return ModelRunError(Kind::RunFailed, std::make_shared<const support::ErrorChain>(std::move(error)), {});
}

ModelRunError ModelRunError::wrong_output(std::string text) {
  return ModelRunError(Kind::WrongOutput, nullptr, std::move(text));
}

std::string ModelRunError::message() const {
  // run_error_ is non-null exactly for RunFailed, because only run_failed passes a chain.
  if (kind_ == Kind::RunFailed) return "model run failed: " + run_error_->message();
  return "model output had unexpected type or shape: " + text_;
}

// Exposes the wrapped chain's root, so walking causes reaches the runtime's own error. WrongOutput
// has no cause.
const support::ErrorValue* ModelRunError::cause() const {
  return kind_ == Kind::RunFailed ? &run_error_->root() : nullptr;
}

std::string ModelRunError::debug() const {
  if (kind_ == Kind::RunFailed) return "RunFailed(" + run_error_->root().debug() + ")";
  std::string out = "WrongOutput(\"";
  // Escapes quotes and backslashes so the text stays inside its quotes: a"b becomes
  // WrongOutput("a\"b").
  for (char c : text_) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

}  // namespace lumo
