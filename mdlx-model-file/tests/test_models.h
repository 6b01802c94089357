// Small model files for the tests, built with the FlatBuffers builder, and
// helpers to find positions in them and patch their bytes.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mdlx-model-file/schema_generated.h"

namespace mdlx::model_file::testing {

namespace fb = flatbuffers;
namespace sc = mdlx::schema;

using Bytes = std::vector<std::uint8_t>;

// Finish writes the root offset; the finished bytes are copied out of the builder's memory so they
// outlive the builder.
inline Bytes finish(fb::FlatBufferBuilder& b, fb::Offset<sc::ModelRoot> root) {
  b.Finish(root);
  return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// A root with schema version 1 and a graph of the given nodes.
inline Bytes model_of(fb::FlatBufferBuilder& b, const std::vector<fb::Offset<sc::Node>>& nodes) {
  // Schema version 1 is the value the model-data tests accept.
  auto graph = sc::CreateGraph(b, b.CreateVector(nodes));
  return finish(b, sc::CreateModelRoot(b, 1, graph));
}

inline fb::Offset<sc::Node> value_node(fb::FlatBufferBuilder& b, const char* name) {
  // One fixed dimension of 1 and one symbolic dimension named "n", so both kinds of size appear.
  auto dims = std::vector<fb::Offset<sc::Dim>>{sc::CreateDim(b, 1), sc::CreateDimDirect(b, 0, "n")};
  auto v = sc::CreateValueNode(b, b.CreateVector(dims), sc::DataType::Float);
  return sc::CreateNodeDirect(b, name, sc::NodeKind::ValueNode, v.Union());
}

inline fb::Offset<sc::Node> operator_node(fb::FlatBufferBuilder& b, std::uint8_t type, sc::OperatorAttrs tag,
                                          fb::Offset<void> attrs) {
  // The inputs include -1 and are written as they stand; each operator node is named "op".
  std::vector<std::int32_t> inputs{0, -1};
  std::vector<std::int32_t> outputs{1};
  auto op = sc::CreateOperatorNodeDirect(b, type, tag, attrs, &inputs, &outputs);
  return sc::CreateNodeDirect(b, "op", sc::NodeKind::OperatorNode, op.Union());
}

// A table written field by field, for tables the generated builders would
// refuse (a required field left out) or write differently (a default kept).
class RawTable {
 public:
  // The table starts at construction, so any strings, vectors or tables passed to offset() must
  // already be built. Exactly one of done() or as() ends it, and no other table may be started in
  // between.
  explicit RawTable(fb::FlatBufferBuilder& b) : b_(b), start_(b.StartTable()) {}
  template <class T>
  RawTable& scalar(fb::voffset_t slot, T v) {
    // Writes the value even when it equals the default T{}; forcing is switched off again so later
    // builder calls keep omitting defaults.
    b_.ForceDefaults(true);
    b_.AddElement<T>(slot, v, T{});
    b_.ForceDefaults(false);
    return *this;
  }
  template <class T>
  RawTable& offset(fb::voffset_t slot, fb::Offset<T> o) {
    // The FlatBuffers builder writes no field for a null offset, so passing 0 leaves the slot
    // absent.
    b_.AddOffset(slot, o);
    return *this;
  }
  // An untyped offset, as union values need; as<T>() gives a typed one.
  fb::Offset<void> done() { return fb::Offset<void>(b_.EndTable(start_)); }
  template <class T>
  fb::Offset<T> as() {
    return fb::Offset<T>(b_.EndTable(start_));
  }

 private:
  fb::FlatBufferBuilder& b_;
  fb::uoffset_t start_;
};

// Positions in a finished buffer, found through the FlatBuffers accessors.
class Where {
 public:
  explicit Where(const Bytes& bytes) : base_(bytes.data()) {}
  // A byte distance from the start of the buffer, the same measure the verifier uses for positions
  // in its messages.
  std::size_t at(const void* p) const {
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - base_);
  }
  template <class T>
  std::size_t field(const T* table, fb::voffset_t slot) const {
    auto t = reinterpret_cast<const fb::Table*>(table);
    // GetOptionalFieldOffset returns 0 for an absent field, so the result is then the table's own
    // position.
    return at(table) + t->GetOptionalFieldOffset(slot);
  }
  template <class T>
  std::size_t vtable(const T* table) const {
    // A table starts with a signed 32-bit offset that is subtracted from the table's position to
    // reach its vtable; memcpy reads it without needing alignment.
    std::int32_t soff;
    std::memcpy(&soff, table, 4);
    return at(table) - soff;
  }
  template <class V>
  std::size_t element(const V* vector, std::size_t i) const {
    // Assumes 4-byte elements, as in vectors of offsets.
    return at(vector->Data()) + 4 * i;
  }
  const sc::ModelRoot* root() const { return sc::GetModelRoot(base_); }
  const sc::Graph* graph() const { return root()->graph(); }
  const sc::Node* node(std::size_t i) const { return graph()->nodes()->Get(i); }

  // The trace lines from node i of the top graph out to the root.
  std::string node_trace(std::size_t i) const {
    // The lines run from the innermost step out to the root: the nodes vector element, the `nodes`
    // field of the graph, then the `graph` field of the root.
    return "\twhile verifying vector element " + std::to_string(i) + " at position " +
           std::to_string(element(graph()->nodes(), i)) + "\n" +
           "\twhile verifying table field `nodes` at position " +
           std::to_string(field(graph(), sc::Graph::VT_NODES)) + "\n" +
           "\twhile verifying table field `graph` at position " +
           std::to_string(field(root(), sc::ModelRoot::VT_GRAPH)) + "\n";
  }
  // The lines of node i's `data` union holding a member of the given variant.
  std::string kind_trace(std::size_t i, const std::string& variant) const {
    // The union variant line and the `data` field line share one position, that of the node's
    // `data` field.
    const std::string p = std::to_string(field(node(i), sc::Node::VT_DATA));
    return "\t while verifying union variant `" + variant + "` at position " + p + "\n" +
           "\twhile verifying table field `data` at position " + p + "\n" + node_trace(i);
  }

 private:
  const std::uint8_t* base_;
};

// Bytes are written in host order with no alignment needed; pos plus the width must lie inside b,
// because operator[] does not check bounds.
inline void put_u32(Bytes& b, std::size_t pos, std::uint32_t v) { std::memcpy(&b[pos], &v, 4); }
inline void put_u16(Bytes& b, std::size_t pos, std::uint16_t v) { std::memcpy(&b[pos], &v, 2); }
inline std::uint32_t get_u32(const Bytes& b, std::size_t pos) {
  std::uint32_t v;
  std::memcpy(&v, &b[pos], 4);
  return v;
}
inline std::uint16_t get_u16(const Bytes& b, std::size_t pos) {
  std::uint16_t v;
  std::memcpy(&v, &b[pos], 2);
  return v;
}

// A model that uses every table of the schema: each attribute table once,
// constants of all four kinds, external constant fields, value nodes with
// fixed and symbolic sizes, If and Loop bodies, and metadata.
inline Bytes full_model() {
  // Node order is the input at 0, the four inline constants at 1 to 4, the external constant at 5,
  // then one operator per attribute table from 6 on.
  fb::FlatBufferBuilder b;
  std::vector<fb::Offset<sc::Node>> nodes;
  nodes.push_back(value_node(b, "input"));

  std::vector<std::uint32_t> shape{2};
  std::vector<float> floats{1.5f, -2.0f};
  std::vector<std::int32_t> ints{7, 8};
  std::vector<std::int8_t> i8{-1, 1};
  std::vector<std::uint8_t> u8{1, 255};
  auto constant = [&](sc::ConstantData tag, fb::Offset<void> data) {
    auto c = sc::CreateConstantNodeDirect(b, &shape, tag, data);
    nodes.push_back(sc::CreateNodeDirect(b, "c", sc::NodeKind::ConstantNode, c.Union()));
  };
  constant(sc::ConstantData::FloatData, sc::CreateFloatDataDirect(b, &floats).Union());
  constant(sc::ConstantData::Int32Data, sc::CreateInt32DataDirect(b, &ints).Union());
  constant(sc::ConstantData::Int8Data, sc::CreateInt8DataDirect(b, &i8).Union());
  constant(sc::ConstantData::UInt8Data, sc::CreateUInt8DataDirect(b, &u8).Union());
  {
    // This node has no inline data; the two trailing arguments fill the external constant fields.
    auto c = sc::CreateConstantNodeDirect(b, &shape, sc::ConstantData::NONE, 0, 1, 64);
    nodes.push_back(sc::CreateNodeDirect(b, "ext", sc::NodeKind::ConstantNode, c.Union()));
  }

  // Each call builds a new one-node graph, so the If branches and the Loop body are separate
  // tables; its index vectors all hold 0.
  auto body = [&]() {
    std::vector<fb::Offset<sc::Node>> inner{value_node(b, "x")};
    std::vector<std::uint32_t> io{0};
    return sc::CreateGraphDirect(b, &inner, &io, &io, &io);
  };
  std::vector<std::uint32_t> k{3, 3};
  std::vector<std::uint32_t> pads{1, 1, 1, 1};
  std::vector<std::int32_t> axes{-1};
  using A = sc::OperatorAttrs;
  // Every attribute table is built here, before any operator node, because the builder cannot nest
  // tables.
  const std::pair<A, fb::Offset<void>> attrs[] = {
      {A::ArgMaxAttrs, sc::CreateArgMaxAttrs(b, -1, true).Union()},
      {A::AveragePoolAttrs,
       sc::CreateAveragePoolAttrsDirect(b, &k, sc::AutoPad::NotSet, &pads, &k, true, true).Union()},
      {A::BatchNormalizationAttrs, sc::CreateBatchNormalizationAttrs(b, 1e-5f).Union()},
      {A::CastAttrs, sc::CreateCastAttrs(b, sc::DataType::Int8).Union()},
      {A::ConcatAttrs, sc::CreateConcatAttrs(b, 1).Union()},
      {A::ConstantOfShapeAttrs,
       sc::CreateConstantOfShapeAttrs(b, sc::Scalar::FloatScalar, sc::CreateFloatScalar(b, 2).Union())
           .Union()},
      {A::ConvAttrs, sc::CreateConvAttrsDirect(b, sc::AutoPad::NotSet, &pads, 2, &k, &k).Union()},
      {A::ConvTransposeAttrs,
       sc::CreateConvTransposeAttrsDirect(b, &k, sc::AutoPad::Same, &pads, 3, &k).Union()},
      {A::FlattenAttrs, sc::CreateFlattenAttrs(b, 1).Union()},
      {A::GatherAttrs, sc::CreateGatherAttrs(b, 1).Union()},
      {A::GemmAttrs, sc::CreateGemmAttrs(b, 1, 1, true, true).Union()},
      {A::GRUAttrs, sc::CreateGRUAttrs(b, sc::RNNDirection::Reverse, 8, true).Union()},
      {A::LeakyReluAttrs, sc::CreateLeakyReluAttrs(b, 0.1f).Union()},
      {A::LSTMAttrs, sc::CreateLSTMAttrs(b, sc::RNNDirection::Bidirectional, 4).Union()},
      {A::MaxPoolAttrs, sc::CreateMaxPoolAttrsDirect(b, &k, sc::AutoPad::NotSet, &pads, &k, true).Union()},
      {A::ReduceMeanAttrs, sc::CreateReduceMeanAttrsDirect(b, &axes, true, true).Union()},
      {A::ReshapeAttrs, sc::CreateReshapeAttrs(b, true).Union()},
      {A::ResizeAttrs, sc::CreateResizeAttrs(b, sc::ResizeMode::Linear, sc::CoordTransformMode::Asymmetric,
                                             sc::NearestMode::Ceil)
                           .Union()},
      {A::SplitAttrs, sc::CreateSplitAttrs(b, 1, 2).Union()},
      {A::SoftmaxAttrs, sc::CreateSoftmaxAttrs(b, -1).Union()},
      {A::TransposeAttrs, sc::CreateTransposeAttrsDirect(b, &k).Union()},
      {A::ModAttrs, sc::CreateModAttrs(b, true).Union()},
      {A::ScatterElementsAttrs, sc::CreateScatterElementsAttrs(b, 1, sc::ScatterReduction::Add).Union()},
      {A::OneHotAttrs, sc::CreateOneHotAttrs(b, 1).Union()},
      {A::TopKAttrs, sc::CreateTopKAttrs(b, 1, true, true).Union()},
      {A::HardSigmoidAttrs, sc::CreateHardSigmoidAttrs(b, 0.2f, 0.5f).Union()},
      {A::TriluAttrs, sc::CreateTriluAttrs(b, true).Union()},
      {A::ScatterNDAttrs, sc::CreateScatterNDAttrs(b, sc::ScatterReduction::Max).Union()},
      {A::NonMaxSuppressionAttrs,
       sc::CreateNonMaxSuppressionAttrs(b, sc::NMSBoxOrder::CenterWidthHeight).Union()},
      {A::LayerNormalizationAttrs, sc::CreateLayerNormalizationAttrs(b, -1, 1e-5f).Union()},
      {A::RandomUniformAttrs, sc::CreateRandomUniformAttrsDirect(b, &k, 1, 0, 3).Union()},
      {A::EluAttrs, sc::CreateEluAttrs(b, 1).Union()},
      {A::RandomUniformLikeAttrs, sc::CreateRandomUniformLikeAttrs(b, 1, 0, 3).Union()},
      {A::RandomNormalAttrs, sc::CreateRandomNormalAttrsDirect(b, 0, 1, 3, &k).Union()},
      {A::RandomNormalLikeAttrs, sc::CreateRandomNormalLikeAttrs(b, 0, 1, 3).Union()},
      {A::GatherNDAttrs, sc::CreateGatherNDAttrs(b, 1).Union()},
      {A::GeluAttrs, sc::CreateGeluAttrs(b, sc::GeluApproximation::Tanh).Union()},
      {A::EinsumAttrs, sc::CreateEinsumAttrsDirect(b, "ij,jk->ik").Union()},
      {A::IfAttrs, sc::CreateIfAttrs(b, body(), body()).Union()},
      {A::PadAttrs, sc::CreatePadAttrs(b, sc::PadMode::Reflect).Union()},
      {A::DequantizeLinearAttrs, sc::CreateDequantizeLinearAttrs(b, 1).Union()},
      {A::QuantizeLinearAttrs, sc::CreateQuantizeLinearAttrs(b, 1, sc::DataType::UInt8).Union()},
      {A::DepthToSpaceAttrs, sc::CreateDepthToSpaceAttrs(b, sc::DepthToSpaceMode::CRD, 2).Union()},
      {A::CastLikeAttrs, sc::CreateCastLikeAttrs(b).Union()},
      {A::ShapeAttrs, sc::CreateShapeAttrs(b, 1, -1).Union()},
      {A::DropoutAttrs, sc::CreateDropoutAttrs(b, 5).Union()},
      {A::EyeLikeAttrs, sc::CreateEyeLikeAttrs(b, sc::DataType::Float, 1).Union()},
      {A::IsInfAttrs, sc::CreateIsInfAttrs(b).Union()},
      {A::LoopAttrs, sc::CreateLoopAttrs(b, body()).Union()},
      {A::SequenceEmptyAttrs, sc::CreateSequenceEmptyAttrs(b, sc::DataType::Int32).Union()},
      {A::ConcatFromSequenceAttrs, sc::CreateConcatFromSequenceAttrs(b, 1, true).Union()},
      {A::SplitToSequenceAttrs, sc::CreateSplitToSequenceAttrs(b, 1, false).Union()},
      {A::GridSampleAttrs, sc::CreateGridSampleAttrs(b, true).Union()},
      {A::STFTAttrs, sc::CreateSTFTAttrs(b, true).Union()},
  };
  // Type codes count from 0 in list order, so operator k has code k and sits at node index 6 + k.
  std::uint8_t code = 0;
  for (const auto& [tag, table] : attrs) nodes.push_back(operator_node(b, code++, tag, table));

  std::vector<std::uint32_t> io{0};
  auto graph = sc::CreateGraphDirect(b, &nodes, &io, &io, &io);
  // All eight metadata strings are set, so every metadata field is present.
  auto meta = sc::CreateModelMetadataDirect(b, "hash", "description", "license", "commit", "code", "models",
                                            "run", "url");
  return finish(b, sc::CreateModelRoot(b, 1, graph, meta));
}

}  // namespace mdlx::model_file::testing
