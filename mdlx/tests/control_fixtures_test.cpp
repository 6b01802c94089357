// The control-flow and sequence fixtures beyond what the shared fixture
// test checks: each error case must fail for its own reason (not, say, a
// body the reader could not build), and the graphs with bodies must give
// onnxruntime's results after the optimiser has rewritten the outer graph
// around the values the bodies capture by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdlx/graph.h"
#include "mdlx/onnx/onnx_graph_builder.h"
#include "mdlx/onnx/onnx_reader.h"
#include "mdlx/optimize/optimize.h"
#include "mdlx/tests/fixture_loader.h"

namespace mdlx {
namespace {

// Built on the first call and kept for the process; every load hands the same table to the graph
// builder.
const onnx::OnnxOpTable& table() {
  static const onnx::OnnxOpTable t = onnx::build_onnx_op_table();
  return t;
}

// The fixture stays with its graph because run needs its input arrays and the comparison needs its
// expected outputs.
struct Loaded {
  fixtures::FixtureCase fc;
  Graph graph;
};

// The case's graph, built by the ONNX reader; failures are test failures.
std::optional<Loaded> load(const std::string& op, const std::string& name,
                           std::string* build_error = nullptr) {
  // Fixture and reader failures are recorded as test failures, but a graph-builder failure is not:
  // load returns nullopt and passes its message to build_error when given, so an error case can
  // match it.
  auto fc = fixtures::load_fixture(op, name);
  EXPECT_TRUE(fc) << fc.error().message();
  if (!fc) return std::nullopt;
  auto model = onnx::read_onnx_bytes(onnx::Bytes(fc->model.data(), fc->model.size()));
  EXPECT_TRUE(model) << model.error().message();
  if (!model) return std::nullopt;
  onnx::OnnxBuildOptions opts;
  opts.table = &table();
  // Opset 17 is used when the model declares no version for the domain asked.
  opts.opset = model->opset_version("").value_or(17);
  auto graph = onnx::build_onnx_graph(model->graph, opts);
  if (!graph) {
    if (build_error) *build_error = graph.error().message();
    return std::nullopt;
  }
  return Loaded{std::move(*fc), std::move(*graph)};
}

RunResult<std::vector<Value>> run(const Loaded& l) {
  std::vector<std::pair<NodeId, Value>> inputs;
  // Inputs pair up by position and stop at the shorter list, so extra fixture arrays or graph
  // inputs stay unfed.
  for (std::size_t i = 0; i < l.graph.input_ids().size() && i < l.fc.inputs.size(); ++i) {
    const NpyArray& a = l.fc.inputs[i];
    // The array's NpyType becomes a DataType by its numeric value; a negative or oversized shape
    // returns from run as an error.
    Tensor t = SUPPORT_TRY(Tensor::empty(static_cast<DataType>(static_cast<std::uint8_t>(a.type)), a.shape));
    // Skipped for arrays with no bytes; otherwise the bytes are copied as one packed row-major
    // block.
    if (!a.bytes.empty()) std::memcpy(t.mutable_raw_data(), a.bytes.data(), a.bytes.size());
    inputs.emplace_back(l.graph.input_ids()[i], std::move(t));
  }
  return l.graph.run(std::move(inputs));
}

// One fixture that must fail, matched by a part of its message rather than the whole text.
struct ErrorCase {
  const char* op;
  const char* name;
  const char* message;  // a part of the error's message
};

TEST(ControlFixtures, ErrorCasesFailForTheirOwnReason) {
  const ErrorCase cases[] = {
      {"ConcatFromSequence", "error_axis_out_of_range", "axis 2 is out of range for rank 2"},
      {"ConcatFromSequence", "error_empty_sequence", "cannot concatenate an empty sequence"},
      {"ConcatFromSequence", "error_mismatched_dims", "cannot join float [2, 3] and float [3, 3] on axis 1"},
      {"ConcatFromSequence", "error_new_axis_out_of_range", "axis -4 is out of range for rank 3"},
      {"ConcatFromSequence", "error_rank_mismatch", "cannot join float [2, 3] and float [3]"},
      {"ConcatFromSequence", "error_scalars", "axis 0 is out of range for rank 0"},
      {"ConcatFromSequence", "error_stack_mismatched_dims", "on a new axis"},
      {"If", "error_branches_disagree", "the branches disagree: then_branch has 1 outputs, else_branch 2"},
      {"If", "error_cond_two_elements", "the condition must be one bool (uint8) element, got uint8 [2]"},
      {"Loop", "error_body_arity", "the body takes 4 inputs, but the loop gives it 2 + 1"},
      {"Loop", "error_scan_shape_changes",
       "scan output 0 is float [3, 2] in iteration 1 but float [2, 2] before"},
      {"Loop", "error_trip_count_two_elements", "the trip count must be one int32 element, got int32 [2]"},
      {"SequenceAt", "error_before_start", "position -4 is out of range for a sequence of 3"},
      {"SequenceAt", "error_empty", "position 0 is out of range for a sequence of 0"},
      {"SequenceAt", "error_past_end", "position 3 is out of range for a sequence of 3"},
      {"SequenceConstruct", "error_mixed_types", "input 1 is int32 [2, 3] but input 0 is float"},
      {"SequenceErase", "error_before_start", "position -4 is out of range for a sequence of 3"},
      {"SequenceErase", "error_empty", "cannot erase from an empty sequence"},
      {"SequenceErase", "error_past_end", "position 3 is out of range for a sequence of 3"},
      {"SequenceInsert", "error_before_start", "position -3 is out of range for a sequence of 2"},
      {"SequenceInsert", "error_past_end", "position 3 is out of range for a sequence of 2"},
      {"SequenceInsert", "error_wrong_type", "cannot insert int32 [2, 3] into a sequence of float"},
      {"SplitToSequence", "error_axis_out_of_range", "axis 2 is out of range for rank 2"},
      {"SplitToSequence", "error_negative_size", "split sizes [-1, 5] have a negative size"},
      {"SplitToSequence", "error_sizes_sum", "split sizes [1, 2] do not add up to 4"},
      {"SplitToSequence", "error_zero_scalar_split", "split size 0 is not positive"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(std::string(c.op) + "/" + c.name);
    std::string build_error;
    std::optional<Loaded> l = load(c.op, c.name, &build_error);
    // The message starts as the builder's error; when the graph built, running it must fail and
    // its error replaces it. If the fixture or reader failed, the message stays empty and the
    // substring check below fails as well.
    std::string message = build_error;
    if (l) {
      auto r = run(*l);
      ASSERT_FALSE(r);
      message = r.error().message();
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(ControlFixtures, BodiesCaptureThroughAnOptimisedOuterGraph) {
  const std::pair<const char*, const char*> cases[] = {
      {"If", "then_branch"},      {"If", "constant_cond"},        {"If", "nested_then_then"},
      {"If", "nested_then_else"}, {"If", "sequence_output_then"}, {"If", "branch_initializer_then"},
      {"Loop", "captures"},       {"Loop", "sequence_carried"},   {"Loop", "if_in_body"},
      {"Loop", "nested_loop"},    {"Loop", "scan_outputs_only"},  {"Loop", "zero_trips_declared_shape"},
  };
  for (const auto& [op, name] : cases) {
    SCOPED_TRACE(std::string(op) + "/" + name);
    std::optional<Loaded> l = load(op, name);
    ASSERT_TRUE(l);
    // The optimised graph replaces the built one inside Loaded, so run feeds it the same fixture
    // inputs.
    auto optimised = optimize(std::move(l->graph), 0);
    ASSERT_TRUE(optimised) << optimised.error().message();
    l->graph = std::move(*optimised);
    auto out = run(*l);
    ASSERT_TRUE(out) << out.error().message();
    // Counts are compared first so the loop below indexes the expected outputs within range.
    ASSERT_EQ(out->size(), l->fc.outputs.size());
    for (std::size_t k = 0; k < out->size(); ++k) {
      const Tensor* t = (*out)[k].as_tensor();
      // The comparison needs a tensor; any other Value gives nullptr and stops this case.
      ASSERT_NE(t, nullptr);
      // Packed first because compare_to_expected reads raw_data as a row-major array of the given
      // shape.
      const Tensor packed = t->contiguous();
      // The DataType is turned back into an NpyType by its numeric value.
      const auto type = static_cast<NpyType>(static_cast<std::uint8_t>(packed.dtype()));
      const auto diff =
          fixtures::compare_to_expected(l->fc.outputs[k], type, packed.shape(), packed.raw_data());
      // diff holds a description when the values differ and is empty when they match.
      EXPECT_FALSE(diff) << "output " << k << ": " << *diff;
    }
  }
}

}  // namespace
}  // namespace mdlx
