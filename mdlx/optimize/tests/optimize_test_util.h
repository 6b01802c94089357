// What the optimiser's tests share: a small graph builder, running a
// graph, and comparing a graph with its optimised copy.
#pragma once

#include "mdlx/optimize/optimize.h"

#include <gtest/gtest.h>

#include <functional>

#include "mdlx/ops/activations.h"
#include "mdlx/ops/add.h"
#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/batch_normalization.h"
#include "mdlx/ops/clip.h"
#include "mdlx/ops/constant_of_shape.h"
#include "mdlx/ops/conv.h"
#include "mdlx/ops/conv_transpose.h"
#include "mdlx/ops/flatten.h"
#include "mdlx/ops/gemm.h"
#include "mdlx/ops/identity.h"
#include "mdlx/ops/matmul.h"
#include "mdlx/ops/reduce.h"
#include "mdlx/ops/reshape.h"
#include "mdlx/ops/unary_math.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx::optimize_test {

using test::f32;
using test::i32;
using test::random_tensor;
using OptId = std::optional<NodeId>;

// Small graph builder: every operator gets fresh output values.
struct Builder {
  // The graph under construction; done() moves it out, so a Builder serves one graph.
  Graph g;
  // All inputs made so far, in creation order; input() rewrites the graph's input list from this
  // each time.
  std::vector<NodeId> inputs;

  // Adds a Float graph input. With a shape, each dimension becomes a fixed Dim; without one, the
  // value's dims are left unknown.
  NodeId input(const std::string& name, std::optional<Shape> shape = std::nullopt) {
    std::optional<std::vector<Dim>> dims;
    if (shape) {
      dims.emplace();
      for (std::int64_t d : *shape) dims->push_back(Dim::fixed(static_cast<std::size_t>(d)));
    }
    const NodeId id = g.add_value(name, std::move(dims), DataType::Float);
    inputs.push_back(id);
    g.set_input_ids(inputs);
    return id;
  }
  // A name is only needed when a body graph must capture the constant by it.
  NodeId c(Tensor t, std::optional<std::string> name = std::nullopt) {
    return g.add_constant(std::move(name), std::move(t));
  }
  // Adds operator o and one fresh output value with no shape or type, and returns that value as
  // the handle that later ops and outputs use. The operator node itself is unnamed.
  NodeId op(std::shared_ptr<const Operator> o, std::vector<OptId> in,
            std::optional<std::string> out_name = std::nullopt) {
    const NodeId out = g.add_value(std::move(out_name), std::nullopt, std::nullopt);
    g.add_operator(std::nullopt, std::move(o), std::move(in), {out});
    return out;
  }
  // Builds Op from args and forwards to op() without an output name, so outputs made this way are
  // unnamed.
  template <class Op, class... A>
  NodeId op(std::vector<OptId> in, A&&... args) {
    return op(std::make_shared<Op>(std::forward<A>(args)...), std::move(in));
  }
  // Sets the outputs and moves the graph out, leaving g moved-from.
  Graph done(std::vector<NodeId> outputs) {
    g.set_output_ids(std::move(outputs));
    return std::move(g);
  }
};

// The kinds of the live operators, in id order.
inline std::vector<std::string> live_ops(const Graph& g) {
  std::vector<std::string> names;
  for (const Node& n : g.nodes())
    if (const OperatorNode* o = n.as_operator()) names.emplace_back(o->op->name());
  return names;
}

// The activation of the first convolution or matrix product.
inline kernels::ActivationKind host_activation(const Graph& g) {
  // Returns at the first Conv, ConvTranspose, MatMul or Gemm in node order and ignores later ones;
  // None when there is none.
  for (const Node& n : g.nodes()) {
    const OperatorNode* o = n.as_operator();
    if (!o) continue;
    if (auto* c = dynamic_cast<const ops::Conv*>(o->op.get())) return c->params().activation.kind;
    if (auto* c = dynamic_cast<const ops::ConvTranspose*>(o->op.get())) return c->params().activation.kind;
    if (auto* m = dynamic_cast<const ops::MatMul*>(o->op.get())) return m->params().activation.kind;
    if (auto* m = dynamic_cast<const ops::Gemm*>(o->op.get())) return m->params().activation.kind;
  }
  return kernels::ActivationKind::None;
}

inline Graph optimized(Graph g, OptimizeStats* st = nullptr) {
  // Mode 0 with no capture scope; a failure is recorded as a non-fatal test failure carrying the
  // optimiser's message.
  auto r = optimize(std::move(g), 0, nullptr, st);
  EXPECT_TRUE(r) << r.error().message();
  return std::move(r).value();
}

inline std::vector<Tensor> run_graph(const Graph& g, const std::vector<Tensor>& in) {
  std::vector<std::pair<NodeId, Value>> given;
  // Tensors are matched to graph inputs by position in input_ids().
  for (std::size_t i = 0; i < in.size(); ++i) given.emplace_back(g.input_ids()[i], in[i]);
  auto r = g.run(std::move(given));
  EXPECT_TRUE(r) << r.error().message();
  std::vector<Tensor> out;
  // A failed run returns an empty vector, which shows up as a size mismatch in
  // expect_same_results.
  if (r)
    for (Value& v : *r) out.push_back(*v.as_tensor());
  return out;
}

// Builds the graph twice, optimises one copy, and checks both agree on
// `in`. Returns the optimised graph for further checks.
inline Graph expect_same_results(const std::function<Graph()>& make, const std::vector<Tensor>& in,
                                 double tol = 1e-4, OptimizeStats* st = nullptr) {
  // Two separate builds, because optimize consumes its graph; plain stays as the reference.
  const Graph plain = make();
  Graph opt = optimized(make(), st);
  const std::vector<Tensor> want = run_graph(plain, in);
  const std::vector<Tensor> got = run_graph(opt, in);
  EXPECT_EQ(want.size(), got.size());
  // The loop stops at the shorter list, so a size mismatch is reported once by the check above and
  // nothing is read past either end.
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i)
    EXPECT_TRUE(test::tensors_near(got[i], want[i], tol)) << "output " << i;
  return opt;
}

inline ops::ConvParams conv3x3() {
  // Padding of 1 on each side; the tests rely on their 3x3 kernels keeping height and width, as
  // the [4,9] and [1,8,24] reshapes show.
  ops::ConvParams p;
  p.padding.pads = {1, 1, 1, 1};
  return p;
}

// mean/var over the last axis written out, as exporters do.
inline NodeId layer_norm_by_hand(Builder& b, NodeId x, bool use_pow, std::optional<Tensor> gamma,
                                 std::optional<Tensor> beta, std::vector<std::int64_t> axes = {-1}) {
  // The same mean over `axes` is built once for x and once for the squared deviations.
  auto mean = [&](NodeId v) {
    return b.op<ops::Reduce>({v}, ops::ReduceKind::Mean, ops::ReduceParams{axes, true, false});
  };
  const NodeId d = b.op<ops::Sub>({x, mean(x)});
  // use_pow chooses between the two forms of the square, Pow(d, 2) or d * d.
  const NodeId sq = use_pow ? b.op<ops::Pow>({d, b.c(f32({}, {2}))}) : b.op<ops::Mul>({d, d});
  // Computes sqrt(mean(d^2) + 1e-5), with the epsilon a [1] constant added after the mean.
  const NodeId s = b.op<ops::Sqrt>({b.op<ops::Add>({mean(sq), b.c(f32({1}, {1e-5f}))})});
  NodeId y = b.op<ops::Div>({d, s});
  // gamma then beta, each optional, scale and shift the normalised value.
  if (gamma) y = b.op<ops::Mul>({y, b.c(*gamma)});
  if (beta) y = b.op<ops::Add>({y, b.c(*beta)});
  return y;
}

}  // namespace mdlx::optimize_test
