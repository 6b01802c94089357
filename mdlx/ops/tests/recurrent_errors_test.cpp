// The error fixtures of GRU, LSTM, Einsum and GridSample must fail for the
// reason they were made for: each message names the fault.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mdlx/graph.h"
#include "mdlx/onnx/onnx_graph_builder.h"
#include "mdlx/onnx/onnx_reader.h"
#include "mdlx/tests/fixture_loader.h"

namespace mdlx {
namespace {

// The error text of running a fixture case through the ONNX reader, or ""
// when it runs.
std::string error_of(const std::string& op, const std::string& name) {
  // Each stage stops at its first failure and returns that stage's message, with a failed fixture
  // load prefixed by "load: ". So a case's expected text must come from the stage that is meant to
  // fail.
  auto fc = fixtures::load_fixture(op, name);
  if (!fc) return "load: " + fc.error().message();
  auto model = onnx::read_onnx_bytes(onnx::Bytes(fc->model.data(), fc->model.size()));
  if (!model) return model.error().message();
  // The op table is built once and shared by every call. The opset is the model's default-domain
  // version, or 17 when it has none.
  static const onnx::OnnxOpTable table = onnx::build_onnx_op_table();
  onnx::OnnxBuildOptions opts;
  opts.table = &table;
  opts.opset = model->opset_version("").value_or(17);
  auto graph = onnx::build_onnx_graph(model->graph, opts);
  if (!graph) return graph.error().message();
  std::vector<std::pair<NodeId, Value>> inputs;
  for (std::size_t i = 0; i < fc->inputs.size(); ++i) {
    const NpyArray& a = fc->inputs[i];
    // Each array becomes a tensor by casting its type code straight to DataType and copying its
    // raw bytes; inputs are matched to the graph's inputs by position.
    Tensor t =
        std::move(Tensor::empty(static_cast<DataType>(static_cast<std::uint8_t>(a.type)), a.shape)).value();
    // A zero-element array has no bytes, so the copy is skipped.
    if (!a.bytes.empty()) std::memcpy(t.mutable_raw_data(), a.bytes.data(), a.bytes.size());
    inputs.emplace_back(graph->input_ids()[i], std::move(t));
  }
  auto out = graph->run(std::move(inputs), graph->output_ids(), nullptr, nullptr);
  // An empty string means the graph ran without error.
  return out ? "" : out.error().message();
}

struct ErrorCase {
  const char* op;
  const char* name;
  // says is text expected somewhere in the error message, not the whole message.
  const char* says;
};

const ErrorCase kCases[] = {
    {"GRU", "error_hidden_size_mismatch", "hidden_size is 5 but R is float [1, 12, 4]"},
    {"GRU", "error_w_gates", "W must have 12 rows (3 gates of 4), got float [1, 8, 3]"},
    {"GRU", "error_input_size", "X has 4 input features but W is float [1, 12, 3]"},
    {"GRU", "error_directions", "2 directions asked"},
    {"GRU", "error_seq_len_too_long", "sequence length 5 is out of range for a sequence of 4"},
    {"GRU", "error_activations_for_one_direction", "\"activations\" must name 4 functions, 2 per direction"},
    {"GRU", "error_unknown_activation", "names the unknown function \"Swish\""},
    {"GRU", "error_initial_h_shape", "initial_h must have shape [1, 3, 4], got [1, 4, 4]"},
    {"LSTM", "error_r_shape", "hidden_size is 4 but R is float [1, 16, 5]"},
    {"LSTM", "error_bias_length", "B must have shape [1, 32], got [1, 16]"},
    {"LSTM", "error_peepholes_length", "P must have shape [1, 12], got [1, 8]"},
    {"LSTM", "error_initial_c_shape", "initial_c must have shape [1, 3, 4], got [2, 3, 4]"},
    {"LSTM", "error_seq_lens_count", "sequence_lens must hold 3 lengths, got int32 [2]"},
    {"LSTM", "error_activations_for_one_direction", "must name 6 functions, 3 per direction"},
    {"LSTM", "error_x_rank", "X must have rank 3, got float [4, 3]"},
    {"Einsum", "error_operand_count", "has 2 operands but 1 inputs are given"},
    {"Einsum", "error_letters_vs_rank", "operand 0 has rank 2 but its term names 3 axes"},
    {"Einsum", "error_inconsistent_sizes", "axis j has sizes 4 and 5"},
    {"Einsum", "error_diagonal_sizes", "axis i has sizes 3 and 4"},
    {"Einsum", "error_output_letter_unknown", "output axis k is in no input"},
    {"Einsum", "error_output_letter_twice", "output axis i appears twice"},
    {"Einsum", "error_ellipsis_not_in_output", "the inputs hold \"...\" but the output does not"},
    {"Einsum", "error_bad_character", "unexpected character '1' in the equation"},
    {"GridSample", "error_grid_last_dim", "grid must be [N, H_out, W_out, 2]"},
    {"GridSample", "error_batch_mismatch", "with the N of X float [2, 1, 3, 3], got float [1, 2, 2, 2]"},
    {"GridSample", "error_rank", "only 4-D X [N, C, H, W] is taken, got float [1, 3, 3]"},
};

class RecurrentErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RecurrentErrorTest, NamesTheFault) {
  const ErrorCase& c = GetParam();
  const std::string e = error_of(c.op, c.name);
  // Every says here is non-empty, so a fixture that runs without error returns "" and fails this
  // check.
  EXPECT_NE(e.find(c.says), std::string::npos) << "error: \"" << e << "\"";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecurrentErrorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) {
                           // Test names join the op and the fixture name with an underscore, e.g.
                           // GRU_error_directions, which keeps them to letters and underscores as
                           // gtest requires.
                           return std::string(i.param.op) + "_" + i.param.name;
                         });

}  // namespace
}  // namespace mdlx
