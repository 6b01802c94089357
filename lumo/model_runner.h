// ModelRunner: the engine's narrow interface to one network, and
// ModelRunError, the error of one recognition batch.
//
// A runner reports the declared shape of the network's first input and runs
// the network on one f32 tensor, giving its single output as an owned f32
// tensor. run() is const and must be safe to call from several threads at
// once on the same runner without locking: recognition batches share one
// runner on the inference pool.
//
// GraphRunner is the implementation over the runtime: it holds a
// mdlx::Graph through a shared pointer to const, so whatever owns the graph
// (a loaded model record with its metadata and the model bytes its
// constants borrow) can be kept alive by aliasing that pointer. The runner
// shares the graph read-only and never edits it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mdlx/graph.h"
#include "mdlx/run_options.h"
#include "mdlx/tensor.h"
#include "support/error.h"

namespace lumo {

class ModelRunner {
 public:
  virtual ~ModelRunner() = default;

  // Every dimension, fixed or symbolic, of the first input's declared shape.
  // Fails with "model has no inputs" or "model does not specify expected
  // input shape".
  virtual support::Expected<std::vector<mdlx::Dim>> input_shape() const = 0;

  // Runs the network on `input` with `options` (nullptr: the runtime's
  // defaults). A run error or an output that is not an f32 tensor comes back
  // as the runtime's own error (find<mdlx::RunError>() on the chain).
  virtual support::Expected<mdlx::Tensor> run(const mdlx::Tensor& input,
                                              const mdlx::RunOptions* options) const = 0;
};

class GraphRunner final : public ModelRunner {
 public:
  // `graph` must not be null. Alias it to keep its owner alive, e.g.
  //   auto held = std::make_shared<const Model>(std::move(model));
  //   GraphRunner(std::shared_ptr<const mdlx::Graph>(held, &held->graph));
  explicit GraphRunner(std::shared_ptr<const mdlx::Graph> graph);
  // Takes the graph itself, for networks built in place (tests, tools).
  explicit GraphRunner(mdlx::Graph graph);

  support::Expected<std::vector<mdlx::Dim>> input_shape() const override;
  support::Expected<mdlx::Tensor> run(const mdlx::Tensor& input,
                                      const mdlx::RunOptions* options) const override;

  const mdlx::Graph& graph() const { return *graph_; }

 private:
  std::shared_ptr<const mdlx::Graph> graph_;
};

// The error of one recognition batch.
class ModelRunError final : public support::ErrorBase<ModelRunError> {
 public:
  enum class Kind { RunFailed, WrongOutput };

  // The run itself failed; holds the runner's error.
  static ModelRunError run_failed(support::ErrorChain error);
  // The output had the wrong rank or class count; holds the reason.
  static ModelRunError wrong_output(std::string text);

  Kind kind() const { return kind_; }
  // The held run error (RunFailed only, else nullptr).
  const support::ErrorChain* run_error() const { return run_error_.get(); }
  // The held text (WrongOutput only, else empty).
  const std::string& text() const { return text_; }

  // "model run failed: {}" or "model output had unexpected type or shape: {}".
  std::string message() const override;
  const support::ErrorValue* cause() const override;
  // "RunFailed(<held error>)" or "WrongOutput(\"<text>\")".
  std::string debug() const override;

 private:
  ModelRunError(Kind kind, std::shared_ptr<const support::ErrorChain> run_error, std::string text)
      : kind_(kind), run_error_(std::move(run_error)), text_(std::move(text)) {}

  Kind kind_;
  std::shared_ptr<const support::ErrorChain> run_error_;
  std::string text_;
};

}  // namespace lumo
