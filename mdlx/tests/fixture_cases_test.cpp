// Runs every operator fixture through the ONNX reader and the executor and
// compares with onnxruntime's outputs. Operators the ONNX table does not
// know yet are skipped, so the skipped count shows what is left to build.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "mdlx/graph.h"
#include "mdlx/onnx/onnx_graph_builder.h"
#include "mdlx/onnx/onnx_reader.h"
#include "mdlx/tests/fixture_loader.h"

namespace mdlx {
namespace {

// One parameter of the suite: an operator folder name and a case folder name under it.
struct CaseId {
  std::string op;
  std::string name;
};

// gtest finds this overload by argument-dependent lookup and prints a parameter as "op/name" in
// messages instead of raw bytes.
void PrintTo(const CaseId& c, std::ostream* os) { *os << c.op << "/" << c.name; }

// Lists every operator folder and every case folder in sorted order. This runs when the suite is
// instantiated, so a missing or empty fixtures folder yields no tests rather than a failing one.
std::vector<CaseId> all_cases() {
  std::vector<CaseId> out;
  for (const std::string& op : fixtures::fixture_ops())
    for (const std::string& c : fixtures::fixture_cases(op)) out.push_back({op, c});
  return out;
}

// Built on first use. A function-local static is initialised exactly once, even if several threads
// reach it.
const onnx::OnnxOpTable& table() {
  static const onnx::OnnxOpTable t = onnx::build_onnx_op_table();
  return t;
}

// The cast relies on NpyType and DataType sharing underlying values. The bytes fill the new tensor
// in C order. An empty array, such as one with a zero dimension, skips the copy.
RunResult<Tensor> to_tensor(const NpyArray& a) {
  const auto dtype = static_cast<DataType>(static_cast<std::uint8_t>(a.type));
  Tensor t = SUPPORT_TRY(Tensor::empty(dtype, a.shape));
  if (!a.bytes.empty()) std::memcpy(t.mutable_raw_data(), a.bytes.data(), a.bytes.size());
  return t;
}

// The result of one case: an error text, or the outputs.
struct Outcome {
  std::optional<std::string> error;
  std::vector<Value> outputs;
};

// Each stage returns its first error prefixed with the stage name (read, build, input, run), so an
// error case may fail at any stage. A model with no default-domain opset is built as opset 17.
// Fixture inputs are paired with graph inputs by position, so their counts must agree.
Outcome run_case(const fixtures::FixtureCase& fc) {
  auto model = onnx::read_onnx_bytes(onnx::Bytes(fc.model.data(), fc.model.size()));
  if (!model) return {"read: " + model.error().message(), {}};
  onnx::OnnxBuildOptions opts;
  opts.table = &table();
  opts.opset = model->opset_version("").value_or(17);
  auto graph = onnx::build_onnx_graph(model->graph, opts);
  if (!graph) return {"build: " + graph.error().message(), {}};
  const std::vector<NodeId>& ids = graph->input_ids();
  if (ids.size() != fc.inputs.size())
    return {
        "graph has " + std::to_string(ids.size()) + " inputs, fixture " + std::to_string(fc.inputs.size()),
        {}};
  std::vector<std::pair<NodeId, Value>> inputs;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto t = to_tensor(fc.inputs[i]);
    if (!t) return {"input: " + t.error().message(), {}};
    inputs.emplace_back(ids[i], std::move(*t));
  }
  auto out = graph->run(std::move(inputs), graph->output_ids(), nullptr, nullptr);
  if (!out) return {"run: " + out.error().message(), {}};
  return {std::nullopt, std::move(*out)};
}

class FixtureCaseTest : public ::testing::TestWithParam<CaseId> {};

TEST_P(FixtureCaseTest, MatchesOnnxruntime) {
  const CaseId& id = GetParam();
  // The check comes before loading, so a case of an operator not built yet counts as skipped, not
  // failed.
  if (!table().factories.count(id.op)) GTEST_SKIP() << id.op << " is not in the ONNX operator table yet";
  auto fc = fixtures::load_fixture(id.op, id.name);
  ASSERT_TRUE(fc) << fc.error().message();
  const Outcome r = run_case(*fc);
  // An error case passes on any error at any stage; the fault text is shown only when no error
  // came.
  if (fc->fault) {
    EXPECT_TRUE(r.error.has_value()) << "expected an error: " << *fc->fault;
    return;
  }
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.outputs.size(), fc->outputs.size());
  for (std::size_t k = 0; k < r.outputs.size(); ++k) {
    const Tensor* t = r.outputs[k].as_tensor();
    ASSERT_NE(t, nullptr) << "output " << k << " is not a tensor";
    // The output may be a strided view. Packing it gives the contiguous C-order bytes that
    // compare_to_expected reads.
    const Tensor packed = t->contiguous();
    const auto type = static_cast<NpyType>(static_cast<std::uint8_t>(packed.dtype()));
    const auto diff = fixtures::compare_to_expected(fc->outputs[k], type, packed.shape(), packed.raw_data());
    EXPECT_FALSE(diff) << "output " << k << ": " << *diff;
  }
}

// gtest names allow only letters, digits and underscores, so every other character becomes '_':
// "Add/broadcast_last" gives "Add_broadcast_last".
std::string case_name(const ::testing::TestParamInfo<CaseId>& info) {
  std::string s = info.param.op + "_" + info.param.name;
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureCaseTest, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace mdlx
