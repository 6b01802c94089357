// Tiny networks for engine tests, built directly through the runtime's
// graph API: one input value node with a declared shape, one operator whose
// behaviour the test supplies, one output.
//
//   auto probe = std::make_shared<lumo::test::Probe>();
//   auto runner = lumo::test::network({fixed(1), fixed(1), fixed(8), fixed(8)},
//                                     lumo::test::echo(0.5f), probe);
//
// The probe records what each run received (shape, values, whether a timing
// report was asked for); it is guarded by a mutex, so concurrent runs may
// share it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lumo/model_runner.h"
#include "mdlx/graph.h"
#include "mdlx/operator.h"

namespace lumo::test {

struct Probe {
  std::mutex mutex;
  std::vector<mdlx::Tensor> inputs;  // packed copies, one per run
  std::vector<bool> timing;          // whether the run had a timing report
};

// What the operator computes from its input tensor.
using NetworkFn = std::function<mdlx::RunResult<mdlx::Value>(const mdlx::Tensor&)>;

class FnOp final : public mdlx::Operator {
 public:
  FnOp(NetworkFn fn, std::shared_ptr<Probe> probe) : fn_(std::move(fn)), probe_(std::move(probe)) {}
  std::string_view name() const override { return "TestNet"; }
  mdlx::RunResult<mdlx::OpOutputs> run(mdlx::OpInputs& inputs, const mdlx::OpContext& ctx) const override {
    const mdlx::Tensor* x = SUPPORT_TRY(inputs.tensor(0));
    if (probe_) {
      std::lock_guard<std::mutex> lock(probe_->mutex);
      probe_->inputs.push_back(x->clone());
      probe_->timing.push_back(ctx.options() && ctx.options()->timing);
    }
    mdlx::Value out = SUPPORT_TRY(fn_(*x));
    return mdlx::OpOutputs{std::move(out)};
  }

 private:
  NetworkFn fn_;
  std::shared_ptr<Probe> probe_;
};

inline mdlx::Dim fixed(std::size_t n) { return mdlx::Dim::fixed(n); }
inline mdlx::Dim symbolic(const char* name) { return mdlx::Dim::symbolic(name); }

// A graph: input (declared `shape`, or none) -> FnOp -> output.
inline mdlx::Graph graph(std::optional<std::vector<mdlx::Dim>> shape, NetworkFn fn,
                         std::shared_ptr<Probe> probe = nullptr) {
  mdlx::Graph g;
  const mdlx::NodeId in = g.add_value("input", std::move(shape), mdlx::DataType::Float);
  const mdlx::NodeId out = g.add_value("output", std::nullopt, std::nullopt);
  g.add_operator("net", std::make_shared<FnOp>(std::move(fn), std::move(probe)), {in}, {out});
  g.set_input_ids({in});
  g.set_output_ids({out});
  return g;
}

inline std::unique_ptr<ModelRunner> network(std::optional<std::vector<mdlx::Dim>> shape, NetworkFn fn,
                                            std::shared_ptr<Probe> probe = nullptr) {
  return std::make_unique<GraphRunner>(graph(std::move(shape), std::move(fn), std::move(probe)));
}

// Returns its input plus `offset`, element by element (a packed copy).
inline NetworkFn echo(float offset) {
  return [offset](const mdlx::Tensor& x) -> mdlx::RunResult<mdlx::Value> {
    mdlx::Tensor y = x.clone();
    float* p = y.mutable_data<float>();
    for (std::int64_t i = 0; i < y.numel(); ++i) p[i] += offset;
    return mdlx::Value(std::move(y));
  };
}

// Always returns the same tensor, whatever the input.
inline NetworkFn constant(mdlx::Tensor t) {
  return [t](const mdlx::Tensor&) -> mdlx::RunResult<mdlx::Value> { return mdlx::Value(t); };
}

}  // namespace lumo::test
