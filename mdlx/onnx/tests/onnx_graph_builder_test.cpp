// Building runtime graphs from the sample ONNX files.
#include "mdlx/onnx/onnx_graph_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mdlx/onnx/onnx_reader.h"

namespace mdlx::onnx {
namespace {

// SCANLET_SOURCE_DIR comes from the build and locates the sample models in the source tree.
const std::filesystem::path kSamples = std::filesystem::path(SCANLET_SOURCE_DIR) / "mdlx/tests/onnx_samples";

// Returns an empty vector for a non-tensor value, so a wrong output fails the comparison instead
// of dereferencing null.
std::vector<float> floats(const Value& v) {
  const Tensor* t = v.as_tensor();
  if (!t) return {};
  auto s = t->values<float>();
  return std::vector<float>(s.begin(), s.end());
}

TEST(OnnxGraphBuilder, InitializersInputsAndOperatorsRun) {
  auto f = read_onnx_file(kSamples / "add_raw.onnx");
  ASSERT_TRUE(f) << f.error().message();
  const OnnxOpTable table = build_onnx_op_table();
  OnnxBuildOptions o;
  o.table = &table;
  // Hands over the file's byte block, which borrowed raw_data points into.
  o.keep_alive = f->bytes;
  auto g = build_onnx_graph(f->model.graph, o);
  ASSERT_TRUE(g) << g.error().message();
  ASSERT_EQ(g->input_ids().size(), 1u);
  const Node* x = g->get_node(g->input_ids()[0]);
  ASSERT_TRUE(x && x->as_value());
  ASSERT_TRUE(x->as_value()->shape);
  EXPECT_EQ(*x->as_value()->shape, (std::vector<Dim>{Dim::fixed(1), Dim::symbolic("N"), Dim::fixed(3)}));
  EXPECT_EQ(x->as_value()->dtype, DataType::Float);

  // Shape {1,2,3} with six values binds the symbolic dimension N to 2.
  Tensor in = *Tensor::from_vector<float>({1, 2, 3}, {0, 0, 0, 1, 1, 1});
  auto out = g->run({{g->input_ids()[0], Value(in)}});
  ASSERT_TRUE(out) << out.error().message();
  // W is {1.5, -2, 3.25}, broadcast over both rows: row 0 adds zeros and gives W, and row 1 adds
  // ones and gives 2.5, -1, 4.25.
  EXPECT_EQ(floats(out->at(0)), (std::vector<float>{1.5f, -2.0f, 3.25f, 2.5f, -1.0f, 4.25f}));
}

TEST(OnnxGraphBuilder, BodyGraphFoldsConstantsAndCapturesOuterValues) {
  auto f = read_onnx_file(kSamples / "if_subgraphs.onnx");
  ASSERT_TRUE(f) << f.error().message();
  const OnnxGraph& body = *f->model.graph.nodes.at(0).attribute("then_branch")->g;
  const OnnxOpTable table = build_onnx_op_table();
  OnnxBuildOptions o;
  o.table = &table;
  // As a body, a name the graph does not define becomes a capture, here the outer graph's X.
  o.is_body = true;
  auto g = build_onnx_graph(body, o);
  ASSERT_TRUE(g) << g.error().message();
  ASSERT_EQ(g->capture_ids().size(), 1u);
  EXPECT_EQ(g->get_node(g->capture_ids()[0])->name, "X");
  std::size_t constants = 0, operators = 0;
  // Node ids are counted from 1 up to node_count inclusive.
  for (NodeId id = 1; id <= g->node_count(); ++id) {
    constants += g->get_node(id)->as_constant() != nullptr;
    operators += g->get_node(id)->as_operator() != nullptr;
  }
  EXPECT_EQ(constants, 1u);  // the Constant node, folded
  EXPECT_EQ(operators, 1u);  // the Add

  // The same body as a top-level graph has an undefined input.
  o.is_body = false;
  // The same graph without is_body has no definition for X, so building fails at the Add.
  auto top = build_onnx_graph(body, o);
  ASSERT_FALSE(top);
  EXPECT_NE(top.error().message().find("node 1 (Add): input \"X\" is not defined"), std::string::npos)
      << top.error().message();
}

TEST(OnnxGraphBuilder, UnknownOperatorsAreRefusedByName) {
  auto f = read_onnx_file(kSamples / "attributes.onnx");
  ASSERT_TRUE(f) << f.error().message();
  const OnnxOpTable table = build_onnx_op_table();
  OnnxBuildOptions o;
  o.table = &table;
  auto g = build_onnx_graph(f->model.graph, o);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().kind(), OnnxErrorKind::Unsupported);
  // The message carries the node index, its name, its op type, and the op qualified by its domain.
  EXPECT_EQ(g.error().message(), "node 0 \"all\" (AllAttrs): test.domain.AllAttrs operator not supported");
}

}  // namespace
}  // namespace mdlx::onnx
