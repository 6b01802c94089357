/*
 * Tests the graph optimiser by building small graphs with Builder and optimising one copy.
 * expect_same_results then requires the optimised copy to produce the same outputs as the
 * unoptimised one, within a tolerance. Each test then checks which operators remain live and what
 * OptimizeStats counted. The tests cover modes, constant folding, removal of no-op operators,
 * folding BatchNormalization and constant Mul into convolution weights, and fusing bias adds,
 * activations and scalar affine tails into Conv, ConvTranspose, MatMul and Gemm. They also cover
 * recognising HardSwish and LayerNormalization written out by hand, leaving values captured by
 * subgraph bodies intact, and prepacking weights.
 */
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

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::random_tensor;
using OptId = std::optional<NodeId>;

// Small graph builder: every operator gets fresh output values.
struct Builder {
  // The graph under construction. done() moves it out, so the Builder must not be used afterwards.
  Graph g;
  // Every input added so far, in order. It is reinstalled on the graph after each input, so the
  // graph's input ids always match this list.
  std::vector<NodeId> inputs;

  // Inputs are always Float. Without a shape the value has no declared dimensions, which several
  // cases use to test what the optimiser does at unknown rank.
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
  NodeId c(Tensor t, std::optional<std::string> name = std::nullopt) { return g.add_constant(std::move(name), std::move(t)); }
  // Each operator gets exactly one fresh output with no declared shape or type, so the optimiser
  // has to infer them.
  NodeId op(std::shared_ptr<const Operator> o, std::vector<OptId> in, std::optional<std::string> out_name = std::nullopt) {
    const NodeId out = g.add_value(std::move(out_name), std::nullopt, std::nullopt);
    g.add_operator(std::nullopt, std::move(o), std::move(in), {out});
    return out;
  }
  // Builds the operator from the trailing arguments, for example op<ops::Flatten>({x},
  // FlattenParams{1}).
  template <class Op, class... A>
  NodeId op(std::vector<OptId> in, A&&... args) {
    return op(std::make_shared<Op>(std::forward<A>(args)...), std::move(in));
  }
  Graph done(std::vector<NodeId> outputs) {
    g.set_output_ids(std::move(outputs));
    return std::move(g);
  }
};

// The kinds of the live operators, in id order.
std::vector<std::string> live_ops(const Graph& g) {
  std::vector<std::string> names;
  for (const Node& n : g.nodes())
    if (const OperatorNode* o = n.as_operator()) names.emplace_back(o->op->name());
  return names;
}

// The activation of the first convolution or matrix product.
kernels::ActivationKind host_activation(const Graph& g) {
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

Graph optimized(Graph g, OptimizeStats* st = nullptr) {
  // Mode 0, with no capture scope.
  auto r = optimize(std::move(g), 0, nullptr, st);
  EXPECT_TRUE(r) << r.error().message();
  return std::move(r).value();
}

std::vector<Tensor> run_graph(const Graph& g, const std::vector<Tensor>& in) {
  std::vector<std::pair<NodeId, Value>> given;
  // The i-th tensor goes to the i-th declared input, so `in` must follow the order of the
  // Builder's input() calls.
  for (std::size_t i = 0; i < in.size(); ++i) given.emplace_back(g.input_ids()[i], in[i]);
  auto r = g.run(std::move(given));
  EXPECT_TRUE(r) << r.error().message();
  std::vector<Tensor> out;
  // On a failed run the failure is recorded and an empty vector is returned, so callers see a size
  // mismatch rather than reading garbage.
  if (r)
    for (Value& v : *r) out.push_back(*v.as_tensor());
  return out;
}

// Builds the graph twice, optimises one copy, and checks both agree on
// `in`. Returns the optimised graph for further checks.
Graph expect_same_results(const std::function<Graph()>& make, const std::vector<Tensor>& in,
                          double tol = 1e-4, OptimizeStats* st = nullptr) {
  // The graph is built twice because optimize takes its graph by value and consumes it.
  const Graph plain = make();
  Graph opt = optimized(make(), st);
  const std::vector<Tensor> want = run_graph(plain, in);
  const std::vector<Tensor> got = run_graph(opt, in);
  EXPECT_EQ(want.size(), got.size());
  // Compares only up to the shorter length; a length mismatch is already reported by the line
  // above.
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i)
    EXPECT_TRUE(test::tensors_near(got[i], want[i], tol)) << "output " << i;
  return opt;
}

// Padding of 1 on every side. With a 3x3 kernel at stride 1 this keeps the height and width
// unchanged.
ops::ConvParams conv3x3() {
  ops::ConvParams p;
  p.padding.pads = {1, 1, 1, 1};
  return p;
}

TEST(OptimizeModes, TwoLeavesTheGraphAndUnknownModesFail) {
  auto make = [] {
    Builder b;
    const NodeId x = b.input("x");
    return b.done({b.op<ops::Relu>({b.op<ops::Identity>({x})})});
  };
  auto two = optimize(make(), 2);
  ASSERT_TRUE(two);
  // Mode 2 leaves the graph as built.
  EXPECT_EQ(live_ops(*two), (std::vector<std::string>{"Identity", "Relu"}));
  auto one = optimize(make(), 1);
  ASSERT_TRUE(one);
  // Mode 1 removes the Identity but keeps the Relu.
  EXPECT_EQ(live_ops(*one), (std::vector<std::string>{"Relu"}));
  auto three = optimize(make(), 3);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(), "unknown optimisation mode 3");
}

TEST(OptimizeFolding, ConstantSubgraphsBecomeConstantsButOutputsKeepTheirOperator) {
  Builder b;
  const NodeId x = b.input("x");
  // The sum [11, 22] times 2 folds to [22, 44]. That makes two folds (the Add and the first Mul);
  // the Neg is a graph output and stays an operator.
  const NodeId sum = b.op<ops::Add>({b.c(f32({2}, {1, 2})), b.c(f32({2}, {10, 20}))});
  const NodeId scaled = b.op<ops::Mul>({sum, b.c(f32({}, {2}))});
  const NodeId y = b.op<ops::Mul>({x, scaled});
  const NodeId const_out = b.op<ops::Neg>({b.c(f32({1}, {5}))});
  OptimizeStats st;
  Graph g = optimized(b.done({y, const_out}), &st);
  EXPECT_EQ(st.folded, 2u);
  EXPECT_EQ(live_ops(g), (std::vector<std::string>{"Mul", "Neg"}));
  // The folded value keeps its id and is now a constant.
  ASSERT_TRUE(g.get_node(scaled)->as_constant());
  EXPECT_TRUE(test::tensor_equals<float>(g.get_node(scaled)->as_constant()->tensor(), {2}, {22, 44}));
  EXPECT_TRUE(g.get_node(sum)->is_removed());
  // With x = [1, 1], y is [22, 44], and the kept Neg still yields -5.
  const std::vector<Tensor> out = run_graph(g, {f32({2}, {1, 1})});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(test::tensor_equals<float>(out[0], {2}, {22, 44}));
  EXPECT_TRUE(test::tensor_equals<float>(out[1], {1}, {-5}));
}

TEST(OptimizeFolding, HugeOrFailingFoldsStayOperators) {
  Builder b;
  const NodeId x = b.input("x");
  // 10^5 x 10^5 floats: far beyond the fold bound, never allocated.
  const NodeId big = b.op<ops::ConstantOfShape>({b.c(i32({2}, {100000, 100000}))});
  // Shapes [2] and [3] do not broadcast. The failed fold leaves the Add in place instead of
  // failing optimisation.
  const NodeId bad = b.op<ops::Add>({b.c(f32({2}, {1, 2})), b.c(f32({3}, {1, 2, 3}))});
  const NodeId y1 = b.op<ops::Add>({x, big});
  const NodeId y2 = b.op<ops::Add>({x, bad});
  Graph g = optimized(b.done({y1, y2}));
  EXPECT_EQ(live_ops(g), (std::vector<std::string>{"ConstantOfShape", "Add", "Add", "Add"}));
  // The failure is the run's to report.
  std::vector<std::pair<NodeId, Value>> in;
  in.emplace_back(x, f32({1}, {0}));
  // Only y2 is requested, and its error must name the broadcast failure.
  auto r = g.run(std::move(in), std::vector<NodeId>{y2});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("broadcast"), std::string::npos) << r.error().message();
}

TEST(OptimizeNoops, IdentityReshapeAndFlattenAreDroppedOnlyWhenTheyChangeNothing) {
  struct Case {
    const char* name;
    std::function<NodeId(Builder&, NodeId)> body;  // from input x [2, 6]
    std::vector<std::string> want;
  };
  // Each body starts from an input x of shape [2, 6]. An operator is dropped only when its output
  // equals its input in shape. Reshape to {3, 4} and Flatten at axis 0 ([1, 12]) change the shape
  // and stay. Reshape with a 0 entry also stays. An Identity that links an input straight to an
  // output is kept.
  const std::vector<Case> cases = {
      {"identity", [](Builder& b, NodeId x) { return b.op<ops::Relu>({b.op<ops::Identity>({x})}); }, {"Relu"}},
      {"identity into output", [](Builder& b, NodeId x) { return b.op<ops::Identity>({b.op<ops::Relu>({x})}); },
       {"Relu"}},
      {"identity of input to output", [](Builder& b, NodeId x) { return b.op<ops::Identity>({x}); }, {"Identity"}},
      {"reshape same", [](Builder& b, NodeId x) { return b.op<ops::Relu>({b.op<ops::Reshape>({x, b.c(i32({2}, {2, -1}))})}); },
       {"Relu"}},
      {"reshape other", [](Builder& b, NodeId x) { return b.op<ops::Relu>({b.op<ops::Reshape>({x, b.c(i32({2}, {3, 4}))})}); },
       {"Reshape", "Relu"}},
      {"reshape zero", [](Builder& b, NodeId x) { return b.op<ops::Relu>({b.op<ops::Reshape>({x, b.c(i32({2}, {0, 6}))})}); },
       {"Reshape", "Relu"}},
      {"flatten axis 1", [](Builder& b, NodeId x) { return b.op<ops::Relu>({b.op<ops::Flatten>({x}, ops::FlattenParams{1})}); },
       {"Relu"}},
      {"flatten axis 0", [](Builder& b, NodeId x) { return b.op<ops::Relu>({b.op<ops::Flatten>({x}, ops::FlattenParams{0})}); },
       {"Flatten", "Relu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&] {
      Builder b;
      const NodeId x = b.input("x", Shape{2, 6});
      return b.done({c.body(b, x)});
    };
    // Besides checking equal results, the optimised graph is compared by its list of live operator
    // kinds.
    Graph g = expect_same_results(make, {random_tensor({2, 6}, 1)});
    EXPECT_EQ(live_ops(g), c.want);
  }
}

TEST(OptimizeConvBatchNorm, FoldsIntoWeightsAndBias) {
  // Runs once without and once with a convolution bias, since the fold must create a bias or
  // adjust the existing one.
  for (bool with_bias : {false, true}) {
    SCOPED_TRACE(with_bias);
    auto make = [&] {
      Builder b;
      const NodeId x = b.input("x");
      std::vector<OptId> in = {x, b.c(random_tensor({4, 3, 3, 3}, 2))};
      if (with_bias) in.push_back(b.c(random_tensor({4}, 3)));
      const NodeId conv = b.op<ops::Conv>(in, conv3x3());
      // Inputs are scale, shift, mean and variance. The scale is drawn from [0.5, 2) and the
      // variance from [0.1, 1), keeping both positive; epsilon is 1e-3.
      const NodeId bn = b.op<ops::BatchNormalization>(
          {conv, b.c(random_tensor({4}, 4, 0.5f, 2.0f)), b.c(random_tensor({4}, 5)), b.c(random_tensor({4}, 6)),
           b.c(random_tensor({4}, 7, 0.1f, 1.0f))},
          ops::BatchNormalizationParams{1e-3f});
      return b.done({bn});
    };
    OptimizeStats st;
    Graph g = expect_same_results(make, {random_tensor({2, 3, 5, 6}, 8)}, 1e-4, &st);
    EXPECT_EQ(live_ops(g), (std::vector<std::string>{"Conv"}));
    EXPECT_EQ(st.batchnorms_folded, 1u);
  }
}

TEST(OptimizeConvBatchNorm, FoldsIntoConvTransposeOutputChannels) {
  // Weights [C][M/g][k...]: output channel g * M/g + column, so the scale
  // runs along the second axis, per group.
  for (std::size_t groups : {1u, 2u}) {
    SCOPED_TRACE(groups);
    auto make = [&] {
      Builder b;
      const NodeId x = b.input("x");
      ops::ConvTransposeParams p;
      p.groups = groups;
      p.strides = {2, 1};
      p.padding.pads = {0, 1, 0, 1};
      // The weights [4, 3, 2, 3] have 4 input channels and 3 outputs per group, so there are 3 *
      // groups output channels. Every BatchNormalization input must have that length.
      const std::int64_t m = 3 * static_cast<std::int64_t>(groups);
      const NodeId conv = b.op<ops::ConvTranspose>({x, b.c(random_tensor({4, 3, 2, 3}, 30)), b.c(random_tensor({m}, 31))}, p);
      const NodeId bn = b.op<ops::BatchNormalization>(
          {conv, b.c(random_tensor({m}, 32, 0.5f, 2.0f)), b.c(random_tensor({m}, 33)), b.c(random_tensor({m}, 34)),
           b.c(random_tensor({m}, 35, 0.1f, 1.0f))},
          ops::BatchNormalizationParams{1e-3f});
      return b.done({b.op<ops::Relu>({bn})});
    };
    OptimizeStats st;
    Graph g = expect_same_results(make, {random_tensor({2, 4, 3, 4}, 36)}, 1e-4, &st);
    EXPECT_EQ(live_ops(g), (std::vector<std::string>{"ConvTranspose"}));
    EXPECT_EQ(st.batchnorms_folded, 1u);
    // The Relu after the folded normalisation is absorbed too, leaving a single operator.
    EXPECT_EQ(host_activation(g), kernels::ActivationKind::Relu);
  }
}

TEST(OptimizeConvBatchNorm, SharedConvOutputOrVariableParametersAreLeft) {
  // `shared` also feeds the Conv output to a Relu. `variable_mean` makes the mean a graph input
  // instead of a constant. Either one blocks the fold.
  auto make = [](bool shared, bool variable_mean) {
    Builder b;
    const NodeId x = b.input("x");
    const NodeId mean_in = variable_mean ? b.input("mean") : b.c(random_tensor({2}, 9));
    const NodeId conv = b.op<ops::Conv>({x, b.c(random_tensor({2, 1, 1, 1}, 10))}, ops::ConvParams{});
    const NodeId bn = b.op<ops::BatchNormalization>(
        {conv, b.c(f32({2}, {1, 2})), b.c(f32({2}, {0, 1})), mean_in, b.c(f32({2}, {1, 1}))});
    std::vector<NodeId> outs = {bn};
    if (shared) outs.push_back(b.op<ops::Relu>({conv}));
    return b.done(outs);
  };
  EXPECT_EQ(live_ops(optimized(make(true, false))),
            (std::vector<std::string>{"Conv", "BatchNormalization", "Relu"}));
  EXPECT_EQ(live_ops(optimized(make(false, true))), (std::vector<std::string>{"Conv", "BatchNormalization"}));
}

TEST(OptimizeConvScale, ConstantMulAfterConvGoesIntoTheWeights) {
  struct Case {
    const char* name;
    Tensor k;
    bool with_bias;
    std::vector<std::string> want;
  };
  // The scalar case collapses the whole Mul, Add and HardSwish chain into the Conv. A [1, 4, 1, 1]
  // factor is per channel. A [5] factor broadcasts along the width of the [1, 4, 5, 5] output, not
  // along channels, so nothing fuses.
  const std::vector<Case> cases = {
      {"scalar, then bias and hardswish", f32({1}, {1.7f}), true, {"Conv"}},
      {"per channel, no conv bias", random_tensor({1, 4, 1, 1}, 120), false, {"Conv"}},
      {"per column is not per channel", random_tensor({5}, 121), true, {"Conv", "Mul", "Add", "HardSwish"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&] {
      Builder b;
      const NodeId x = b.input("x");
      std::vector<OptId> in = {x, b.c(random_tensor({4, 3, 3, 3}, 122))};
      if (c.with_bias) in.push_back(b.c(random_tensor({4}, 123)));
      const NodeId conv = b.op<ops::Conv>(in, conv3x3());
      const NodeId scaled = b.op<ops::Mul>({b.c(c.k), conv});
      return b.done({b.op<ops::HardSwish>({b.op<ops::Add>({scaled, b.c(f32({1}, {0.5f}))})})});
    };
    Graph g = expect_same_results(make, {random_tensor({1, 3, 5, 5}, 124, -3.0f, 3.0f)});
    EXPECT_EQ(live_ops(g), c.want);
  }
}

// The activation operators the hosts can absorb, with what the host then says.
struct ActCase {
  const char* name;
  std::function<NodeId(Builder&, NodeId)> apply;
  kernels::ActivationKind kind;
};

std::vector<ActCase> activation_cases() {
  return {
      {"relu", [](Builder& b, NodeId v) { return b.op<ops::Relu>({v}); }, kernels::ActivationKind::Relu},
      {"clip inputs", [](Builder& b, NodeId v) { return b.op<ops::Clip>({v, b.c(f32({}, {0})), b.c(f32({}, {0.3f}))}); },
       kernels::ActivationKind::Clip},
      {"clip params", [](Builder& b, NodeId v) { return b.op<ops::Clip>({v}, ops::ClipParams{-0.2f, std::nullopt}); },
       kernels::ActivationKind::Clip},
      {"hard sigmoid",
       [](Builder& b, NodeId v) { return b.op<ops::HardSigmoid>({v}, ops::HardSigmoidParams{0.3f, 0.4f}); },
       kernels::ActivationKind::HardSigmoid},
      {"hard swish", [](Builder& b, NodeId v) { return b.op<ops::HardSwish>({v}); }, kernels::ActivationKind::HardSwish},
      {"sigmoid", [](Builder& b, NodeId v) { return b.op<ops::Sigmoid>({v}); }, kernels::ActivationKind::Sigmoid},
      {"leaky relu", [](Builder& b, NodeId v) { return b.op<ops::LeakyRelu>({v}, ops::LeakyReluParams{0.1f}); },
       kernels::ActivationKind::LeakyRelu},
  };
}


TEST(OptimizeFusion, BiasAndActivationJoinConvMatMulAndGemm) {
  struct Host {
    const char* name;
    Shape x;
    std::function<NodeId(Builder&, NodeId)> make;  // the host and its bias add
  };
  // Each host ends in a bias Add whose constant runs along the output channels: [1, C, 1, 1] or
  // [C, 1, 1] for convolutions, with the bias on either side of the Add. For MatMul and Gemm the
  // bias runs along the last axis. The Gemm host with C already has a bias input that must be
  // combined with the new one under beta 0.5 and alpha 2.
  const std::vector<Host> hosts = {
      {"conv [1,C,1,1]", {1, 3, 5, 5},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({4, 3, 3, 3}, 11)), b.c(random_tensor({4}, 12))}, conv3x3());
         return b.op<ops::Add>({c, b.c(random_tensor({1, 4, 1, 1}, 13))});
       }},
      {"conv [C,1,1] first", {2, 3, 4, 4},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({4, 3, 1, 1}, 14))}, ops::ConvParams{});
         return b.op<ops::Add>({b.c(random_tensor({4, 1, 1}, 15)), c});
       }},
      {"convtranspose, 2 groups", {1, 4, 3, 5},
       [](Builder& b, NodeId x) {
         ops::ConvTransposeParams p;
         p.groups = 2;
         p.strides = {2, 2};
         // The weights [4, 3, 2, 2] with 2 groups give 6 output channels, which matches the [1, 6,
         // 1, 1] bias.
         const NodeId c = b.op<ops::ConvTranspose>({x, b.c(random_tensor({4, 3, 2, 2}, 23))}, p);
         return b.op<ops::Add>({c, b.c(random_tensor({1, 6, 1, 1}, 24))});
       }},
      {"matmul", {2, 3, 5},
       [](Builder& b, NodeId x) {
         const NodeId m = b.op<ops::MatMul>({x, b.c(random_tensor({5, 6}, 16))});
         return b.op<ops::Add>({m, b.c(random_tensor({6}, 17))});
       }},
      {"gemm with C, transposed B", {3, 5},
       [](Builder& b, NodeId x) {
         ops::GemmParams p;
         p.transpose_b = true;
         p.beta = 0.5f;
         p.alpha = 2.0f;
         const NodeId m = b.op<ops::Gemm>({x, b.c(random_tensor({6, 5}, 18)), b.c(random_tensor({1, 6}, 19))}, p);
         return b.op<ops::Add>({m, b.c(random_tensor({6}, 20))});
       }},
      {"gemm without C", {3, 5},
       [](Builder& b, NodeId x) {
         const NodeId m = b.op<ops::Gemm>({x, b.c(random_tensor({5, 6}, 21))}, ops::GemmParams{});
         return b.op<ops::Add>({m, b.c(f32({1}, {0.25f}))});
       }},
  };
  for (const Host& h : hosts) {
    for (const ActCase& a : activation_cases()) {
      SCOPED_TRACE(std::string(h.name) + " + " + a.name);
      auto make = [&] {
        Builder b;
        const NodeId x = b.input("x");
        return b.done({a.apply(b, h.make(b, x))});
      };
      OptimizeStats st;
      Graph g = expect_same_results(make, {random_tensor(h.x, 22, -2.0f, 2.0f)}, 1e-4, &st);
      // Host, bias Add and activation must collapse into one operator, counted as one bias fusion
      // and one activation fusion.
      ASSERT_EQ(live_ops(g).size(), 1u);
      EXPECT_EQ(host_activation(g), a.kind);
      EXPECT_EQ(st.biases_fused, 1u);
      EXPECT_EQ(st.activations_fused, 1u);
    }
  }
}

TEST(OptimizeFusion, ScalarAffineAfterAFusedActivationJoinsTheConv) {
  struct Case {
    const char* name;
    std::function<NodeId(Builder&, NodeId)> tail;  // applied to Conv + HardSwish
    std::vector<std::string> want;
    std::size_t fused;
  };
  // Each tail follows a HardSwish that has been fused into the Conv. Scalar Mul and Add steps fold
  // in, and the last field counts them: 2 for mul then add, and 3 for Mul, Add, Mul. A per-channel
  // factor, a constant that would raise the output to rank 5, or an activation output that is read
  // twice all block the fusion.
  const std::vector<Case> cases = {
      {"mul then add",
       [](Builder& b, NodeId y) { return b.op<ops::Add>({b.op<ops::Mul>({y, b.c(f32({1}, {0.7f}))}), b.c(f32({1}, {-0.2f}))}); },
       {"Conv"}, 2},
      {"scalar first, twice",
       [](Builder& b, NodeId y) {
         const NodeId m = b.op<ops::Mul>({b.c(f32({}, {1.5f})), y});
         return b.op<ops::Mul>({b.op<ops::Add>({b.c(f32({1, 1, 1, 1}, {0.3f})), m}), b.c(f32({1}, {-2.0f}))});
       },
       {"Conv"}, 3},
      {"per channel stays",
       [](Builder& b, NodeId y) { return b.op<ops::Mul>({y, b.c(random_tensor({1, 4, 1, 1}, 40))}); },
       {"Conv", "Mul"}, 0},
      {"a scalar of higher rank would widen the output",
       [](Builder& b, NodeId y) { return b.op<ops::Add>({y, b.c(f32({1, 1, 1, 1, 1}, {0.5f}))}); },
       {"Conv", "Add"}, 0},
      {"a shared activation output stays",
       [](Builder& b, NodeId y) { return b.op<ops::Add>({b.op<ops::Mul>({y, b.c(f32({1}, {2.0f}))}), y}); },
       {"Conv", "Mul", "Add"}, 0},
  };
  for (const Case& c : cases) {
    for (std::size_t groups : {1u, 4u}) {  // dense and depthwise write-outs
      SCOPED_TRACE(std::string(c.name) + (groups == 1 ? " dense" : " depthwise"));
      auto make = [&] {
        Builder b;
        const NodeId x = b.input("x");
        ops::ConvParams p = conv3x3();
        p.groups = groups;
        const NodeId conv = b.op<ops::Conv>(
            {x, b.c(random_tensor({4, 4 / static_cast<std::int64_t>(groups), 3, 3}, 41)), b.c(random_tensor({4}, 42))}, p);
        return b.done({c.tail(b, b.op<ops::HardSwish>({conv}))});
      };
      OptimizeStats st;
      Graph g = expect_same_results(make, {random_tensor({1, 4, 6, 20}, 43, -3.0f, 3.0f)}, 1e-4, &st);
      EXPECT_EQ(live_ops(g), c.want);
      EXPECT_EQ(st.post_affines_fused, c.fused);
    }
  }
}

TEST(OptimizeFusion, NothingFusesThroughSharedValuesOutputsOrWrongAxes) {
  struct Case {
    const char* name;
    Shape x;
    std::function<std::vector<NodeId>(Builder&, NodeId)> make;
    std::vector<std::string> want;
  };
  // None of these may fuse. The conv output is read twice or is a graph output; the [2] bias runs
  // along the width of the [1, 2, 3, 2] output; the bias has rank 5; the MatMul bias [3, 1] runs
  // per row; only the first of two activations can be absorbed; or the Clip bound is computed at
  // run time.
  const std::vector<Case> cases = {
      {"conv output read twice", {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 30))}, ops::ConvParams{});
         return std::vector<NodeId>{b.op<ops::Relu>({c}), b.op<ops::Sigmoid>({c})};
       },
       {"Conv", "Relu", "Sigmoid"}},
      {"conv output is a graph output", {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 31))}, ops::ConvParams{});
         return std::vector<NodeId>{b.op<ops::Relu>({c}), c};
       },
       {"Conv", "Relu"}},
      {"conv bias over the last axis", {1, 2, 3, 2},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 32))}, ops::ConvParams{});
         return std::vector<NodeId>{b.op<ops::Add>({c, b.c(random_tensor({2}, 33))})};
       },
       {"Conv", "Add"}},
      {"conv bias of higher rank", {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 34))}, ops::ConvParams{});
         return std::vector<NodeId>{b.op<ops::Add>({c, b.c(random_tensor({1, 1, 2, 1, 1}, 35))})};
       },
       {"Conv", "Add"}},
      {"matmul bias per row", {3, 4},
       [](Builder& b, NodeId x) {
         const NodeId m = b.op<ops::MatMul>({x, b.c(random_tensor({4, 3}, 36))});
         return std::vector<NodeId>{b.op<ops::Add>({m, b.c(random_tensor({3, 1}, 37))})};
       },
       {"MatMul", "Add"}},
      {"activation after activation", {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 38))}, ops::ConvParams{});
         return std::vector<NodeId>{b.op<ops::Sigmoid>({b.op<ops::Relu>({c})})};
       },
       {"Conv", "Sigmoid"}},
      {"clip with a variable bound", {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 39))}, ops::ConvParams{});
         return std::vector<NodeId>{b.op<ops::Clip>({c, b.op<ops::Neg>({b.input("lo")})})};
       },
       {"Conv", "Neg", "Clip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&] {
      Builder b;
      const NodeId x = b.input("x");
      return b.done(c.make(b, x));
    };
    std::vector<Tensor> in = {random_tensor(c.x, 40)};
    // The second input feeds the Neg, giving a Clip lower bound of -0.1.
    if (std::string(c.name) == "clip with a variable bound") in.push_back(f32({}, {0.1f}));
    Graph g = expect_same_results(make, in);
    EXPECT_EQ(live_ops(g), c.want);
  }
}

TEST(OptimizePatterns, HardSwishFormsBecomeOneOperator) {
  auto clip06 = [](Builder& b, NodeId v) { return b.op<ops::Clip>({v, b.c(f32({}, {0})), b.c(f32({}, {6}))}); };
  auto plus3 = [](Builder& b, NodeId x) { return b.op<ops::Add>({x, b.c(f32({}, {3}))}); };
  struct Case {
    const char* name;
    std::function<NodeId(Builder&, NodeId)> make;
    std::vector<std::string> want;
  };
  // HardSigmoid with alpha 1/6 and beta 0.5, or clip(x + 3, 0, 6) / 6 in any operand order and
  // grouping, equals HardSwish and must become one operator. A different alpha, or a clip to 5,
  // must not. In the last case the Relu output has no known rank and the divisor has shape [1],
  // which could change the shape of a rank-0 value, so the pattern is left alone.
  const std::vector<Case> cases = {
      {"x * hardsigmoid(x)",
       [](Builder& b, NodeId x) { return b.op<ops::Mul>({x, b.op<ops::HardSigmoid>({x}, ops::HardSigmoidParams{1.0f / 6, 0.5f})}); },
       {"HardSwish"}},
      {"x * clip(x + 3) / 6",
       [&](Builder& b, NodeId x) { return b.op<ops::Div>({b.op<ops::Mul>({x, clip06(b, plus3(b, x))}), b.c(f32({}, {6}))}); },
       {"HardSwish"}},
      {"(clip(3 + x) * x) * (1/6)",
       [&](Builder& b, NodeId x) {
         const NodeId sum = b.op<ops::Add>({b.c(f32({}, {3})), x});
         return b.op<ops::Mul>({b.c(f32({}, {1.0f / 6})), b.op<ops::Mul>({clip06(b, sum), x})});
       },
       {"HardSwish"}},
      {"x * (clip(x + 3) / 6)",
       [&](Builder& b, NodeId x) { return b.op<ops::Mul>({x, b.op<ops::Div>({clip06(b, plus3(b, x)), b.c(f32({}, {6}))})}); },
       {"HardSwish"}},
      {"other hardsigmoid",
       [](Builder& b, NodeId x) { return b.op<ops::Mul>({x, b.op<ops::HardSigmoid>({x}, ops::HardSigmoidParams{0.2f, 0.5f})}); },
       {"HardSigmoid", "Mul"}},
      {"clip to 5",
       [&](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Clip>({plus3(b, x), b.c(f32({}, {0})), b.c(f32({}, {5}))});
         return b.op<ops::Div>({b.op<ops::Mul>({x, c}), b.c(f32({}, {6}))});
       },
       {"Add", "Clip", "Mul", "Div"}},
      {"[1] constant on a value of unknown rank",
       [&](Builder& b, NodeId x) {
         const NodeId r = b.op<ops::Relu>({x});
         return b.op<ops::Div>({b.op<ops::Mul>({r, clip06(b, plus3(b, r))}), b.c(f32({1}, {6}))});
       },
       {"Relu", "Add", "Clip", "Mul", "Div"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&] {
      Builder b;
      const NodeId x = b.input("x");
      return b.done({c.make(b, x)});
    };
    Graph g = expect_same_results(make, {random_tensor({2, 3, 4, 5}, 50, -5.0f, 5.0f)});
    EXPECT_EQ(live_ops(g), c.want);
  }
}

TEST(OptimizePatterns, HardSwishAfterConvEndsInTheConvolution) {
  auto make = [] {
    Builder b;
    const NodeId x = b.input("x");
    const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({4, 3, 3, 3}, 51)), b.c(random_tensor({4}, 52))}, conv3x3());
    // The Conv output is read both by the Add and by the Mul. Both readers are inside the pattern,
    // so the result still ends up as the Conv's activation.
    const NodeId t = b.op<ops::Mul>({c, b.op<ops::Clip>({b.op<ops::Add>({c, b.c(f32({}, {3}))}), b.c(f32({}, {0})),
                                                         b.c(f32({}, {6}))})});
    return b.done({b.op<ops::Mul>({t, b.c(f32({1}, {1.0f / 6}))})});
  };
  Graph g = expect_same_results(make, {random_tensor({1, 3, 6, 6}, 53, -3.0f, 3.0f)});
  EXPECT_EQ(live_ops(g), (std::vector<std::string>{"Conv"}));
  EXPECT_EQ(host_activation(g), kernels::ActivationKind::HardSwish);
}

// mean/var over the last axis written out, as exporters do.
NodeId layer_norm_by_hand(Builder& b, NodeId x, bool use_pow, std::optional<Tensor> gamma,
                          std::optional<Tensor> beta, std::vector<std::int64_t> axes = {-1}) {
  // Keeps the reduced axes, so the mean broadcasts back against its input.
  auto mean = [&](NodeId v) { return b.op<ops::Reduce>({v}, ops::ReduceKind::Mean, ops::ReduceParams{axes, true, false}); };
  const NodeId d = b.op<ops::Sub>({x, mean(x)});
  // use_pow picks Pow(d, 2) over d * d. Both forms must be recognised.
  const NodeId sq = use_pow ? b.op<ops::Pow>({d, b.c(f32({}, {2}))}) : b.op<ops::Mul>({d, d});
  const NodeId s = b.op<ops::Sqrt>({b.op<ops::Add>({mean(sq), b.c(f32({1}, {1e-5f}))})});
  NodeId y = b.op<ops::Div>({d, s});
  if (gamma) y = b.op<ops::Mul>({y, b.c(*gamma)});
  if (beta) y = b.op<ops::Add>({y, b.c(*beta)});
  return y;
}

TEST(OptimizePatterns, LayerNormalizationWrittenOut) {
  struct Case {
    const char* name;
    bool use_pow, gamma, beta;
    std::vector<std::int64_t> axes;
    std::optional<Shape> declared;
    std::vector<std::string> want;
  };
  // Gamma and beta have width 8, which tells the optimiser the normalised width. Without them the
  // width must come from the declared input shape [2, 3, 8], or nothing is replaced. A positive
  // axis 2 is left alone when the input rank is undeclared, since it cannot be shown to be the
  // last axis.
  const std::vector<Case> cases = {
      {"pow, scale and shift", true, true, true, {-1}, std::nullopt, {"LayerNormalization"}},
      {"mul, scale only", false, true, false, {-1}, std::nullopt, {"LayerNormalization"}},
      {"bare, width declared", true, false, false, {-1}, Shape{2, 3, 8}, {"LayerNormalization"}},
      {"bare, width unknown", true, false, false, {-1}, std::nullopt,
       {"ReduceMean", "Sub", "Pow", "ReduceMean", "Add", "Sqrt", "Div"}},
      {"axis 2 only fits rank 3", true, true, true, {2}, std::nullopt,
       {"ReduceMean", "Sub", "Pow", "ReduceMean", "Add", "Sqrt", "Div", "Mul", "Add"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&] {
      Builder b;
      const NodeId x = b.input("x", c.declared);
      std::optional<Tensor> g, be;
      if (c.gamma) g = random_tensor({8}, 60);
      if (c.beta) be = random_tensor({8}, 61);
      return b.done({layer_norm_by_hand(b, x, c.use_pow, g, be, c.axes)});
    };
    OptimizeStats st;
    Graph g = expect_same_results(make, {random_tensor({2, 3, 8}, 62, -3.0f, 3.0f)}, 1e-4, &st);
    EXPECT_EQ(live_ops(g), c.want);
  }
}

// Runs its body graph and returns the body's outputs: enough of If/Loop to
// test captures.
class CallBody final : public Operator {
 public:
  explicit CallBody(std::shared_ptr<const Graph> body) : body_(std::move(body)) {}
  std::string_view name() const override { return "CallBody"; }
  // Runs the body without explicit inputs, so everything the body reads from outside must come
  // through its captures. subgraphs() exposes the body, so the optimiser can see those captures.
  RunResult<OpOutputs> run(OpInputs&, const OpContext& ctx) const override {
    return ctx.run_body(*body_, {}, body_->output_ids());
  }
  std::vector<const Graph*> subgraphs() const override { return {body_.get()}; }

 private:
  std::shared_ptr<const Graph> body_;
};

TEST(OptimizeBodies, CapturedValuesAreNeitherFusedAwayNorFolded) {
  auto make = [] {
    Builder b;
    const NodeId x = b.input("x");
    const NodeId conv = b.op(std::make_shared<ops::Conv>(ops::ConvParams{}),
                             {x, b.c(random_tensor({2, 2, 1, 1}, 70))}, "conv_out");
    const NodeId relu = b.op<ops::Relu>({conv});
    b.c(f32({1}, {100}), "k");  // a constant the body captures by name
    // The body: conv_out + k, both captured.
    Builder body;
    // The body's captures are matched to outer values by these names: the Conv output "conv_out"
    // and the constant "k".
    const NodeId cap_conv = body.g.add_value("conv_out", std::nullopt, std::nullopt);
    const NodeId cap_k = body.g.add_value("k", std::nullopt, std::nullopt);
    body.g.set_capture_ids({cap_conv, cap_k});
    const NodeId s = body.op<ops::Add>({cap_conv, body.op<ops::Identity>({cap_k})});
    Graph bg = body.done({s});
    // The body is optimised with the outer graph as its capture scope, before the outer graph
    // itself is optimised.
    const CaptureScope scope{&b.g, nullptr};
    auto opt_body = optimize(std::move(bg), 0, &scope);
    EXPECT_TRUE(opt_body);
    const Graph& ob = *opt_body;
    // The capture stays a value (not folded to the outer constant); the Identity goes.
    EXPECT_TRUE(ob.get_node(cap_k)->as_value());
    EXPECT_EQ(live_ops(ob), (std::vector<std::string>{"Add"}));
    const NodeId called = b.op<CallBody>({}, std::make_shared<Graph>(std::move(*opt_body)));
    return b.done({relu, called});
  };
  // Because conv_out is read by the body, folding the Relu into the Conv would remove a value that
  // the body depends on.
  Graph g = expect_same_results(make, {random_tensor({1, 2, 3, 3}, 71)});
  // conv_out is captured: Relu must not absorb it.
  EXPECT_EQ(live_ops(g), (std::vector<std::string>{"Conv", "Relu", "CallBody"}));
}

TEST(OptimizePacking, ConvMatMulAndGemmArePrepackedWithTheirFinalWeights) {
  auto make = [] {
    Builder b;
    const NodeId x = b.input("x");
    const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({4, 3, 3, 3}, 80))}, conv3x3());
    // After the BatchNormalization is folded in, the Conv is packed with the already-scaled
    // weights. The comparison of results shows that the packed weights are the final ones.
    const NodeId bn = b.op<ops::BatchNormalization>({c, b.c(random_tensor({4}, 81, 0.5f, 1.5f)), b.c(random_tensor({4}, 82)),
                                                     b.c(random_tensor({4}, 83)), b.c(random_tensor({4}, 84, 0.5f, 1.0f))});
    // [1, 4, 3, 3] is flattened to [4, 9] for the MatMul. The count of three covers the Conv, the
    // MatMul and the Gemm.
    const NodeId f = b.op<ops::Reshape>({bn, b.c(i32({2}, {4, 9}))});
    const NodeId m = b.op<ops::MatMul>({f, b.c(random_tensor({9, 5}, 85))});
    const NodeId gm = b.op<ops::Gemm>({m, b.c(random_tensor({5, 2}, 86))}, ops::GemmParams{});
    return b.done({gm});
  };
  OptimizeStats st;
  Graph g = expect_same_results(make, {random_tensor({1, 3, 3, 3}, 87)}, 1e-4, &st);
  EXPECT_EQ(st.packed, 3u);
  for (const Node& n : g.nodes()) {
    const OperatorNode* o = n.as_operator();
    if (!o) continue;
    if (auto* c = dynamic_cast<const ops::Conv*>(o->op.get())) {
      EXPECT_TRUE(c->is_prepacked());
    } else if (auto* m = dynamic_cast<const ops::MatMul*>(o->op.get())) {
      EXPECT_TRUE(m->is_prepacked());
    } else if (auto* gm = dynamic_cast<const ops::Gemm*>(o->op.get())) {
      EXPECT_TRUE(gm->is_prepacked());
    }
  }
  // Mode 2 packs nothing.
  Graph raw = std::move(optimize(make(), 2)).value();
  for (const Node& n : raw.nodes())
    if (auto* c = n.as_operator() ? dynamic_cast<const ops::Conv*>(n.as_operator()->op.get()) : nullptr) {
      EXPECT_FALSE(c->is_prepacked());
    }
}

// A block of the kind the recognition network is made of.
TEST(OptimizeEndToEnd, SmallNetworkAgreesWithTheUnoptimisedGraph) {
  auto make = [] {
    Builder b;
    const NodeId x = b.input("x");
    // Each block is Conv, then BatchNormalization, then x * HardSigmoid(x) with HardSwish's
    // constants. It must end as a single Conv carrying a HardSwish activation.
    auto conv_bn_hs = [&](NodeId in, std::int64_t cin, std::int64_t cout, unsigned seed, std::size_t groups) {
      ops::ConvParams p = conv3x3();
      p.groups = groups;
      const NodeId c = b.op<ops::Conv>({in, b.c(random_tensor({cout, cin / static_cast<std::int64_t>(groups), 3, 3}, seed))}, p);
      const NodeId bn = b.op<ops::BatchNormalization>(
          {c, b.c(random_tensor({cout}, seed + 1, 0.5f, 1.5f)), b.c(random_tensor({cout}, seed + 2)),
           b.c(random_tensor({cout}, seed + 3)), b.c(random_tensor({cout}, seed + 4, 0.5f, 1.0f))});
      return b.op<ops::Mul>({bn, b.op<ops::HardSigmoid>({bn}, ops::HardSigmoidParams{1.0f / 6, 0.5f})});
    };
    NodeId h = conv_bn_hs(x, 3, 8, 90, 1);
    // The second block is depthwise: 8 groups over 8 channels.
    h = conv_bn_hs(h, 8, 8, 100, 8);
    // [1, 8, 4, 6] -> [1, 8, 24]; then [24, 8] x [1, 8, 24] -> [1, 24, 24].
    const NodeId t = b.op<ops::Reshape>({h, b.c(i32({3}, {1, 8, 24}))});
    const NodeId mixed = b.op<ops::MatMul>({b.c(random_tensor({24, 8}, 110)), t});
    const NodeId ln = layer_norm_by_hand(b, mixed, true, random_tensor({24}, 111), random_tensor({24}, 112));
    const NodeId mm = b.op<ops::MatMul>({ln, b.c(random_tensor({24, 16}, 113))});
    const NodeId biased = b.op<ops::Add>({mm, b.c(random_tensor({16}, 114))});
    return b.done({b.op<ops::Relu>({biased})});
  };
  OptimizeStats st;
  // The tolerance is looser here than elsewhere, because the differences build up through two
  // convolutions, two products and a normalisation.
  Graph g = expect_same_results(make, {random_tensor({1, 3, 4, 6}, 115, -2.0f, 2.0f)}, 1e-3, &st);
  // Both normalisations fold, both HardSwish forms fuse into their Convs, the written-out norm
  // becomes LayerNormalization, and the final MatMul absorbs the bias Add and the Relu.
  EXPECT_EQ(live_ops(g), (std::vector<std::string>{"Conv", "Conv", "Reshape", "MatMul", "LayerNormalization", "MatMul"}));
  EXPECT_EQ(st.batchnorms_folded, 2u);
  EXPECT_EQ(st.hardswish_found, 2u);
  EXPECT_EQ(st.layernorms_found, 1u);
}

}  // namespace
}  // namespace mdlx
