// The fusions and pattern rewrites: BatchNormalization and constant
// scales folded into convolutions, biases, activations and post affine
// steps fused into their hosts, and HardSwish and LayerNormalization found
// in their written-out forms.
#include "mdlx/optimize/tests/optimize_test_util.h"

namespace mdlx {
namespace {

using namespace optimize_test;  // NOLINT

// BatchNormalization takes x, scale, B, mean and var, as in ONNX. Folding gives each output
// channel c the factor f = scale[c] / sqrt(var[c] + eps). The channel's weights are multiplied by
// f, and its bias becomes (b[c] - mean[c]) * f + B[c], with b = 0 when the Conv has none. Both
// with_bias cases must leave one Conv and count one fold.
TEST(OptimizeConvBatchNorm, FoldsIntoWeightsAndBias) {
  for (bool with_bias : {false, true}) {
    SCOPED_TRACE(with_bias);
    auto make = [&] {
      Builder b;
      const NodeId x = b.input("x");
      // Weights [4, 3, 3, 3] mean four output channels reading three input channels, so the
      // optional bias and every BatchNormalization parameter hold four values.
      std::vector<OptId> in = {x, b.c(random_tensor({4, 3, 3, 3}, 2))};
      if (with_bias) in.push_back(b.c(random_tensor({4}, 3)));
      const NodeId conv = b.op<ops::Conv>(in, conv3x3());
      const NodeId bn = b.op<ops::BatchNormalization>(
          {conv, b.c(random_tensor({4}, 4, 0.5f, 2.0f)), b.c(random_tensor({4}, 5)),
           b.c(random_tensor({4}, 6)), b.c(random_tensor({4}, 7, 0.1f, 1.0f))},
          ops::BatchNormalizationParams{1e-3f});
      return b.done({bn});
    };
    OptimizeStats st;
    // The [2, 3, 5, 6] input carries the three channels the weights read.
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
      // Weights [4, 3, 2, 3] give C = 4 input channels and M/g = 3 columns, so there are m = 3 *
      // groups output channels. With groups = 2, column 2 of group 1 is output channel 1 * 3 + 2 =
      // 5, and each group reads two of the four input channels.
      const std::int64_t m = 3 * static_cast<std::int64_t>(groups);
      const NodeId conv =
          b.op<ops::ConvTranspose>({x, b.c(random_tensor({4, 3, 2, 3}, 30)), b.c(random_tensor({m}, 31))}, p);
      const NodeId bn = b.op<ops::BatchNormalization>(
          {conv, b.c(random_tensor({m}, 32, 0.5f, 2.0f)), b.c(random_tensor({m}, 33)),
           b.c(random_tensor({m}, 34)), b.c(random_tensor({m}, 35, 0.1f, 1.0f))},
          ops::BatchNormalizationParams{1e-3f});
      // The Relu after the BatchNormalization must end up as the ConvTranspose's fused activation,
      // which the host_activation check below asserts.
      return b.done({b.op<ops::Relu>({bn})});
    };
    OptimizeStats st;
    Graph g = expect_same_results(make, {random_tensor({2, 4, 3, 4}, 36)}, 1e-4, &st);
    EXPECT_EQ(live_ops(g), (std::vector<std::string>{"ConvTranspose"}));
    EXPECT_EQ(st.batchnorms_folded, 1u);
    EXPECT_EQ(host_activation(g), kernels::ActivationKind::Relu);
  }
}

// There are two reasons to leave a BatchNormalization alone. Either the Conv output also feeds a
// Relu, giving it a second reader, or the mean is a graph input and so not a constant. In the
// shared case the Relu stays as well, because the Conv output it reads has two readers.
TEST(OptimizeConvBatchNorm, SharedConvOutputOrVariableParametersAreLeft) {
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
  // Every parameter except the mean is constant here, yet the BatchNormalization must stay.
  EXPECT_EQ(live_ops(optimized(make(false, true))), (std::vector<std::string>{"Conv", "BatchNormalization"}));
}

// A constant Mul after a Conv folds into the weights only as a scalar or as one value per output
// channel. The folded Conv then still takes the following scalar Add as its bias and the HardSwish
// as its activation, leaving a lone Conv.
TEST(OptimizeConvScale, ConstantMulAfterConvGoesIntoTheWeights) {
  struct Case {
    const char* name;
    Tensor k;
    bool with_bias;
    std::vector<std::string> want;
  };
  // The five values of the third constant broadcast over the output's last axis, not over its four
  // channels, so the Mul stays. The Add and HardSwish then read the Mul rather than the Conv, so
  // they stay too.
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
      // The constant is the first operand, so the match must accept either operand order.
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
  // Builds the activation on the given value and returns its output node.
  std::function<NodeId(Builder&, NodeId)> apply;
  // The activation the host must report once the fusion is done.
  kernels::ActivationKind kind;
};

std::vector<ActCase> activation_cases() {
  return {
      {"relu", [](Builder& b, NodeId v) { return b.op<ops::Relu>({v}); }, kernels::ActivationKind::Relu},
      {"clip inputs",
       [](Builder& b, NodeId v) {
         // Rank-0 constant bounds passed as inputs; a bound that is not constant blocks the
         // fusion, as the variable-bound case further down checks.
         return b.op<ops::Clip>({v, b.c(f32({}, {0})), b.c(f32({}, {0.3f}))});
       },
       kernels::ActivationKind::Clip},
      {"clip params",
       [](Builder& b, NodeId v) {
         // Bounds given through ClipParams rather than as inputs, with one of the two absent.
         return b.op<ops::Clip>({v}, ops::ClipParams{-0.2f, std::nullopt});
       },
       kernels::ActivationKind::Clip},
      {"hard sigmoid",
       [](Builder& b, NodeId v) {
         return b.op<ops::HardSigmoid>({v}, ops::HardSigmoidParams{0.3f, 0.4f});
       },
       kernels::ActivationKind::HardSigmoid},
      {"hard swish", [](Builder& b, NodeId v) { return b.op<ops::HardSwish>({v}); },
       kernels::ActivationKind::HardSwish},
      {"sigmoid", [](Builder& b, NodeId v) { return b.op<ops::Sigmoid>({v}); },
       kernels::ActivationKind::Sigmoid},
      {"leaky relu",
       [](Builder& b, NodeId v) { return b.op<ops::LeakyRelu>({v}, ops::LeakyReluParams{0.1f}); },
       kernels::ActivationKind::LeakyRelu},
  };
}

// Every host paired with every activation must collapse to a single operator, counting exactly one
// bias fusion and one activation fusion.
TEST(OptimizeFusion, BiasAndActivationJoinConvMatMulAndGemm) {
  struct Host {
    const char* name;
    Shape x;
    std::function<NodeId(Builder&, NodeId)> make;  // the host and its bias add
  };
  const std::vector<Host> hosts = {
      {"conv [1,C,1,1]",
       {1, 3, 5, 5},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>(
             {x, b.c(random_tensor({4, 3, 3, 3}, 11)), b.c(random_tensor({4}, 12))}, conv3x3());
         // This Conv already has its own bias, so the Add's [1, 4, 1, 1] values must be summed
         // into it channel by channel.
         return b.op<ops::Add>({c, b.c(random_tensor({1, 4, 1, 1}, 13))});
       }},
      {"conv [C,1,1] first",
       {2, 3, 4, 4},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({4, 3, 1, 1}, 14))}, ops::ConvParams{});
         // The [4, 1, 1] bias comes first. Against the rank-4 output it still lines up with the
         // channel axis, and the match has to try both operand orders.
         return b.op<ops::Add>({b.c(random_tensor({4, 1, 1}, 15)), c});
       }},
      {"convtranspose, 2 groups",
       {1, 4, 3, 5},
       [](Builder& b, NodeId x) {
         ops::ConvTransposeParams p;
         p.groups = 2;
         p.strides = {2, 2};
         const NodeId c = b.op<ops::ConvTranspose>({x, b.c(random_tensor({4, 3, 2, 2}, 23))}, p);
         // Weights [4, 3, 2, 2] with two groups give 3 * 2 = 6 output channels, hence the [1, 6,
         // 1, 1] bias.
         return b.op<ops::Add>({c, b.c(random_tensor({1, 6, 1, 1}, 24))});
       }},
      {"matmul",
       {2, 3, 5},
       [](Builder& b, NodeId x) {
         const NodeId m = b.op<ops::MatMul>({x, b.c(random_tensor({5, 6}, 16))});
         return b.op<ops::Add>({m, b.c(random_tensor({6}, 17))});
       }},
      {"gemm with C, transposed B",
       {3, 5},
       [](Builder& b, NodeId x) {
         ops::GemmParams p;
         p.transpose_b = true;
         // With transpose_b the [6, 5] B acts as [5, 6], so the [3, 5] input yields a [3, 6]
         // output. The [1, 6] C goes through beta, and the Add's six values follow the last axis.
         p.beta = 0.5f;
         p.alpha = 2.0f;
         const NodeId m =
             b.op<ops::Gemm>({x, b.c(random_tensor({6, 5}, 18)), b.c(random_tensor({1, 6}, 19))}, p);
         return b.op<ops::Add>({m, b.c(random_tensor({6}, 20))});
       }},
      {"gemm without C",
       {3, 5},
       [](Builder& b, NodeId x) {
         const NodeId m = b.op<ops::Gemm>({x, b.c(random_tensor({5, 6}, 21))}, ops::GemmParams{});
         // A one-value bias stands for one copy per output column, six here.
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
      // This is an ASSERT, not an EXPECT, because the checks below read the one remaining host.
      ASSERT_EQ(live_ops(g).size(), 1u);
      EXPECT_EQ(host_activation(g), a.kind);
      EXPECT_EQ(st.biases_fused, 1u);
      EXPECT_EQ(st.activations_fused, 1u);
    }
  }
}

// Once HardSwish is the Conv's activation, scalar Muls and Adds after it become the activation's
// post affine step. The fused column counts how many of them join.
TEST(OptimizeFusion, ScalarAffineAfterAFusedActivationJoinsTheConv) {
  struct Case {
    const char* name;
    std::function<NodeId(Builder&, NodeId)> tail;  // applied to Conv + HardSwish
    std::vector<std::string> want;
    std::size_t fused;
  };
  const std::vector<Case> cases = {
      {"mul then add",
       [](Builder& b, NodeId y) {
         return b.op<ops::Add>({b.op<ops::Mul>({y, b.c(f32({1}, {0.7f}))}), b.c(f32({1}, {-0.2f}))});
       },
       {"Conv"},
       2},
      {"scalar first, twice",
       [](Builder& b, NodeId y) {
         const NodeId m = b.op<ops::Mul>({b.c(f32({}, {1.5f})), y});
         // 1.5 is rank 0, 0.3 is [1, 1, 1, 1], the same rank as the Conv output, and -2 is [1].
         // None of them widens the rank-4 output, so all three join and the count is 3.
         return b.op<ops::Mul>({b.op<ops::Add>({b.c(f32({1, 1, 1, 1}, {0.3f})), m}), b.c(f32({1}, {-2.0f}))});
       },
       {"Conv"},
       3},
      {"per channel stays",
       [](Builder& b, NodeId y) {
         // One value per channel is not a scalar, so it cannot become a post affine step.
         return b.op<ops::Mul>({y, b.c(random_tensor({1, 4, 1, 1}, 40))});
       },
       {"Conv", "Mul"},
       0},
      {"a scalar of higher rank would widen the output",
       [](Builder& b, NodeId y) {
         // Against the rank-4 output this rank-5 constant would give a [1, 1, 4, H, W] result, so
         // the Add stays.
         return b.op<ops::Add>({y, b.c(f32({1, 1, 1, 1, 1}, {0.5f}))});
       },
       {"Conv", "Add"},
       0},
      {"a shared activation output stays",
       [](Builder& b, NodeId y) {
         // The activation output feeds both the Mul and the Add, so neither may join the Conv.
         return b.op<ops::Add>({b.op<ops::Mul>({y, b.c(f32({1}, {2.0f}))}), y});
       },
       {"Conv", "Mul", "Add"},
       0},
  };
  for (const Case& c : cases) {
    for (std::size_t groups : {1u, 4u}) {  // dense and depthwise write-outs
      SCOPED_TRACE(std::string(c.name) + (groups == 1 ? " dense" : " depthwise"));
      auto make = [&] {
        Builder b;
        const NodeId x = b.input("x");
        ops::ConvParams p = conv3x3();
        p.groups = groups;
        const NodeId conv =
            b.op<ops::Conv>({x, b.c(random_tensor({4, 4 / static_cast<std::int64_t>(groups), 3, 3}, 41)),
                             b.c(random_tensor({4}, 42))},
                            p);
        return b.done({c.tail(b, b.op<ops::HardSwish>({conv}))});
      };
      OptimizeStats st;
      // The [1, 4, 6, 20] input has the four channels that both the dense and the grouped weights
      // read.
      Graph g = expect_same_results(make, {random_tensor({1, 4, 6, 20}, 43, -3.0f, 3.0f)}, 1e-4, &st);
      EXPECT_EQ(live_ops(g), c.want);
      EXPECT_EQ(st.post_affines_fused, c.fused);
    }
  }
}

// Each case keeps the listed operators: a value has a second reader, a value is a graph output, or
// a constant broadcasts along the wrong axis or would add a dimension.
TEST(OptimizeFusion, NothingFusesThroughSharedValuesOutputsOrWrongAxes) {
  struct Case {
    const char* name;
    Shape x;
    std::function<std::vector<NodeId>(Builder&, NodeId)> make;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"conv output read twice",
       {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 30))}, ops::ConvParams{});
         return std::vector<NodeId>{b.op<ops::Relu>({c}), b.op<ops::Sigmoid>({c})};
       },
       {"Conv", "Relu", "Sigmoid"}},
      {"conv output is a graph output",
       {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 31))}, ops::ConvParams{});
         // The Conv output is itself a graph output, so the Relu cannot replace it.
         return std::vector<NodeId>{b.op<ops::Relu>({c}), c};
       },
       {"Conv", "Relu"}},
      {"conv bias over the last axis",
       {1, 2, 3, 2},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 32))}, ops::ConvParams{});
         // The [1, 2, 3, 2] input makes the last axis as wide as the channel axis. The [2]
         // constant therefore fits by size, yet it broadcasts over width, and a Conv bias must be
         // per channel.
         return std::vector<NodeId>{b.op<ops::Add>({c, b.c(random_tensor({2}, 33))})};
       },
       {"Conv", "Add"}},
      {"conv bias of higher rank",
       {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 34))}, ops::ConvParams{});
         // A rank-5 bias would widen the rank-4 Conv output.
         return std::vector<NodeId>{b.op<ops::Add>({c, b.c(random_tensor({1, 1, 2, 1, 1}, 35))})};
       },
       {"Conv", "Add"}},
      {"matmul bias per row",
       {3, 4},
       [](Builder& b, NodeId x) {
         const NodeId m = b.op<ops::MatMul>({x, b.c(random_tensor({4, 3}, 36))});
         // A [3, 1] constant broadcasts down the rows of the [3, 3] product, while a MatMul bias
         // must run along the last axis.
         return std::vector<NodeId>{b.op<ops::Add>({m, b.c(random_tensor({3, 1}, 37))})};
       },
       {"MatMul", "Add"}},
      {"activation after activation",
       {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 38))}, ops::ConvParams{});
         // The Relu joins the Conv first; the host then already has its activation, so the Sigmoid
         // stays.
         return std::vector<NodeId>{b.op<ops::Sigmoid>({b.op<ops::Relu>({c})})};
       },
       {"Conv", "Sigmoid"}},
      {"clip with a variable bound",
       {1, 2, 3, 3},
       [](Builder& b, NodeId x) {
         const NodeId c = b.op<ops::Conv>({x, b.c(random_tensor({2, 2, 1, 1}, 39))}, ops::ConvParams{});
         // The bound is Neg of a graph input, so it is not constant. The Clip stays, and so does
         // the Neg, since its input is not constant either.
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
    // This second tensor feeds the graph input "lo". It is chosen by comparing case names, so the
    // string must match that case's name exactly.
    if (std::string(c.name) == "clip with a variable bound") in.push_back(f32({}, {0.1f}));
    Graph g = expect_same_results(make, in);
    EXPECT_EQ(live_ops(g), c.want);
  }
}

// Only the exact HardSwish forms are recognised: HardSigmoid with 1/6 and 0.5, or x times a Clip
// to [0, 6] of x + 3, divided by 6 or multiplied by 1/6. The cases cover operand orders and
// groupings.
TEST(OptimizePatterns, HardSwishFormsBecomeOneOperator) {
  auto clip06 = [](Builder& b, NodeId v) {
    return b.op<ops::Clip>({v, b.c(f32({}, {0})), b.c(f32({}, {6}))});
  };
  auto plus3 = [](Builder& b, NodeId x) { return b.op<ops::Add>({x, b.c(f32({}, {3}))}); };
  struct Case {
    const char* name;
    std::function<NodeId(Builder&, NodeId)> make;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"x * hardsigmoid(x)",
       [](Builder& b, NodeId x) {
         return b.op<ops::Mul>({x, b.op<ops::HardSigmoid>({x}, ops::HardSigmoidParams{1.0f / 6, 0.5f})});
       },
       {"HardSwish"}},
      {"x * clip(x + 3) / 6",
       [&](Builder& b, NodeId x) {
         return b.op<ops::Div>({b.op<ops::Mul>({x, clip06(b, plus3(b, x))}), b.c(f32({}, {6}))});
       },
       {"HardSwish"}},
      {"(clip(3 + x) * x) * (1/6)",
       [&](Builder& b, NodeId x) {
         const NodeId sum = b.op<ops::Add>({b.c(f32({}, {3})), x});
         return b.op<ops::Mul>({b.c(f32({}, {1.0f / 6})), b.op<ops::Mul>({clip06(b, sum), x})});
       },
       {"HardSwish"}},
      {"x * (clip(x + 3) / 6)",
       [&](Builder& b, NodeId x) {
         return b.op<ops::Mul>({x, b.op<ops::Div>({clip06(b, plus3(b, x)), b.c(f32({}, {6}))})});
       },
       {"HardSwish"}},
      {"other hardsigmoid",
       [](Builder& b, NodeId x) {
         // A different HardSigmoid parameter gives a different function, so HardSigmoid and Mul
         // stay.
         return b.op<ops::Mul>({x, b.op<ops::HardSigmoid>({x}, ops::HardSigmoidParams{0.2f, 0.5f})});
       },
       {"HardSigmoid", "Mul"}},
      {"clip to 5",
       [&](Builder& b, NodeId x) {
         // Clipping at 5 instead of 6 is not HardSwish, so all four operators stay.
         const NodeId c = b.op<ops::Clip>({plus3(b, x), b.c(f32({}, {0})), b.c(f32({}, {5}))});
         return b.op<ops::Div>({b.op<ops::Mul>({x, c}), b.c(f32({}, {6}))});
       },
       {"Add", "Clip", "Mul", "Div"}},
      {"[1] constant on a value of unknown rank",
       [&](Builder& b, NodeId x) {
         const NodeId r = b.op<ops::Relu>({x});
         // x's rank is undeclared, so the Relu output's rank is unknown, and a [1] divisor could
         // widen a rank-0 value; the chain is left. The other cases divide by rank-0 constants.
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

// The HardSwish written out here reads the Conv output twice inside its own pattern. Once it is
// found, it fuses into the Conv as the activation. The trailing [1] constant cannot widen the Conv
// output, whose rank is known.
TEST(OptimizePatterns, HardSwishAfterConvEndsInTheConvolution) {
  auto make = [] {
    Builder b;
    const NodeId x = b.input("x");
    const NodeId c =
        b.op<ops::Conv>({x, b.c(random_tensor({4, 3, 3, 3}, 51)), b.c(random_tensor({4}, 52))}, conv3x3());
    const NodeId t = b.op<ops::Mul>(
        {c, b.op<ops::Clip>({b.op<ops::Add>({c, b.c(f32({}, {3}))}), b.c(f32({}, {0})), b.c(f32({}, {6}))})});
    return b.done({b.op<ops::Mul>({t, b.c(f32({1}, {1.0f / 6}))})});
  };
  Graph g = expect_same_results(make, {random_tensor({1, 3, 6, 6}, 53, -3.0f, 3.0f)});
  EXPECT_EQ(live_ops(g), (std::vector<std::string>{"Conv"}));
  EXPECT_EQ(host_activation(g), kernels::ActivationKind::HardSwish);
}

// gamma and beta have eight values, the width of the last axis of the [2, 3, 8] input. With
// neither of them and no declared shape the chain stays; declaring the shape lets it become
// LayerNormalization.
TEST(OptimizePatterns, LayerNormalizationWrittenOut) {
  struct Case {
    const char* name;
    bool use_pow, gamma, beta;
    std::vector<std::int64_t> axes;
    std::optional<Shape> declared;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"pow, scale and shift", true, true, true, {-1}, std::nullopt, {"LayerNormalization"}},
      {"mul, scale only", false, true, false, {-1}, std::nullopt, {"LayerNormalization"}},
      {"bare, width declared", true, false, false, {-1}, Shape{2, 3, 8}, {"LayerNormalization"}},
      {"bare, width unknown",
       true,
       false,
       false,
       {-1},
       std::nullopt,
       {"ReduceMean", "Sub", "Pow", "ReduceMean", "Add", "Sqrt", "Div"}},
      {"axis 2 only fits rank 3",
       true,
       true,
       true,
       {2},
       std::nullopt,
       {"ReduceMean", "Sub", "Pow", "ReduceMean", "Add", "Sqrt", "Div", "Mul", "Add"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&] {
      Builder b;
      // When c.declared is empty, x's shape and rank are unknown, so axis 2 cannot be shown to be
      // the last axis and that case keeps every operator.
      const NodeId x = b.input("x", c.declared);
      std::optional<Tensor> g, be;
      if (c.gamma) g = random_tensor({8}, 60);
      if (c.beta) be = random_tensor({8}, 61);
      // use_pow selects the written-out form; the case with use_pow false must be recognised as
      // well.
      return b.done({layer_norm_by_hand(b, x, c.use_pow, g, be, c.axes)});
    };
    OptimizeStats st;
    Graph g = expect_same_results(make, {random_tensor({2, 3, 8}, 62, -3.0f, 3.0f)}, 1e-4, &st);
    EXPECT_EQ(live_ops(g), c.want);
  }
}

// Runs its body graph and returns the body's outputs: enough of If/Loop to
// test captures.
}  // namespace
}  // namespace mdlx
