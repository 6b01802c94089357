/*
 * Tests the Graph executor with small hand-built graphs and three helper operators. Probe copies
 * its input while counting calls and live outputs, Fixed returns a set number of outputs, and
 * CallBody runs a body graph through the operator context. Node ids are handed out from 1 in the
 * order nodes are added, with values and operators sharing one numbering, and the tests hard-code
 * those ids. The cases cover pruning to the requested outputs, feeding intermediate values,
 * freeing values after their last use, concurrent runs on one graph, the exact text of planning
 * errors, and bodies that capture outer values by name.
 */
#include "mdlx/graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mdlx/ops/add.h"
#include "mdlx/ops/identity.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::tensor_equals;

// Copies its input and counts calls and live outputs: every tensor it makes
// decrements `live` when its storage goes, so a run's memory use is seen.
struct Probe final : Operator {
  // Owned by the caller, so the count outlives the graph and can be reset between runs.
  std::atomic<int>* calls;
  // Held through a shared_ptr so that each tensor's deleter keeps the counter alive even after the
  // Probe is gone.
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
  // The highest value live has reached; it is mutable because run is const.
  mutable std::atomic<int> max_live{0};
  explicit Probe(std::atomic<int>* c) : calls(c) {}

  std::string_view name() const override { return "Probe"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext&) const override {
    ++*calls;
    const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
    std::vector<float> copy = x->to_vector<float>();
    auto holder = std::make_shared<std::vector<float>>(std::move(copy));
    // Counts this output as live before the tensor exists, then raises the peak.
    int now = ++*live;
    if (now > max_live) max_live = now;
    // The null shared_ptr only carries the deleter. When the tensor's last owner lets go, the
    // deleter decrements live and frees the captured copy along with itself.
    std::shared_ptr<void> keep(static_cast<void*>(nullptr), [holder, live = live](void*) { --*live; });
    // The tensor borrows the copied floats rather than owning them, so their lifetime is tied to
    // keep.
    auto t = Tensor::borrowed(DataType::Float, x->shape(), holder->data(), std::shared_ptr<const void>(keep));
    OpOutputs out;
    out.push_back(SUPPORT_TRY(std::move(t)));
    return out;
  }
};

// Returns a fixed number of outputs, whatever the node asks.
struct Fixed final : Operator {
  // Used to trigger the executor's check that an operator returns as many outputs as its node
  // lists.
  std::size_t n;
  explicit Fixed(std::size_t count) : n(count) {}
  std::string_view name() const override { return "Fixed"; }
  RunResult<OpOutputs> run(OpInputs&, const OpContext&) const override {
    return OpOutputs(n, Value(Tensor::scalar<float>(1)));
  }
};

// Runs a body graph that captures outer values by name; input 0 is passed
// as the body's first input.
struct CallBody final : Operator {
  std::shared_ptr<const Graph> body;
  explicit CallBody(std::shared_ptr<const Graph> g) : body(std::move(g)) {}
  std::string_view name() const override { return "CallBody"; }
  std::vector<const Graph*> subgraphs() const override { return {body.get()}; }
  // Only input 0 is forwarded, moved out with take. The body's captured values come from the
  // enclosing run through run_body, as the capture test shows.
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override {
    std::vector<std::pair<NodeId, Value>> in;
    if (inputs.has(0)) in.emplace_back(body->input_ids()[0], inputs.take(0));
    return ctx.run_body(*body, std::move(in), body->output_ids());
  }
};

std::vector<float> floats(const Value& v) { return v.as_tensor()->to_vector<float>(); }

// x (input), c (constant): a = x + c, b = a + a, side = Probe(x).
struct Diamond {
  // Ids run x 1, c 2, a 3, b 4, side 5, add1 6, add2 7, probe 8, and the tests below hard-code
  // several of them.
  Graph g{8};
  std::atomic<int> probe_calls{0};
  NodeId x, c, a, b, side;
  Diamond() {
    x = g.add_value("x", std::vector<Dim>{Dim::fixed(2)}, DataType::Float);
    c = g.add_constant("c", f32({2}, {10, 20}));
    a = g.add_value("a", std::nullopt, std::nullopt);
    b = g.add_value("b", std::nullopt, std::nullopt);
    side = g.add_value("side", std::nullopt, std::nullopt);
    g.add_operator("add1", std::make_shared<ops::Add>(), {x, c}, {a});
    g.add_operator("add2", std::make_shared<ops::Add>(), {a, a}, {b});
    g.add_operator("probe", std::make_shared<Probe>(&probe_calls), {x}, {side});
    g.set_input_ids({x});
    g.set_output_ids({b});
  }
  // With the default arguments x is (1, 2), so a = (11, 22) and b = (22, 44).
  std::vector<std::pair<NodeId, Value>> in(float v0 = 1, float v1 = 2) {
    std::vector<std::pair<NodeId, Value>> v;
    v.emplace_back(x, f32({2}, {v0, v1}));
    return v;
  }
};

TEST(GraphTest, NodesAreNumberedInOrderOfAdding) {
  Diamond d;
  EXPECT_EQ(d.x, 1u);
  EXPECT_EQ(d.side, 5u);
  EXPECT_EQ(d.g.node_count(), 8u);
  EXPECT_EQ(d.g.get_node(0), nullptr);
  EXPECT_EQ(d.g.get_node(9), nullptr);
  const ValueNode* xv = d.g.get_node(d.x)->as_value();
  ASSERT_TRUE(xv && xv->shape);
  EXPECT_EQ(*xv->shape, std::vector<Dim>{Dim::fixed(2)});
  EXPECT_EQ(d.g.find_node("add2"), NodeId{7});
  EXPECT_EQ(d.g.find_node("nope"), std::nullopt);
  // Removing a node also frees its name. The second removal fails, and the next node gets id 9, so
  // removed ids are not reused.
  EXPECT_TRUE(d.g.remove_node(7));
  EXPECT_FALSE(d.g.remove_node(7));
  EXPECT_EQ(d.g.find_node("add2"), std::nullopt);
  EXPECT_EQ(d.g.add_value("later", std::nullopt, std::nullopt), 9u);
}

TEST(GraphTest, RunsOnlyWhatTheOutputsNeedInAnyOrder) {
  Diamond d;
  struct Case {
    std::vector<NodeId> outputs;
    std::vector<std::vector<float>> want;
    int probe_calls;
  };
  // side is reached only through probe, so probe runs only when side is requested. Repeated or
  // reordered outputs come back in the order asked, and an empty list returns no values.
  const Case cases[] = {
      {{d.b}, {{22, 44}}, 0},
      {{d.a, d.b}, {{11, 22}, {22, 44}}, 0},
      {{d.b, d.a}, {{22, 44}, {11, 22}}, 0},
      {{d.b, d.b}, {{22, 44}, {22, 44}}, 0},
      {{d.side, d.b}, {{1, 2}, {22, 44}}, 1},
      {{d.x}, {{1, 2}}, 0},
      {{d.c}, {{10, 20}}, 0},
      {{}, {}, 0},
  };
  for (const Case& c : cases) {
    d.probe_calls = 0;
    auto out = d.g.run(d.in(), c.outputs);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(floats((*out)[i]), c.want[i]);
    EXPECT_EQ(d.probe_calls, c.probe_calls);
  }
  // Giving an intermediate value skips the operators that make it.
  std::vector<std::pair<NodeId, Value>> given;
  // With a given directly, neither x nor add1 is needed: b = a + a = (2, 2).
  given.emplace_back(d.a, f32({2}, {1, 1}));
  auto out = d.g.run(std::move(given), std::vector<NodeId>{d.b});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(floats((*out)[0]), (std::vector<float>{2, 2}));
  // The constant was never written in place.
  EXPECT_TRUE(tensor_equals<float>(d.g.get_node(d.c)->as_constant()->tensor(), {2}, {10, 20}));
}

TEST(GraphTest, FreesValuesAfterTheirLastUse) {
  std::atomic<int> calls{0};
  auto probe = std::make_shared<Probe>(&calls);
  Graph g;
  NodeId prev = g.add_value("v0", std::nullopt, std::nullopt);
  g.set_input_ids({prev});
  // All six steps share one Probe instance, so its counters cover the whole chain from v0 to v6.
  for (int i = 1; i <= 6; ++i) {
    NodeId next = g.add_value("v" + std::to_string(i), std::nullopt, std::nullopt);
    g.add_operator(std::nullopt, probe, {prev}, {next});
    prev = next;
  }
  std::vector<std::pair<NodeId, Value>> in;
  // Id 1 is v0, the first node added.
  in.emplace_back(1, f32({3}, {1, 2, 3}));
  {
    auto out = g.run(std::move(in), std::vector<NodeId>{prev});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(calls, 6);
    // While a step runs, only its input and its output are alive.
    EXPECT_EQ(probe->max_live, 2);
    // After the run only the returned v6 is alive, held by out; leaving the scope drops the count
    // to zero.
    EXPECT_EQ(*probe->live, 1);
  }
  EXPECT_EQ(*probe->live, 0);
}

TEST(GraphTest, ConcurrentRunsAgree) {
  // A longer chain of adds, so that runs overlap.
  Graph g;
  const NodeId x = g.add_value("x", std::nullopt, std::nullopt);
  const NodeId one = g.add_constant("one", f32({}, {1}));
  NodeId prev = x;
  // Each round computes next = prev + 1 and twice = next + prev, so v becomes 2v + 1, fifty times
  // over. The scalar constant broadcasts over the 64 elements.
  for (int i = 0; i < 50; ++i) {
    const NodeId next = g.add_value(std::nullopt, std::nullopt, std::nullopt);
    g.add_operator(std::nullopt, std::make_shared<ops::Add>(), {prev, one}, {next});
    const NodeId twice = g.add_value(std::nullopt, std::nullopt, std::nullopt);
    g.add_operator(std::nullopt, std::make_shared<ops::Add>(), {next, prev}, {twice});
    prev = twice;
  }
  // The lambda repeats the same float additions in the same order, so an exact comparison is
  // valid.
  auto expected = [](float v) {
    for (int i = 0; i < 50; ++i) v = (v + 1) + v;
    return v;
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 40; ++k) {
        // Seven tiny starting values are spread over the threads and iterations, and every run
        // uses the one shared graph.
        const float v = static_cast<float>((t * 40 + k) % 7) * 1e-12f;
        std::vector<std::pair<NodeId, Value>> in;
        in.emplace_back(x, f32({64}, std::vector<float>(64, v)));
        auto out = g.run(std::move(in), std::vector<NodeId>{prev});
        // Failures are counted in an atomic and checked once, after all threads have joined.
        if (!out || floats((*out)[0]) != std::vector<float>(64, expected(v))) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

TEST(GraphTest, PlanErrorsAreClear) {
  // Every case builds on x (1) and y (2), so the first operator added becomes node 3. In "operator
  // output not a value" the Identity lists its own id 3 as its output, which leaves y without a
  // producer; this is reported as a missing input, not an invalid graph.
  struct Case {
    const char* what;
    std::function<void(Graph&)> build;
    std::vector<NodeId> outputs;
    bool give_x;
    RunError::Kind kind;
    std::string message;
  };
  // Node 1 is always the value x, node 2 a value y.
  const Case cases[] = {
      {"missing input",
       [](Graph&) {},
       {1},
       false,
       RunError::Kind::MissingInput,
       "value node 1 (\"x\") has no value: it is not an input given to this run and no operator computes it"},
      {"output id 0", [](Graph&) {}, {0}, true, RunError::Kind::InvalidGraph, "output id 0 names no node"},
      {"output id beyond",
       [](Graph&) {},
       {99},
       true,
       RunError::Kind::InvalidGraph,
       "output id 99 names no node"},
      {"operator input beyond",
       [](Graph& g) { g.add_operator("id", std::make_shared<ops::Identity>(), {NodeId{40}}, {NodeId{2}}); },
       {2},
       true,
       RunError::Kind::InvalidGraph,
       "input id 40 of node 3 (\"id\") names no node"},
      {"operator output not a value",
       [](Graph& g) { g.add_operator("id", std::make_shared<ops::Identity>(), {NodeId{1}}, {NodeId{3}}); },
       {2},
       true,
       RunError::Kind::MissingInput,
       "value node 2 (\"y\") has no value: it is not an input given to this run and no operator computes it"},
      {"cycle",
       [](Graph& g) {
         // Here z is node 3, f node 4 and g node 5. f and g feed each other through y and z, and
         // the error names f, node 4.
         const NodeId z = g.add_value("z", std::nullopt, std::nullopt);
         g.add_operator("f", std::make_shared<ops::Identity>(), {z}, {NodeId{2}});
         g.add_operator("g", std::make_shared<ops::Identity>(), {NodeId{2}}, {z});
       },
       {2},
       true,
       RunError::Kind::InvalidGraph,
       "the graph has a cycle through node 4 (\"f\")"},
      {"two producers",
       [](Graph& g) {
         // Two operators writing y make the graph invalid, even though either one alone could run.
         g.add_operator("f", std::make_shared<ops::Identity>(), {NodeId{1}}, {NodeId{2}});
         g.add_operator("g", std::make_shared<ops::Identity>(), {NodeId{1}}, {NodeId{2}});
       },
       {2},
       true,
       RunError::Kind::InvalidGraph,
       "value node 2 (\"y\") is the output of more than one operator"},
      {"too few outputs",
       [](Graph& g) {
         // The nullopt slot leaves the node's first output unused but still counted, so the node
         // expects 2 outputs while Fixed returns 1.
         g.add_operator("fix", std::make_shared<Fixed>(1), {}, {std::nullopt, NodeId{2}});
       },
       {2},
       true,
       RunError::Kind::InvalidGraph,
       "Fixed operator \"fix\" failed: returned 1 outputs but the node expects 2"},
      {"operator asked as output",
       [](Graph& g) {
         // The operator becomes node 3, so asking for output 3 names an operator, not a value.
         g.add_operator(std::nullopt, std::make_shared<ops::Identity>(), {NodeId{1}}, {NodeId{2}});
       },
       {3},
       true,
       RunError::Kind::InvalidGraph,
       "node 3 is an operator, not a value"},
      {"removed value",
       [](Graph& g) {
         const NodeId z = g.add_value("z", std::nullopt, std::nullopt);
         g.add_operator("f", std::make_shared<ops::Identity>(), {z}, {NodeId{2}});
         // After z is removed, f still reads node 3, and run reports this as an error.
         g.remove_node(z);
       },
       {2},
       true,
       RunError::Kind::InvalidGraph,
       "node 3 (\"z\") was removed but is still used"},
  };
  for (const Case& c : cases) {
    Graph g;
    g.add_value("x", std::nullopt, std::nullopt);
    g.add_value("y", std::nullopt, std::nullopt);
    c.build(g);
    std::vector<std::pair<NodeId, Value>> in;
    // give_x feeds x a one-element value; it is false only in the "missing input" case.
    if (c.give_x) in.emplace_back(1, f32({1}, {0}));
    auto out = g.run(std::move(in), c.outputs);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().kind(), c.kind) << c.what;
    EXPECT_EQ(out.error().message(), c.message) << c.what;
  }

  Diamond d;
  auto twice = d.in();
  // A second entry for x makes the input list name id 1 twice.
  twice.emplace_back(d.x, f32({2}, {0, 0}));
  EXPECT_EQ(d.g.run(std::move(twice)).error().message(), "input id 1 is given twice");
  std::vector<std::pair<NodeId, Value>> to_op;
  // Id 6 in the diamond is the operator add1.
  to_op.emplace_back(6, f32({2}, {0, 0}));
  EXPECT_EQ(d.g.run(std::move(to_op)).error().message(), "input id 6 is not a value node: node 6 (\"add1\")");
  std::vector<std::pair<NodeId, Value>> beyond;
  beyond.emplace_back(1000, f32({2}, {0, 0}));
  EXPECT_EQ(d.g.run(std::move(beyond)).error().message(), "input id 1000 names no node");
}

TEST(GraphTest, BodiesCaptureOuterValuesByName) {
  // Body: out = inner_in + outer_v, where outer_v is captured.
  auto body = std::make_shared<Graph>();
  const NodeId bin = body->add_value("inner_in", std::nullopt, std::nullopt);
  const NodeId bcap = body->add_value("outer_v", std::nullopt, std::nullopt);
  const NodeId bout = body->add_value("inner_out", std::nullopt, std::nullopt);
  body->add_operator("inner_add", std::make_shared<ops::Add>(), {bin, bcap}, {bout});
  body->set_input_ids({bin});
  body->set_output_ids({bout});
  // The capture list marks outer_v as filled from the enclosing graph rather than from the body's
  // inputs.
  body->set_capture_ids({bcap});

  // Outer: outer_v = x + x (used only by the body), y = CallBody(x).
  Graph g;
  const NodeId x = g.add_value("x", std::nullopt, std::nullopt);
  const NodeId v = g.add_value("outer_v", std::nullopt, std::nullopt);
  const NodeId y = g.add_value("y", std::nullopt, std::nullopt);
  // No outer operator reads outer_v, yet the run still computes it for the body's capture. x = (1,
  // 2) gives outer_v = (2, 4), so y = (1, 2) + (2, 4) = (3, 6).
  g.add_operator("make_v", std::make_shared<ops::Add>(), {x, x}, {v});
  g.add_operator("call", std::make_shared<CallBody>(body), {x}, {y});
  TimingReport report;
  RunOptions options;
  options.timing = &report;
  std::vector<std::pair<NodeId, Value>> in;
  in.emplace_back(x, f32({2}, {1, 2}));
  auto out = g.run(std::move(in), std::vector<NodeId>{y}, &options);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(floats((*out)[0]), (std::vector<float>{3, 6}));
  const auto entries = report.entries();
  // The report holds one entry per operator type, Add and CallBody, and the Add entry counts both
  // calls.
  ASSERT_EQ(entries.size(), 2u);
  const auto add = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.op == "Add"; });
  ASSERT_NE(add, entries.end());
  EXPECT_EQ(add->count, 2u);  // make_v and the body's inner_add
  EXPECT_NE(report.format().find("CallBody"), std::string::npos);

  // An error inside the body names both operators, outer first.
  std::vector<std::pair<NodeId, Value>> bad;
  bad.emplace_back(x, f32({3}, {1, 2, 3}));
  Graph g2;
  const NodeId x2 = g2.add_value("x", std::nullopt, std::nullopt);
  // Here outer_v is a constant of shape (2) while x has shape (3), so the body's add cannot
  // broadcast. v2 exists only to be captured by its name.
  const NodeId v2 = g2.add_constant("outer_v", f32({2}, {1, 1}));
  const NodeId y2 = g2.add_value("y", std::nullopt, std::nullopt);
  (void)v2;
  g2.add_operator("call", std::make_shared<CallBody>(body), {x2}, {y2});
  auto failed = g2.run(std::move(bad), std::vector<NodeId>{y2});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "CallBody operator \"call\" failed: Add operator \"inner_add\" failed: "
            "shapes [3] and [2] cannot be broadcast");

  // A body run with nothing around it cannot fill its capture.
  std::vector<std::pair<NodeId, Value>> alone;
  alone.emplace_back(bin, f32({1}, {1}));
  // Run on its own, the body has no enclosing graph, so its capture outer_v, node 2 of the body,
  // cannot be filled.
  auto orphan = body->run(std::move(alone));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(),
            "captured value node 2 (\"outer_v\") is not available in the enclosing graph");
}

}  // namespace
}  // namespace mdlx
