// If, Loop and the sequence operators on hand-built graphs, for what the
// ONNX fixtures cannot show: loops onnxruntime would never finish, long
// loops, bodies built as the model-file reader builds them (explicit
// capture ids, captures two scopes out), run-time checks the ONNX reader
// already makes at build time, operands of the wrong kind, and sizes that
// must be refused before anything is allocated.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mdlx/graph.h"
#include "mdlx/ops/add.h"
#include "mdlx/ops/concat_from_sequence.h"
#include "mdlx/ops/identity.h"
#include "mdlx/ops/if.h"
#include "mdlx/ops/loop.h"
#include "mdlx/ops/sequence.h"
#include "mdlx/ops/split_to_sequence.h"
#include "mdlx/ops/transpose.h"
#include "mdlx/ops/unary_math.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::run_op;

// Builds uint8 tensors, which the Loop and If conditions use as bools.
Tensor u8(Shape shape, const std::vector<std::uint8_t>& v) {
  return test::make<std::uint8_t>(std::move(shape), v);
}

// A Loop body (i, c, carried...) -> (c_out, carried..., scans...) whose
// nodes the caller adds; `make` gets the graph and the input ids.
template <class Make>
std::shared_ptr<const ops::Loop> make_loop(std::size_t carried, Make make) {
  // The body's inputs are i, c and then one value per carried input, all with no type or shape.
  Graph body;
  std::vector<NodeId> in{body.add_value("i", std::nullopt, std::nullopt),
                         body.add_value("c", std::nullopt, std::nullopt)};
  for (std::size_t j = 0; j < carried; ++j)
    in.push_back(body.add_value("x" + std::to_string(j), std::nullopt, std::nullopt));
  body.set_input_ids(in);
  // The ids `make` returns become the body outputs: the next condition first, then the carried
  // values, then the scan outputs.
  body.set_output_ids(make(body, in));
  return std::make_shared<ops::Loop>(ops::LoopParams{std::move(body)});
}

TEST(LoopOp, ALoopThatCannotEndIsRefusedUpFront) {
  // Without a trip count, a body that hands back its condition unchanged or
  // a constant true would run for ever.
  auto passthrough = make_loop(0, [](Graph&, const std::vector<NodeId>& in) {
    // Hands back its own condition input unchanged; with no carried values, in[0] (the iteration
    // number) becomes the one scan output.
    return std::vector<NodeId>{in[1], in[0]};
  });
  auto constant_true = make_loop(0, [](Graph& g, const std::vector<NodeId>& in) {
    return std::vector<NodeId>{g.add_constant("yes", Tensor::scalar<std::uint8_t>(1)), in[0]};
  });
  for (const auto& loop : {passthrough, constant_true}) {
    // Both a missing condition and a true one must be refused as endless when there is no trip
    // count.
    for (const std::optional<Value>& cond : {std::optional<Value>(), std::optional<Value>(u8({}, {1}))}) {
      auto r = run_op(loop, {std::nullopt, cond});
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find("the loop never ends"), std::string::npos) << r.error().message();
    }
    // A trip count bounds it, and a false condition never enters it.
    auto bounded = run_op(loop, {i32({}, {3}), std::nullopt});
    ASSERT_TRUE(bounded) << bounded.error().message();
    EXPECT_TRUE(test::tensor_equals<std::int32_t>(*(*bounded)[0].as_tensor(), {3}, {0, 1, 2}));
    // A false condition of shape [1] is accepted, and zero iterations stack to a scan output of
    // shape [0].
    auto never = run_op(loop, {std::nullopt, u8({1}, {0})});
    ASSERT_TRUE(never) << never.error().message();
    EXPECT_EQ((*never)[0].as_tensor()->shape(), (Shape{0}));
  }
}

TEST(LoopOp, LongLoopsStackEveryIteration) {
  // Scan outputs: the iteration number, a transposed (strided) view of the
  // carried value, and an element with no data.
  auto loop = make_loop(1, [](Graph& g, const std::vector<NodeId>& in) {
    const NodeId t = g.add_value("t", std::nullopt, std::nullopt);
    g.add_operator("transpose", std::make_shared<ops::Transpose>(ops::TransposeParams{}), {in[2]}, {t});
    const NodeId empty = g.add_constant("empty", *Tensor::empty(DataType::Float, {0, 3}));
    // Outputs: the condition and the carried value unchanged, then scans of i, of the transpose
    // and of the [0, 3] constant.
    return std::vector<NodeId>{in[1], in[2], in[0], t, empty};
  });
  const std::int32_t trips = 1000;
  // The last argument is the node's output count: the final carried value plus three scans.
  auto r = run_op(loop, {i32({}, {trips}), std::nullopt, f32({2, 3}, {1, 2, 3, 4, 5, 6})}, 4);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::int32_t> iters(trips);
  std::vector<float> transposed;
  for (std::int32_t i = 0; i < trips; ++i) {
    iters[i] = i;
    // The transpose of [[1, 2, 3], [4, 5, 6]] is [[1, 4], [2, 5], [3, 6]], stacked once per trip.
    transposed.insert(transposed.end(), {1, 4, 2, 5, 3, 6});
  }
  EXPECT_TRUE(test::tensor_equals<float>(*(*r)[0].as_tensor(), {2, 3}, {1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(test::tensor_equals<std::int32_t>(*(*r)[1].as_tensor(), {trips}, iters));
  EXPECT_TRUE(test::tensor_equals<float>(*(*r)[2].as_tensor(), {trips, 3, 2}, transposed));
  // Elements with no data still stack, giving shape [1000, 0, 3].
  EXPECT_EQ((*r)[3].as_tensor()->shape(), (Shape{trips, 0, 3}));
}

TEST(LoopOp, AFailureInTheBodyNamesBothOperators) {
  auto loop = make_loop(1, [](Graph& g, const std::vector<NodeId>& in) {
    // k has shape [4], which cannot broadcast with the carried [2, 3], so the inner Add fails on
    // the first trip.
    const NodeId k = g.add_constant("k", f32({4}, {1, 2, 3, 4}));
    const NodeId y = g.add_value("y", std::nullopt, std::nullopt);
    g.add_operator("inner_add", std::make_shared<ops::Add>(), {in[2], k}, {y});
    return std::vector<NodeId>{in[1], y};
  });
  auto r = run_op(loop, {i32({}, {2}), std::nullopt, f32({2, 3}, {1, 2, 3, 4, 5, 6})});
  ASSERT_FALSE(r);
  // rfind(..., 0) == 0 checks a prefix: the Loop's message wraps the inner Add's message, and
  // inner() keeps the inner error itself.
  EXPECT_EQ(r.error().message().rfind("Loop operator \"op\" failed: Add operator \"inner_add\" failed: ", 0),
            0u)
      << r.error().message();
  ASSERT_NE(r.error().inner(), nullptr);
}

// Outer graph: w = Neg(w_in); the body names w through its capture ids,
// as bodies read from model files do.
TEST(LoopOp, BodiesReadOuterValuesThroughTheirCaptureIds) {
  Graph body;
  const NodeId i = body.add_value("i", std::nullopt, std::nullopt);
  const NodeId c = body.add_value("c", std::nullopt, std::nullopt);
  const NodeId x = body.add_value("x", std::nullopt, std::nullopt);
  // w is not a body input; it is listed as a capture id below, and the outer graph has a value
  // with the same name.
  const NodeId w = body.add_value("w", std::nullopt, std::nullopt);
  const NodeId y = body.add_value("y", std::nullopt, std::nullopt);
  body.add_operator("add", std::make_shared<ops::Add>(), {x, w}, {y});
  body.set_input_ids({i, c, x});
  body.set_output_ids({c, y});
  body.set_capture_ids({w});

  Graph g;
  const NodeId w_in = g.add_value("w_in", std::nullopt, std::nullopt);
  const NodeId x0 = g.add_value("x0", std::nullopt, std::nullopt);
  const NodeId m = g.add_constant("m", Tensor::scalar<std::int32_t>(3));
  const NodeId gw = g.add_value("w", std::nullopt, std::nullopt);
  const NodeId out = g.add_value("out", std::nullopt, std::nullopt);
  g.add_operator("neg", std::make_shared<ops::Neg>(), {w_in}, {gw});
  g.add_operator("loop", std::make_shared<ops::Loop>(ops::LoopParams{std::move(body)}), {m, std::nullopt, x0},
                 {out});
  g.set_input_ids({w_in, x0});
  g.set_output_ids({out});
  // w = -[1, 2] = [-1, -2], added to x on each of 3 trips: 10 becomes 7 and 20 becomes 14.
  auto r = g.run({{w_in, f32({2}, {1, 2})}, {x0, f32({2}, {10, 20})}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(test::tensor_equals<float>(*(*r)[0].as_tensor(), {2}, {7, 14}));
}

TEST(IfOp, ABranchTwoScopesInReadsTheTopGraph) {
  // top: w = Neg(w_in); Loop body: If(c) whose branches read w, which the
  // loop body itself never names.
  auto branch = [](bool negate) {
    // Each branch only reads w through its capture id; `negate` chooses between Neg and Identity.
    Graph b;
    const NodeId w = b.add_value("w", std::nullopt, std::nullopt);
    const NodeId y = b.add_value("y", std::nullopt, std::nullopt);
    if (negate) {
      b.add_operator("neg", std::make_shared<ops::Neg>(), {w}, {y});
    } else {
      b.add_operator("id", std::make_shared<ops::Identity>(), {w}, {y});
    }
    b.set_output_ids({y});
    b.set_capture_ids({w});
    return b;
  };
  auto loop = make_loop(0, [&](Graph& g, const std::vector<NodeId>& in) {
    const NodeId s = g.add_value("s", std::nullopt, std::nullopt);
    // The then branch is the Identity one. The expected [-1, -2] for both trips shows that branch
    // ran and read the top graph's w = -[1, 2].
    g.add_operator("if", std::make_shared<ops::If>(ops::IfParams{branch(false), branch(true)}), {in[1]}, {s});
    return std::vector<NodeId>{in[1], s};
  });
  Graph g;
  const NodeId w_in = g.add_value("w_in", std::nullopt, std::nullopt);
  const NodeId gw = g.add_value("w", std::nullopt, std::nullopt);
  const NodeId out = g.add_value("out", std::nullopt, std::nullopt);
  const NodeId m = g.add_constant("m", Tensor::scalar<std::int32_t>(2));
  g.add_operator("neg", std::make_shared<ops::Neg>(), {w_in}, {gw});
  g.add_operator("loop", loop, {m, std::nullopt}, {out});
  g.set_input_ids({w_in});
  g.set_output_ids({out});
  auto r = g.run({{w_in, f32({2}, {1, 2})}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(test::tensor_equals<float>(*(*r)[0].as_tensor(), {2, 2}, {-1, -2, -1, -2}));
}

// A branch with no inputs that outputs one unnamed scalar constant per value.
Graph constant_branch(std::vector<float> values) {
  Graph b;
  std::vector<NodeId> outs;
  for (float v : values) outs.push_back(b.add_constant(std::nullopt, Tensor::scalar<float>(v)));
  b.set_output_ids(outs);
  return b;
}

TEST(IfOp, RefusesWhatTheModelReaderDoesNotCheck) {
  struct Case {
    const char* what;
    std::vector<float> then_outputs, else_outputs;
    std::optional<Value> cond;
    std::size_t node_outputs;
    const char* message;
  };
  const Case cases[] = {
      {"branches disagree",
       {1},
       {1, 2},
       u8({}, {1}),
       1,
       "the branches disagree: then_branch has 1 outputs, else_branch 2"},
      {"more node outputs", {1}, {2}, u8({}, {1}), 2, "the node has 2 outputs but the branches only 1"},
      {"float condition",
       {1},
       {2},
       f32({}, {1}),
       1,
       "the condition must be one bool (uint8) element, got float []"},
      {"empty condition",
       {1},
       {2},
       u8({0}, {}),
       1,
       "the condition must be one bool (uint8) element, got uint8 [0]"},
      {"sequence condition",
       {1},
       {2},
       Sequence{DataType::UInt8, {u8({}, {1})}},
       1,
       "input 0 must be a tensor, got sequence of 1 uint8"},
      {"no condition", {1}, {2}, std::nullopt, 1, "input 0 is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto op = std::make_shared<ops::If>(
        ops::IfParams{constant_branch(c.then_outputs), constant_branch(c.else_outputs)});
    // node_outputs sets how many outputs the If node declares.
    auto r = run_op(op, {c.cond}, c.node_outputs);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
}

TEST(SequenceOps, OperandsOfTheWrongKindAreRefused) {
  const Tensor t = f32({2}, {1, 2});
  const Sequence s{DataType::Float, {t}};
  struct Case {
    std::shared_ptr<const Operator> op;
    std::vector<std::optional<Value>> inputs;
    const char* message;
  };
  const Case cases[] = {
      {std::make_shared<ops::SequenceAt>(), {t, i32({}, {0})}, "input 0 must be a sequence, got float [2]"},
      {std::make_shared<ops::SequenceAt>(),
       {s, f32({}, {0})},
       "the position must be one int32 element, got float []"},
      {std::make_shared<ops::SequenceAt>(), {s, i32({2}, {0, 0})}, "the position must be one int32 element"},
      {std::make_shared<ops::SequenceLength>(), {t}, "input 0 must be a sequence"},
      {std::make_shared<ops::SequenceInsert>(), {t, t}, "input 0 must be a sequence"},
      {std::make_shared<ops::SequenceInsert>(), {s, s}, "input 1 must be a tensor, got sequence of 1 float"},
      {std::make_shared<ops::SequenceErase>(), {t}, "input 0 must be a sequence"},
      {std::make_shared<ops::SequenceConstruct>(), {t, s}, "input 1 must be a tensor"},
      {std::make_shared<ops::ConcatFromSequence>(), {t}, "input 0 must be a sequence"},
      {std::make_shared<ops::SplitToSequence>(), {s}, "input 0 must be a tensor"},
      {std::make_shared<ops::SplitToSequence>(), {t, f32({}, {1})}, "split must be an integer tensor"},
      {std::make_shared<ops::SplitToSequence>(), {t, i32({1, 2}, {1, 1})}, "split must be a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op->name()) + ": " + c.message);
    auto r = run_op(c.op, c.inputs);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
}

TEST(SequenceOps, SequencesOfMillionsOfEmptyPiecesAreRefused) {
  // [2^21, 0] holds no data, but one tensor per piece would be gigabytes.
  const Tensor x = *Tensor::empty(DataType::Float, {std::int64_t{1} << 21, 0});
  for (const std::optional<Value>& split : {std::optional<Value>(), std::optional<Value>(i32({}, {1}))}) {
    auto r = run_op(std::make_shared<ops::SplitToSequence>(), {x, split});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RunError::Kind::TooLarge) << r.error().message();
  }
  // Empty pieces as such are fine.
  auto ok = run_op(std::make_shared<ops::SplitToSequence>(), {*Tensor::empty(DataType::Float, {1000, 0})});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ((*ok)[0].as_sequence()->items.size(), 1000u);
  EXPECT_EQ((*ok)[0].as_sequence()->items[999].shape(), (Shape{1, 0}));
}

TEST(SequenceOps, LargeJoinsOfStridedElementsMatchAReference) {
  // Big enough for the parallel copy; the second element is a transposed view.
  const std::int64_t rows = 700, a_cols = 300, b_cols = 500;
  std::vector<float> av(rows * a_cols), bv(b_cols * rows);
  for (std::size_t k = 0; k < av.size(); ++k) av[k] = static_cast<float>(k);
  for (std::size_t k = 0; k < bv.size(); ++k) bv[k] = -static_cast<float>(k);
  const Tensor a = f32({rows, a_cols}, av);
  const Tensor b = *f32({b_cols, rows}, bv).permute({1, 0});
  std::vector<float> want;
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t k = 0; k < a_cols; ++k) want.push_back(av[r * a_cols + k]);
    // b's element (r, k) is bv[k * rows + r] because b is the transpose of the stored data.
    for (std::int64_t k = 0; k < b_cols; ++k) want.push_back(bv[k * rows + r]);
  }
  auto r = run_op(std::make_shared<ops::ConcatFromSequence>(ops::ConcatFromSequenceParams{1, false}),
                  {Sequence{DataType::Float, {a, b}}});
  ASSERT_TRUE(r) << r.error().message();
  // The result shape [rows, a_cols + b_cols] shows the pieces joined along axis 1 with no axis
  // added.
  EXPECT_TRUE(test::tensor_equals<float>(*(*r)[0].as_tensor(), {rows, a_cols + b_cols}, want));
}

}  // namespace
}  // namespace mdlx
