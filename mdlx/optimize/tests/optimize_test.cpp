/*
 * Exercises the graph optimiser through its public optimize call. Each test builds a small graph
 * with the shared Builder and optimises it, either in mode 0 through optimized or
 * expect_same_results, or in an explicit mode. It then checks which operators stay live and what
 * the OptimizeStats counters recorded. With expect_same_results it also checks that the optimised
 * graph computes the same outputs as an unoptimised copy. The tests cover mode selection, constant
 * folding and its limits, dropping no-op reshapes, captured values in a body graph, weight
 * prepacking and a small end-to-end network.
 */
#include "mdlx/optimize/tests/optimize_test_util.h"

namespace mdlx {
namespace {

using namespace optimize_test;  // NOLINT

TEST(OptimizeModes, TwoLeavesTheGraphAndUnknownModesFail) {
  // A fresh graph is built for each mode because optimize takes its Graph by value and consumes
  // it.
  auto make = [] {
    Builder b;
    const NodeId x = b.input("x");
    return b.done({b.op<ops::Relu>({b.op<ops::Identity>({x})})});
  };
  // Mode 2 is expected to keep both operators, mode 1 to drop the Identity, and mode 3 to fail
  // with an error instead of returning a graph.
  auto two = optimize(make(), 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(live_ops(*two), (std::vector<std::string>{"Identity", "Relu"}));
  auto one = optimize(make(), 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(live_ops(*one), (std::vector<std::string>{"Relu"}));
  auto three = optimize(make(), 3);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(), "unknown optimisation mode 3");
}

TEST(OptimizeFolding, ConstantSubgraphsBecomeConstantsButOutputsKeepTheirOperator) {
  Builder b;
  const NodeId x = b.input("x");
  // Worked values: {1,2} + {10,20} = {11,22}, then times the scalar 2 gives {22,44}; these two
  // operators are the two folds counted below.
  const NodeId sum = b.op<ops::Add>({b.c(f32({2}, {1, 2})), b.c(f32({2}, {10, 20}))});
  const NodeId scaled = b.op<ops::Mul>({sum, b.c(f32({}, {2}))});
  const NodeId y = b.op<ops::Mul>({x, scaled});
  // Neg of a constant could fold too, but it is a graph output, so it is expected to stay an
  // operator.
  const NodeId const_out = b.op<ops::Neg>({b.c(f32({1}, {5}))});
  OptimizeStats st;
  Graph g = optimized(b.done({y, const_out}), &st);
  EXPECT_EQ(st.folded, 2u);
  EXPECT_EQ(live_ops(g), (std::vector<std::string>{"Mul", "Neg"}));
  // The folded value keeps its id and is now a constant.
  ASSERT_TRUE(g.get_node(scaled)->as_constant());
  EXPECT_TRUE(test::tensor_equals<float>(g.get_node(scaled)->as_constant()->tensor(), {2}, {22, 44}));
  // sum's only consumer was the now-folded Mul, so it is expected to be gone rather than kept as a
  // second constant.
  EXPECT_TRUE(g.get_node(sum)->is_removed());
  // With x = {1,1}, y = x * {22,44} = {22,44}; the kept Neg still yields -5 at run time.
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
  // Shapes [2] and [3] cannot broadcast, so evaluating this Add fails; the optimiser is expected
  // to leave it as an operator rather than fail itself.
  const NodeId bad = b.op<ops::Add>({b.c(f32({2}, {1, 2})), b.c(f32({3}, {1, 2, 3}))});
  const NodeId y1 = b.op<ops::Add>({x, big});
  const NodeId y2 = b.op<ops::Add>({x, bad});
  Graph g = optimized(b.done({y1, y2}));
  // In id order: big's ConstantOfShape, the bad Add, then y1 and y2.
  EXPECT_EQ(live_ops(g), (std::vector<std::string>{"ConstantOfShape", "Add", "Add", "Add"}));
  // The failure is the run's to report.
  std::vector<std::pair<NodeId, Value>> in;
  in.emplace_back(x, f32({1}, {0}));
  // Only y2 is requested, so the run hits the broadcast failure without asking for y1, the only
  // consumer of the huge ConstantOfShape.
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
  // An Identity is expected to be dropped whether it feeds an operator or an output, but kept when
  // it joins the graph input straight to the output.
  const std::vector<Case> cases = {
      {"identity",
       [](Builder& b, NodeId x) { return b.op<ops::Relu>({b.op<ops::Identity>({x})}); },
       {"Relu"}},
      {"identity into output",
       [](Builder& b, NodeId x) { return b.op<ops::Identity>({b.op<ops::Relu>({x})}); },
       {"Relu"}},
      {"identity of input to output",
       [](Builder& b, NodeId x) { return b.op<ops::Identity>({x}); },
       {"Identity"}},
      {"reshape same",
       [](Builder& b, NodeId x) {
         // {2,-1} on a [2,6] input resolves to [2,6], so this Reshape changes nothing and is
         // expected to go.
         return b.op<ops::Relu>({b.op<ops::Reshape>({x, b.c(i32({2}, {2, -1}))})});
       },
       {"Relu"}},
      {"reshape other",
       [](Builder& b, NodeId x) {
         // [3,4] holds the same 12 elements in another shape, so the Reshape must stay.
         return b.op<ops::Relu>({b.op<ops::Reshape>({x, b.c(i32({2}, {3, 4}))})});
       },
       {"Reshape", "Relu"}},
      {"reshape zero",
       [](Builder& b, NodeId x) {
         // A target containing 0 is expected to keep its Reshape, unlike the {2,-1} case.
         return b.op<ops::Relu>({b.op<ops::Reshape>({x, b.c(i32({2}, {0, 6}))})});
       },
       {"Reshape", "Relu"}},
      {"flatten axis 1",
       [](Builder& b, NodeId x) { return b.op<ops::Relu>({b.op<ops::Flatten>({x}, ops::FlattenParams{1})}); },
       {"Relu"}},
      {"flatten axis 0",
       [](Builder& b, NodeId x) { return b.op<ops::Relu>({b.op<ops::Flatten>({x}, ops::FlattenParams{0})}); },
       {"Flatten", "Relu"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&] {
      Builder b;
      // Only here does x get a fixed shape, which lets the optimiser compare a Reshape or Flatten
      // result with its input: Flatten axis 1 of [2,6] is [2,6], axis 0 is [1,12].
      const NodeId x = b.input("x", Shape{2, 6});
      return b.done({c.body(b, x)});
    };
    // expect_same_results calls make twice, so each case's body runs on two independent Builders.
    Graph g = expect_same_results(make, {random_tensor({2, 6}, 1)});
    EXPECT_EQ(live_ops(g), c.want);
  }
}

// Test operator that runs one body graph with no operator inputs and returns all of its outputs.
// It reports that body through subgraphs().
class CallBody final : public Operator {
 public:
  explicit CallBody(std::shared_ptr<const Graph> body) : body_(std::move(body)) {}
  std::string_view name() const override { return "CallBody"; }
  RunResult<OpOutputs> run(OpInputs&, const OpContext& ctx) const override {
    // The body receives no explicit inputs; conv_out and k reach it only as captures.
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
    // Captures are plain values with no shape or type, named after the outer values they stand
    // for, and set_capture_ids marks them as such.
    const NodeId cap_conv = body.g.add_value("conv_out", std::nullopt, std::nullopt);
    const NodeId cap_k = body.g.add_value("k", std::nullopt, std::nullopt);
    body.g.set_capture_ids({cap_conv, cap_k});
    const NodeId s = body.op<ops::Add>({cap_conv, body.op<ops::Identity>({cap_k})});
    Graph bg = body.done({s});
    // The body is optimised on its own, with the outer builder's graph as capture scope, before
    // that outer graph is finished.
    const CaptureScope scope{&b.g, nullptr};
    auto opt_body = optimize(std::move(bg), 0, &scope);
    EXPECT_TRUE(opt_body);
    const Graph& ob = *opt_body;
    // The capture stays a value (not folded to the outer constant); the Identity goes.
    EXPECT_TRUE(ob.get_node(cap_k)->as_value());
    EXPECT_EQ(live_ops(ob), (std::vector<std::string>{"Add"}));
    // CallBody has no operator inputs; it is tied to conv_out and k only by name through the
    // body's captures.
    const NodeId called = b.op<CallBody>({}, std::make_shared<Graph>(std::move(*opt_body)));
    return b.done({relu, called});
  };
  // Agreement with the plain copy also confirms that the body still computes conv_out + 100 after
  // the outer graph is optimised.
  Graph g = expect_same_results(make, {random_tensor({1, 2, 3, 3}, 71)});
  // conv_out is captured: Relu must not absorb it.
  EXPECT_EQ(live_ops(g), (std::vector<std::string>{"Conv", "Relu", "CallBody"}));
}

TEST(OptimizePacking, ConvMatMulAndGemmArePrepackedWithTheirFinalWeights) {
  auto make = [] {
    Builder b;
    const NodeId x = b.input("x");
    const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({4, 3, 3, 3}, 80))}, conv3x3());
    // BatchNormalization inputs are X, scale, bias, mean and variance; variance is drawn from
    // [0.5, 1.0], so it stays positive.
    const NodeId bn = b.op<ops::BatchNormalization>({c, b.c(random_tensor({4}, 81, 0.5f, 1.5f)),
                                                     b.c(random_tensor({4}, 82)), b.c(random_tensor({4}, 83)),
                                                     b.c(random_tensor({4}, 84, 0.5f, 1.0f))});
    // conv3x3 pads by 1, so [1,3,3,3] convolved with [4,3,3,3] gives [1,4,3,3], reshaped here to
    // [4,9].
    const NodeId f = b.op<ops::Reshape>({bn, b.c(i32({2}, {4, 9}))});
    const NodeId m = b.op<ops::MatMul>({f, b.c(random_tensor({9, 5}, 85))});
    // Shapes: [4,9] x [9,5] gives [4,5], then Gemm with [5,2] gives [4,2].
    const NodeId gm = b.op<ops::Gemm>({m, b.c(random_tensor({5, 2}, 86))}, ops::GemmParams{});
    return b.done({gm});
  };
  OptimizeStats st;
  Graph g = expect_same_results(make, {random_tensor({1, 3, 3, 3}, 87)}, 1e-4, &st);
  // One pack each for the Conv, the MatMul and the Gemm, and the results still match the graph
  // with a separate BatchNormalization.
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
    // Conv, BatchNormalization, then bn * HardSigmoid(bn) with alpha 1/6 and beta 0.5, which
    // equals HardSwish and is what hardswish_found counts.
    auto conv_bn_hs = [&](NodeId in, std::int64_t cin, std::int64_t cout, unsigned seed, std::size_t groups) {
      ops::ConvParams p = conv3x3();
      p.groups = groups;
      const NodeId c = b.op<ops::Conv>(
          {in, b.c(random_tensor({cout, cin / static_cast<std::int64_t>(groups), 3, 3}, seed))}, p);
      const NodeId bn = b.op<ops::BatchNormalization>(
          {c, b.c(random_tensor({cout}, seed + 1, 0.5f, 1.5f)), b.c(random_tensor({cout}, seed + 2)),
           b.c(random_tensor({cout}, seed + 3)), b.c(random_tensor({cout}, seed + 4, 0.5f, 1.0f))});
      return b.op<ops::Mul>({bn, b.op<ops::HardSigmoid>({bn}, ops::HardSigmoidParams{1.0f / 6, 0.5f})});
    };
    NodeId h = conv_bn_hs(x, 3, 8, 90, 1);
    h = conv_bn_hs(h, 8, 8, 100, 8);
    // [1, 8, 4, 6] -> [1, 8, 24]; then [24, 8] x [1, 8, 24] -> [1, 24, 24].
    const NodeId t = b.op<ops::Reshape>({h, b.c(i32({3}, {1, 8, 24}))});
    // The [24,8] constant is broadcast over the batch dimension of t.
    const NodeId mixed = b.op<ops::MatMul>({b.c(random_tensor({24, 8}, 110)), t});
    // The hand-written mean/variance chain, using Pow for the square, is expected to become the
    // one LayerNormalization.
    const NodeId ln = layer_norm_by_hand(b, mixed, true, random_tensor({24}, 111), random_tensor({24}, 112));
    const NodeId mm = b.op<ops::MatMul>({ln, b.c(random_tensor({24, 16}, 113))});
    // Neither this bias Add nor the Relu is expected to survive as a separate operator in the list
    // checked below.
    const NodeId biased = b.op<ops::Add>({mm, b.c(random_tensor({16}, 114))});
    return b.done({b.op<ops::Relu>({biased})});
  };
  OptimizeStats st;
  Graph g = expect_same_results(make, {random_tensor({1, 3, 4, 6}, 115, -2.0f, 2.0f)}, 1e-3, &st);
  EXPECT_EQ(live_ops(g),
            (std::vector<std::string>{"Conv", "Conv", "Reshape", "MatMul", "LayerNormalization", "MatMul"}));
  EXPECT_EQ(st.batchnorms_folded, 2u);
  EXPECT_EQ(st.hardswish_found, 2u);
  EXPECT_EQ(st.layernorms_found, 1u);
}

}  // namespace
}  // namespace mdlx
