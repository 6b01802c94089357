// The tables of schema.fbs, field for field, in slot order. The layout test
// holds them against the type tables that flatc generates.
#include "mdlx-model-file/schema_layout.h"

#include "mdlx-model-file/schema_generated.h"

namespace mdlx::model_file::layout {

namespace {

// The layouts point at one another, and the chain Graph, Node, NodeKind, OperatorNode,
// OperatorAttrs, then IfAttrs or LoopAttrs, leads back to Graph, so no order of definitions works.
// These extern declarations let the constexpr field arrays take the addresses of layouts defined
// further down. Because they sit in the unnamed namespace, they have internal linkage and only
// model_root() exposes them.
extern const TableLayout kModelRoot;
extern const TableLayout kModelMetadata;
extern const TableLayout kGraph;
extern const TableLayout kNode;
extern const TableLayout kOperatorNode;
extern const TableLayout kConstantNode;
extern const TableLayout kValueNode;
extern const TableLayout kDim;
extern const TableLayout kFloatData;
extern const TableLayout kInt32Data;
extern const TableLayout kInt8Data;
extern const TableLayout kUInt8Data;
extern const TableLayout kIntScalar;
extern const TableLayout kFloatScalar;
extern const TableLayout kArgMaxAttrs;
extern const TableLayout kAveragePoolAttrs;
extern const TableLayout kBatchNormalizationAttrs;
extern const TableLayout kCastAttrs;
extern const TableLayout kConcatAttrs;
extern const TableLayout kConstantOfShapeAttrs;
extern const TableLayout kConvAttrs;
extern const TableLayout kConvTransposeAttrs;
extern const TableLayout kFlattenAttrs;
extern const TableLayout kGatherAttrs;
extern const TableLayout kGemmAttrs;
extern const TableLayout kGRUAttrs;
extern const TableLayout kLeakyReluAttrs;
extern const TableLayout kLSTMAttrs;
extern const TableLayout kMaxPoolAttrs;
extern const TableLayout kReduceMeanAttrs;
extern const TableLayout kReshapeAttrs;
extern const TableLayout kResizeAttrs;
extern const TableLayout kSplitAttrs;
extern const TableLayout kSoftmaxAttrs;
extern const TableLayout kTransposeAttrs;
extern const TableLayout kModAttrs;
extern const TableLayout kScatterElementsAttrs;
extern const TableLayout kOneHotAttrs;
extern const TableLayout kTopKAttrs;
extern const TableLayout kHardSigmoidAttrs;
extern const TableLayout kTriluAttrs;
extern const TableLayout kScatterNDAttrs;
extern const TableLayout kNonMaxSuppressionAttrs;
extern const TableLayout kLayerNormalizationAttrs;
extern const TableLayout kRandomUniformAttrs;
extern const TableLayout kEluAttrs;
extern const TableLayout kRandomUniformLikeAttrs;
extern const TableLayout kRandomNormalAttrs;
extern const TableLayout kRandomNormalLikeAttrs;
extern const TableLayout kGatherNDAttrs;
extern const TableLayout kGeluAttrs;
extern const TableLayout kEinsumAttrs;
extern const TableLayout kIfAttrs;
extern const TableLayout kPadAttrs;
extern const TableLayout kDequantizeLinearAttrs;
extern const TableLayout kQuantizeLinearAttrs;
extern const TableLayout kDepthToSpaceAttrs;
extern const TableLayout kCastLikeAttrs;
extern const TableLayout kShapeAttrs;
extern const TableLayout kDropoutAttrs;
extern const TableLayout kEyeLikeAttrs;
extern const TableLayout kIsInfAttrs;
extern const TableLayout kLoopAttrs;
extern const TableLayout kSequenceEmptyAttrs;
extern const TableLayout kConcatFromSequenceAttrs;
extern const TableLayout kSplitToSequenceAttrs;
extern const TableLayout kGridSampleAttrs;
extern const TableLayout kSTFTAttrs;
// The union layouts are declared apart from the tables because they are UnionLayout objects. A
// union field points at one of them, and each of them lists member table layouts.
extern const UnionLayout kNodeKind;
extern const UnionLayout kOperatorAttrs;
extern const UnionLayout kConstantData;
extern const UnionLayout kScalar;

// Each entry gives the schema field name, flatc's vtable-offset constant for its slot, a FieldType
// and a flag. Table and TableVec entries also give the nested table's layout. Only nine fields set
// the flag: ModelRoot.graph, ConstantNode.shape, the data vector of each of the four ConstantData
// tables, kernel_size in both pool tables, and ConstantOfShapeAttrs.value.
constexpr FieldLayout kModelRootFields[] = {
    {"schema_version", schema::ModelRoot::VT_SCHEMA_VERSION, FieldType::I32, false},
    {"graph", schema::ModelRoot::VT_GRAPH, FieldType::Table, true, &kGraph},
    {"metadata", schema::ModelRoot::VT_METADATA, FieldType::Table, false, &kModelMetadata},
};
// kModelRoot is the root of the layout graph. Every other table and union layout in this file can
// be reached from it through nested-table and union pointers.
const TableLayout kModelRoot{"ModelRoot", kModelRootFields};

// Eight unflagged strings, in the same order and under the same names that metadata_entries in
// model_data.cpp uses as its keys. A new metadata field has to be added in both places.
constexpr FieldLayout kModelMetadataFields[] = {
    {"onnx_hash", schema::ModelMetadata::VT_ONNX_HASH, FieldType::String, false},
    {"description", schema::ModelMetadata::VT_DESCRIPTION, FieldType::String, false},
    {"license", schema::ModelMetadata::VT_LICENSE, FieldType::String, false},
    {"commit", schema::ModelMetadata::VT_COMMIT, FieldType::String, false},
    {"code_repository", schema::ModelMetadata::VT_CODE_REPOSITORY, FieldType::String, false},
    {"model_repository", schema::ModelMetadata::VT_MODEL_REPOSITORY, FieldType::String, false},
    {"run_id", schema::ModelMetadata::VT_RUN_ID, FieldType::String, false},
    {"run_url", schema::ModelMetadata::VT_RUN_URL, FieldType::String, false},
};
const TableLayout kModelMetadata{"ModelMetadata", kModelMetadataFields};

// nodes is a vector of Node tables, so it carries kNode. inputs, outputs and captures are plain
// unsigned vectors with no nested layout, while OperatorNode's inputs and outputs are VecI32.
constexpr FieldLayout kGraphFields[] = {
    {"nodes", schema::Graph::VT_NODES, FieldType::TableVec, false, &kNode},
    {"inputs", schema::Graph::VT_INPUTS, FieldType::VecU32, false},
    {"outputs", schema::Graph::VT_OUTPUTS, FieldType::VecU32, false},
    {"captures", schema::Graph::VT_CAPTURES, FieldType::VecU32, false},
};
const TableLayout kGraph{"Graph", kGraphFields};

// In FlatBuffers a union field takes two slots: a u8 type slot named after the field with a _type
// suffix, then the value slot. Only the value slot gets an entry. It has nullptr where a nested
// table would go, then the union layout, then the type slot's name, here data_type.
constexpr FieldLayout kNodeFields[] = {
    {"name", schema::Node::VT_NAME, FieldType::String, false},
    {"data", schema::Node::VT_DATA, FieldType::Union, false, nullptr, &kNodeKind, "data_type"},
};
const TableLayout kNode{"Node", kNodeFields};

// attrs picks one of the OperatorAttrs tables through its attrs_type slot. type_ is a plain U8
// beside it, with no layout tying its value to the union's choice.
constexpr FieldLayout kOperatorNodeFields[] = {
    {"type_", schema::OperatorNode::VT_TYPE_, FieldType::U8, false},
    {"attrs", schema::OperatorNode::VT_ATTRS, FieldType::Union, false, nullptr, &kOperatorAttrs,
     "attrs_type"},
    {"inputs", schema::OperatorNode::VT_INPUTS, FieldType::VecI32, false},
    {"outputs", schema::OperatorNode::VT_OUTPUTS, FieldType::VecI32, false},
};
const TableLayout kOperatorNode{"OperatorNode", kOperatorNodeFields};

// shape is flagged here, but ValueNode.shape is not. dtype is the only U16 field in this file, and
// data_offset the only U64 one. data is a ConstantData union over the four inline data tables.
constexpr FieldLayout kConstantNodeFields[] = {
    {"shape", schema::ConstantNode::VT_SHAPE, FieldType::VecU32, true},
    {"data", schema::ConstantNode::VT_DATA, FieldType::Union, false, nullptr, &kConstantData, "data_type"},
    {"dtype", schema::ConstantNode::VT_DTYPE, FieldType::U16, false},
    {"data_offset", schema::ConstantNode::VT_DATA_OFFSET, FieldType::U64, false},
};
const TableLayout kConstantNode{"ConstantNode", kConstantNodeFields};

// shape is a vector of Dim tables rather than a u32 vector as in ConstantNode, so each dimension
// carries an optional name beside its value. dtype is U8 here, narrower than ConstantNode's U16.
constexpr FieldLayout kValueNodeFields[] = {
    {"shape", schema::ValueNode::VT_SHAPE, FieldType::TableVec, false, &kDim},
    {"dtype", schema::ValueNode::VT_DTYPE, FieldType::U8, false},
};
const TableLayout kValueNode{"ValueNode", kValueNodeFields};

// A U32 value and a string name, neither flagged.
constexpr FieldLayout kDimFields[] = {
    {"value", schema::Dim::VT_VALUE, FieldType::U32, false},
    {"name", schema::Dim::VT_NAME, FieldType::String, false},
};
const TableLayout kDim{"Dim", kDimFields};

// The four ConstantData member tables each hold exactly one flagged vector. Its element type (F32,
// I32, I8 or U8) is given only by the FieldType.
constexpr FieldLayout kFloatDataFields[] = {
    {"data", schema::FloatData::VT_DATA, FieldType::VecF32, true},
};
const TableLayout kFloatData{"FloatData", kFloatDataFields};

constexpr FieldLayout kInt32DataFields[] = {
    {"data", schema::Int32Data::VT_DATA, FieldType::VecI32, true},
};
const TableLayout kInt32Data{"Int32Data", kInt32DataFields};

constexpr FieldLayout kInt8DataFields[] = {
    {"data", schema::Int8Data::VT_DATA, FieldType::VecI8, true},
};
const TableLayout kInt8Data{"Int8Data", kInt8DataFields};

constexpr FieldLayout kUInt8DataFields[] = {
    {"data", schema::UInt8Data::VT_DATA, FieldType::VecU8, true},
};
const TableLayout kUInt8Data{"UInt8Data", kUInt8DataFields};

// IntScalar and FloatScalar are the two members of the Scalar union, which only
// ConstantOfShapeAttrs.value uses. Each holds one unflagged value.
constexpr FieldLayout kIntScalarFields[] = {
    {"value", schema::IntScalar::VT_VALUE, FieldType::I32, false},
};
const TableLayout kIntScalar{"IntScalar", kIntScalarFields};

constexpr FieldLayout kFloatScalarFields[] = {
    {"value", schema::FloatScalar::VT_VALUE, FieldType::F32, false},
};
const TableLayout kFloatScalar{"FloatScalar", kFloatScalarFields};

// The attribute tables follow, one for each OperatorAttrs member and in the same order as
// kOperatorAttrsMembers, so a missing or misplaced table is easy to spot by comparing the two.
constexpr FieldLayout kArgMaxAttrsFields[] = {
    {"axis", schema::ArgMaxAttrs::VT_AXIS, FieldType::I32, false},
    {"keep_dims", schema::ArgMaxAttrs::VT_KEEP_DIMS, FieldType::Bool, false},
};
const TableLayout kArgMaxAttrs{"ArgMaxAttrs", kArgMaxAttrsFields};

// kernel_size is the only flagged field. count_include_pad exists only in this pool table.
// MaxPoolAttrs repeats the other fields in the same order, and a change to one pool table does not
// carry over to the other.
constexpr FieldLayout kAveragePoolAttrsFields[] = {
    {"kernel_size", schema::AveragePoolAttrs::VT_KERNEL_SIZE, FieldType::VecU32, true},
    {"auto_pad", schema::AveragePoolAttrs::VT_AUTO_PAD, FieldType::U8, false},
    {"pads", schema::AveragePoolAttrs::VT_PADS, FieldType::VecU32, false},
    {"strides", schema::AveragePoolAttrs::VT_STRIDES, FieldType::VecU32, false},
    {"count_include_pad", schema::AveragePoolAttrs::VT_COUNT_INCLUDE_PAD, FieldType::Bool, false},
    {"ceil_mode", schema::AveragePoolAttrs::VT_CEIL_MODE, FieldType::Bool, false},
};
const TableLayout kAveragePoolAttrs{"AveragePoolAttrs", kAveragePoolAttrsFields};

// A single F32 epsilon. LayerNormalizationAttrs also keeps its epsilon as F32, next to an I32
// axis.
constexpr FieldLayout kBatchNormalizationAttrsFields[] = {
    {"epsilon", schema::BatchNormalizationAttrs::VT_EPSILON, FieldType::F32, false},
};
const TableLayout kBatchNormalizationAttrs{"BatchNormalizationAttrs", kBatchNormalizationAttrsFields};

constexpr FieldLayout kCastAttrsFields[] = {
    {"to", schema::CastAttrs::VT_TO, FieldType::U8, false},
};
const TableLayout kCastAttrs{"CastAttrs", kCastAttrsFields};

constexpr FieldLayout kConcatAttrsFields[] = {
    {"axis", schema::ConcatAttrs::VT_AXIS, FieldType::I32, false},
};
const TableLayout kConcatAttrs{"ConcatAttrs", kConcatAttrsFields};

// A union can also sit inside an attribute table. value is flagged and selects IntScalar or
// FloatScalar through its value_type slot. This is the only path into kScalar.
constexpr FieldLayout kConstantOfShapeAttrsFields[] = {
    {"value", schema::ConstantOfShapeAttrs::VT_VALUE, FieldType::Union, true, nullptr, &kScalar,
     "value_type"},
};
const TableLayout kConstantOfShapeAttrs{"ConstantOfShapeAttrs", kConstantOfShapeAttrsFields};

// ConvAttrs starts with auto_pad, while ConvTransposeAttrs starts with strides. The entries follow
// each table's own slot order, so rearranging them to look alike would misalign them with flatc's
// tables.
constexpr FieldLayout kConvAttrsFields[] = {
    {"auto_pad", schema::ConvAttrs::VT_AUTO_PAD, FieldType::U8, false},
    {"pads", schema::ConvAttrs::VT_PADS, FieldType::VecU32, false},
    {"groups", schema::ConvAttrs::VT_GROUPS, FieldType::U32, false},
    {"strides", schema::ConvAttrs::VT_STRIDES, FieldType::VecU32, false},
    {"dilations", schema::ConvAttrs::VT_DILATIONS, FieldType::VecU32, false},
};
const TableLayout kConvAttrs{"ConvAttrs", kConvAttrsFields};

// output_padding appears only in this table. groups is U32 in both convolution tables.
constexpr FieldLayout kConvTransposeAttrsFields[] = {
    {"strides", schema::ConvTransposeAttrs::VT_STRIDES, FieldType::VecU32, false},
    {"auto_pad", schema::ConvTransposeAttrs::VT_AUTO_PAD, FieldType::U8, false},
    {"pads", schema::ConvTransposeAttrs::VT_PADS, FieldType::VecU32, false},
    {"groups", schema::ConvTransposeAttrs::VT_GROUPS, FieldType::U32, false},
    {"output_padding", schema::ConvTransposeAttrs::VT_OUTPUT_PADDING, FieldType::VecU32, false},
};
const TableLayout kConvTransposeAttrs{"ConvTransposeAttrs", kConvTransposeAttrsFields};

constexpr FieldLayout kFlattenAttrsFields[] = {
    {"axis", schema::FlattenAttrs::VT_AXIS, FieldType::I32, false},
};
const TableLayout kFlattenAttrs{"FlattenAttrs", kFlattenAttrsFields};

constexpr FieldLayout kGatherAttrsFields[] = {
    {"axis", schema::GatherAttrs::VT_AXIS, FieldType::I32, false},
};
const TableLayout kGatherAttrs{"GatherAttrs", kGatherAttrsFields};

constexpr FieldLayout kGemmAttrsFields[] = {
    {"alpha", schema::GemmAttrs::VT_ALPHA, FieldType::F32, false},
    {"beta", schema::GemmAttrs::VT_BETA, FieldType::F32, false},
    {"transpose_a", schema::GemmAttrs::VT_TRANSPOSE_A, FieldType::Bool, false},
    {"transpose_b", schema::GemmAttrs::VT_TRANSPOSE_B, FieldType::Bool, false},
};
const TableLayout kGemmAttrs{"GemmAttrs", kGemmAttrsFields};

// GRU and LSTM share direction (U8) and hidden_size (U32). Only GRU adds linear_before_reset.
constexpr FieldLayout kGRUAttrsFields[] = {
    {"direction", schema::GRUAttrs::VT_DIRECTION, FieldType::U8, false},
    {"hidden_size", schema::GRUAttrs::VT_HIDDEN_SIZE, FieldType::U32, false},
    {"linear_before_reset", schema::GRUAttrs::VT_LINEAR_BEFORE_RESET, FieldType::Bool, false},
};
const TableLayout kGRUAttrs{"GRUAttrs", kGRUAttrsFields};

constexpr FieldLayout kLeakyReluAttrsFields[] = {
    {"alpha", schema::LeakyReluAttrs::VT_ALPHA, FieldType::F32, false},
};
const TableLayout kLeakyReluAttrs{"LeakyReluAttrs", kLeakyReluAttrsFields};

constexpr FieldLayout kLSTMAttrsFields[] = {
    {"direction", schema::LSTMAttrs::VT_DIRECTION, FieldType::U8, false},
    {"hidden_size", schema::LSTMAttrs::VT_HIDDEN_SIZE, FieldType::U32, false},
};
const TableLayout kLSTMAttrs{"LSTMAttrs", kLSTMAttrsFields};

// The same fields as AveragePoolAttrs, in the same order, minus count_include_pad.
constexpr FieldLayout kMaxPoolAttrsFields[] = {
    {"kernel_size", schema::MaxPoolAttrs::VT_KERNEL_SIZE, FieldType::VecU32, true},
    {"auto_pad", schema::MaxPoolAttrs::VT_AUTO_PAD, FieldType::U8, false},
    {"pads", schema::MaxPoolAttrs::VT_PADS, FieldType::VecU32, false},
    {"strides", schema::MaxPoolAttrs::VT_STRIDES, FieldType::VecU32, false},
    {"ceil_mode", schema::MaxPoolAttrs::VT_CEIL_MODE, FieldType::Bool, false},
};
const TableLayout kMaxPoolAttrs{"MaxPoolAttrs", kMaxPoolAttrsFields};

// axes is signed (VecI32), unlike TransposeAttrs.perm and the unsigned vectors of the pool and
// convolution tables.
constexpr FieldLayout kReduceMeanAttrsFields[] = {
    {"axes", schema::ReduceMeanAttrs::VT_AXES, FieldType::VecI32, false},
    {"keep_dims", schema::ReduceMeanAttrs::VT_KEEP_DIMS, FieldType::Bool, false},
    {"noop_with_empty_axes", schema::ReduceMeanAttrs::VT_NOOP_WITH_EMPTY_AXES, FieldType::Bool, false},
};
const TableLayout kReduceMeanAttrs{"ReduceMeanAttrs", kReduceMeanAttrsFields};

constexpr FieldLayout kReshapeAttrsFields[] = {
    {"allow_zero", schema::ReshapeAttrs::VT_ALLOW_ZERO, FieldType::Bool, false},
};
const TableLayout kReshapeAttrs{"ReshapeAttrs", kReshapeAttrsFields};

// Three U8 fields. No entry in this file records which byte values are allowed for them, only
// their width.
constexpr FieldLayout kResizeAttrsFields[] = {
    {"mode", schema::ResizeAttrs::VT_MODE, FieldType::U8, false},
    {"coord_mode", schema::ResizeAttrs::VT_COORD_MODE, FieldType::U8, false},
    {"nearest_mode", schema::ResizeAttrs::VT_NEAREST_MODE, FieldType::U8, false},
};
const TableLayout kResizeAttrs{"ResizeAttrs", kResizeAttrsFields};

constexpr FieldLayout kSplitAttrsFields[] = {
    {"axis", schema::SplitAttrs::VT_AXIS, FieldType::I32, false},
    {"num_outputs", schema::SplitAttrs::VT_NUM_OUTPUTS, FieldType::I32, false},
};
const TableLayout kSplitAttrs{"SplitAttrs", kSplitAttrsFields};

constexpr FieldLayout kSoftmaxAttrsFields[] = {
    {"axis", schema::SoftmaxAttrs::VT_AXIS, FieldType::I32, false},
};
const TableLayout kSoftmaxAttrs{"SoftmaxAttrs", kSoftmaxAttrsFields};

constexpr FieldLayout kTransposeAttrsFields[] = {
    {"perm", schema::TransposeAttrs::VT_PERM, FieldType::VecU32, false},
};
const TableLayout kTransposeAttrs{"TransposeAttrs", kTransposeAttrsFields};

constexpr FieldLayout kModAttrsFields[] = {
    {"fmod", schema::ModAttrs::VT_FMOD, FieldType::Bool, false},
};
const TableLayout kModAttrs{"ModAttrs", kModAttrsFields};

constexpr FieldLayout kScatterElementsAttrsFields[] = {
    {"axis", schema::ScatterElementsAttrs::VT_AXIS, FieldType::I32, false},
    {"reduction", schema::ScatterElementsAttrs::VT_REDUCTION, FieldType::U8, false},
};
const TableLayout kScatterElementsAttrs{"ScatterElementsAttrs", kScatterElementsAttrsFields};

constexpr FieldLayout kOneHotAttrsFields[] = {
    {"axis", schema::OneHotAttrs::VT_AXIS, FieldType::I32, false},
};
const TableLayout kOneHotAttrs{"OneHotAttrs", kOneHotAttrsFields};

constexpr FieldLayout kTopKAttrsFields[] = {
    {"axis", schema::TopKAttrs::VT_AXIS, FieldType::I32, false},
    {"largest", schema::TopKAttrs::VT_LARGEST, FieldType::Bool, false},
    {"sorted", schema::TopKAttrs::VT_SORTED, FieldType::Bool, false},
};
const TableLayout kTopKAttrs{"TopKAttrs", kTopKAttrsFields};

constexpr FieldLayout kHardSigmoidAttrsFields[] = {
    {"alpha", schema::HardSigmoidAttrs::VT_ALPHA, FieldType::F32, false},
    {"beta", schema::HardSigmoidAttrs::VT_BETA, FieldType::F32, false},
};
const TableLayout kHardSigmoidAttrs{"HardSigmoidAttrs", kHardSigmoidAttrsFields};

constexpr FieldLayout kTriluAttrsFields[] = {
    {"upper", schema::TriluAttrs::VT_UPPER, FieldType::Bool, false},
};
const TableLayout kTriluAttrs{"TriluAttrs", kTriluAttrsFields};

// ScatterNDAttrs has a reduction byte but no axis, unlike ScatterElementsAttrs.
constexpr FieldLayout kScatterNDAttrsFields[] = {
    {"reduction", schema::ScatterNDAttrs::VT_REDUCTION, FieldType::U8, false},
};
const TableLayout kScatterNDAttrs{"ScatterNDAttrs", kScatterNDAttrsFields};

constexpr FieldLayout kNonMaxSuppressionAttrsFields[] = {
    {"box_order", schema::NonMaxSuppressionAttrs::VT_BOX_ORDER, FieldType::U8, false},
};
const TableLayout kNonMaxSuppressionAttrs{"NonMaxSuppressionAttrs", kNonMaxSuppressionAttrsFields};

constexpr FieldLayout kLayerNormalizationAttrsFields[] = {
    {"axis", schema::LayerNormalizationAttrs::VT_AXIS, FieldType::I32, false},
    {"epsilon", schema::LayerNormalizationAttrs::VT_EPSILON, FieldType::F32, false},
};
const TableLayout kLayerNormalizationAttrs{"LayerNormalizationAttrs", kLayerNormalizationAttrsFields};

// RandomUniformAttrs puts shape first, and RandomNormalAttrs puts it last. Both keep seed as F32,
// while DropoutAttrs keeps its seed as I32.
constexpr FieldLayout kRandomUniformAttrsFields[] = {
    {"shape", schema::RandomUniformAttrs::VT_SHAPE, FieldType::VecU32, false},
    {"high", schema::RandomUniformAttrs::VT_HIGH, FieldType::F32, false},
    {"low", schema::RandomUniformAttrs::VT_LOW, FieldType::F32, false},
    {"seed", schema::RandomUniformAttrs::VT_SEED, FieldType::F32, false},
};
const TableLayout kRandomUniformAttrs{"RandomUniformAttrs", kRandomUniformAttrsFields};

constexpr FieldLayout kEluAttrsFields[] = {
    {"alpha", schema::EluAttrs::VT_ALPHA, FieldType::F32, false},
};
const TableLayout kEluAttrs{"EluAttrs", kEluAttrsFields};

// Each Like table drops shape from its base table and keeps the remaining three fields in the same
// order.
constexpr FieldLayout kRandomUniformLikeAttrsFields[] = {
    {"high", schema::RandomUniformLikeAttrs::VT_HIGH, FieldType::F32, false},
    {"low", schema::RandomUniformLikeAttrs::VT_LOW, FieldType::F32, false},
    {"seed", schema::RandomUniformLikeAttrs::VT_SEED, FieldType::F32, false},
};
const TableLayout kRandomUniformLikeAttrs{"RandomUniformLikeAttrs", kRandomUniformLikeAttrsFields};

constexpr FieldLayout kRandomNormalAttrsFields[] = {
    {"mean", schema::RandomNormalAttrs::VT_MEAN, FieldType::F32, false},
    {"scale", schema::RandomNormalAttrs::VT_SCALE, FieldType::F32, false},
    {"seed", schema::RandomNormalAttrs::VT_SEED, FieldType::F32, false},
    {"shape", schema::RandomNormalAttrs::VT_SHAPE, FieldType::VecU32, false},
};
const TableLayout kRandomNormalAttrs{"RandomNormalAttrs", kRandomNormalAttrsFields};

constexpr FieldLayout kRandomNormalLikeAttrsFields[] = {
    {"mean", schema::RandomNormalLikeAttrs::VT_MEAN, FieldType::F32, false},
    {"scale", schema::RandomNormalLikeAttrs::VT_SCALE, FieldType::F32, false},
    {"seed", schema::RandomNormalLikeAttrs::VT_SEED, FieldType::F32, false},
};
const TableLayout kRandomNormalLikeAttrs{"RandomNormalLikeAttrs", kRandomNormalLikeAttrsFields};

constexpr FieldLayout kGatherNDAttrsFields[] = {
    {"batch_dims", schema::GatherNDAttrs::VT_BATCH_DIMS, FieldType::I32, false},
};
const TableLayout kGatherNDAttrs{"GatherNDAttrs", kGatherNDAttrsFields};

constexpr FieldLayout kGeluAttrsFields[] = {
    {"approximate", schema::GeluAttrs::VT_APPROXIMATE, FieldType::U8, false},
};
const TableLayout kGeluAttrs{"GeluAttrs", kGeluAttrsFields};

// equation is the only String field among the attribute tables.
constexpr FieldLayout kEinsumAttrsFields[] = {
    {"equation", schema::EinsumAttrs::VT_EQUATION, FieldType::String, false},
};
const TableLayout kEinsumAttrs{"EinsumAttrs", kEinsumAttrsFields};

// then_branch and else_branch are whole Graph tables, so following them leads back to kGraph, as
// LoopAttrs.body also does. Any code that recurses over the layouts themselves must stop at a
// layout it has already visited.
constexpr FieldLayout kIfAttrsFields[] = {
    {"then_branch", schema::IfAttrs::VT_THEN_BRANCH, FieldType::Table, false, &kGraph},
    {"else_branch", schema::IfAttrs::VT_ELSE_BRANCH, FieldType::Table, false, &kGraph},
};
const TableLayout kIfAttrs{"IfAttrs", kIfAttrsFields};

constexpr FieldLayout kPadAttrsFields[] = {
    {"mode", schema::PadAttrs::VT_MODE, FieldType::U8, false},
};
const TableLayout kPadAttrs{"PadAttrs", kPadAttrsFields};

// DequantizeLinearAttrs has only an axis. QuantizeLinearAttrs adds a U8 output_dtype after it.
constexpr FieldLayout kDequantizeLinearAttrsFields[] = {
    {"axis", schema::DequantizeLinearAttrs::VT_AXIS, FieldType::I32, false},
};
const TableLayout kDequantizeLinearAttrs{"DequantizeLinearAttrs", kDequantizeLinearAttrsFields};

constexpr FieldLayout kQuantizeLinearAttrsFields[] = {
    {"axis", schema::QuantizeLinearAttrs::VT_AXIS, FieldType::I32, false},
    {"output_dtype", schema::QuantizeLinearAttrs::VT_OUTPUT_DTYPE, FieldType::U8, false},
};
const TableLayout kQuantizeLinearAttrs{"QuantizeLinearAttrs", kQuantizeLinearAttrsFields};

constexpr FieldLayout kDepthToSpaceAttrsFields[] = {
    {"mode", schema::DepthToSpaceAttrs::VT_MODE, FieldType::U8, false},
    {"block_size", schema::DepthToSpaceAttrs::VT_BLOCK_SIZE, FieldType::U32, false},
};
const TableLayout kDepthToSpaceAttrs{"DepthToSpaceAttrs", kDepthToSpaceAttrsFields};

// No fields. C++ has no zero-length arrays, so the layout is built from an empty brace list
// instead of a named array. IsInfAttrs is built the same way.
const TableLayout kCastLikeAttrs{"CastLikeAttrs", {}};

// start and end are both I32 and unflagged.
constexpr FieldLayout kShapeAttrsFields[] = {
    {"start", schema::ShapeAttrs::VT_START, FieldType::I32, false},
    {"end", schema::ShapeAttrs::VT_END, FieldType::I32, false},
};
const TableLayout kShapeAttrs{"ShapeAttrs", kShapeAttrsFields};

constexpr FieldLayout kDropoutAttrsFields[] = {
    {"seed", schema::DropoutAttrs::VT_SEED, FieldType::I32, false},
};
const TableLayout kDropoutAttrs{"DropoutAttrs", kDropoutAttrsFields};

constexpr FieldLayout kEyeLikeAttrsFields[] = {
    {"dtype", schema::EyeLikeAttrs::VT_DTYPE, FieldType::U8, false},
    {"k", schema::EyeLikeAttrs::VT_K, FieldType::I32, false},
};
const TableLayout kEyeLikeAttrs{"EyeLikeAttrs", kEyeLikeAttrsFields};

const TableLayout kIsInfAttrs{"IsInfAttrs", {}};

// body is the second way back into kGraph from an attribute table, alongside the two branches of
// IfAttrs.
constexpr FieldLayout kLoopAttrsFields[] = {
    {"body", schema::LoopAttrs::VT_BODY, FieldType::Table, false, &kGraph},
};
const TableLayout kLoopAttrs{"LoopAttrs", kLoopAttrsFields};

// SequenceEmptyAttrs holds a U8 dtype. The two sequence tables that follow each pair an I32 axis
// with one Bool.
constexpr FieldLayout kSequenceEmptyAttrsFields[] = {
    {"dtype", schema::SequenceEmptyAttrs::VT_DTYPE, FieldType::U8, false},
};
const TableLayout kSequenceEmptyAttrs{"SequenceEmptyAttrs", kSequenceEmptyAttrsFields};

constexpr FieldLayout kConcatFromSequenceAttrsFields[] = {
    {"axis", schema::ConcatFromSequenceAttrs::VT_AXIS, FieldType::I32, false},
    {"new_axis", schema::ConcatFromSequenceAttrs::VT_NEW_AXIS, FieldType::Bool, false},
};
const TableLayout kConcatFromSequenceAttrs{"ConcatFromSequenceAttrs", kConcatFromSequenceAttrsFields};

constexpr FieldLayout kSplitToSequenceAttrsFields[] = {
    {"axis", schema::SplitToSequenceAttrs::VT_AXIS, FieldType::I32, false},
    {"keep_dims", schema::SplitToSequenceAttrs::VT_KEEP_DIMS, FieldType::Bool, false},
};
const TableLayout kSplitToSequenceAttrs{"SplitToSequenceAttrs", kSplitToSequenceAttrsFields};

// GridSampleAttrs and STFTAttrs close the attribute tables with one Bool each. STFTAttrs is also
// the last OperatorAttrs member.
constexpr FieldLayout kGridSampleAttrsFields[] = {
    {"align_corners", schema::GridSampleAttrs::VT_ALIGN_CORNERS, FieldType::Bool, false},
};
const TableLayout kGridSampleAttrs{"GridSampleAttrs", kGridSampleAttrsFields};

constexpr FieldLayout kSTFTAttrsFields[] = {
    {"onesided", schema::STFTAttrs::VT_ONESIDED, FieldType::Bool, false},
};
const TableLayout kSTFTAttrs{"STFTAttrs", kSTFTAttrsFields};

// Each union member gives the qualified member name and the layout of its table. FlatBuffers
// reserves union type 0 for NONE, which has no entry here. The members follow the schema's member
// order.
constexpr UnionMember kNodeKindMembers[] = {
    {"NodeKind::OperatorNode", &kOperatorNode},
    {"NodeKind::ConstantNode", &kConstantNode},
    {"NodeKind::ValueNode", &kValueNode},
};
const UnionLayout kNodeKind{"NodeKind", kNodeKindMembers};

// 54 members, one for each attribute table defined above and in the same order. An attribute table
// added to the schema needs both a table layout and an entry here.
constexpr UnionMember kOperatorAttrsMembers[] = {
    {"OperatorAttrs::ArgMaxAttrs", &kArgMaxAttrs},
    {"OperatorAttrs::AveragePoolAttrs", &kAveragePoolAttrs},
    {"OperatorAttrs::BatchNormalizationAttrs", &kBatchNormalizationAttrs},
    {"OperatorAttrs::CastAttrs", &kCastAttrs},
    {"OperatorAttrs::ConcatAttrs", &kConcatAttrs},
    {"OperatorAttrs::ConstantOfShapeAttrs", &kConstantOfShapeAttrs},
    {"OperatorAttrs::ConvAttrs", &kConvAttrs},
    {"OperatorAttrs::ConvTransposeAttrs", &kConvTransposeAttrs},
    {"OperatorAttrs::FlattenAttrs", &kFlattenAttrs},
    {"OperatorAttrs::GatherAttrs", &kGatherAttrs},
    {"OperatorAttrs::GemmAttrs", &kGemmAttrs},
    {"OperatorAttrs::GRUAttrs", &kGRUAttrs},
    {"OperatorAttrs::LeakyReluAttrs", &kLeakyReluAttrs},
    {"OperatorAttrs::LSTMAttrs", &kLSTMAttrs},
    {"OperatorAttrs::MaxPoolAttrs", &kMaxPoolAttrs},
    {"OperatorAttrs::ReduceMeanAttrs", &kReduceMeanAttrs},
    {"OperatorAttrs::ReshapeAttrs", &kReshapeAttrs},
    {"OperatorAttrs::ResizeAttrs", &kResizeAttrs},
    {"OperatorAttrs::SplitAttrs", &kSplitAttrs},
    {"OperatorAttrs::SoftmaxAttrs", &kSoftmaxAttrs},
    {"OperatorAttrs::TransposeAttrs", &kTransposeAttrs},
    {"OperatorAttrs::ModAttrs", &kModAttrs},
    {"OperatorAttrs::ScatterElementsAttrs", &kScatterElementsAttrs},
    {"OperatorAttrs::OneHotAttrs", &kOneHotAttrs},
    {"OperatorAttrs::TopKAttrs", &kTopKAttrs},
    {"OperatorAttrs::HardSigmoidAttrs", &kHardSigmoidAttrs},
    {"OperatorAttrs::TriluAttrs", &kTriluAttrs},
    {"OperatorAttrs::ScatterNDAttrs", &kScatterNDAttrs},
    {"OperatorAttrs::NonMaxSuppressionAttrs", &kNonMaxSuppressionAttrs},
    {"OperatorAttrs::LayerNormalizationAttrs", &kLayerNormalizationAttrs},
    {"OperatorAttrs::RandomUniformAttrs", &kRandomUniformAttrs},
    {"OperatorAttrs::EluAttrs", &kEluAttrs},
    {"OperatorAttrs::RandomUniformLikeAttrs", &kRandomUniformLikeAttrs},
    {"OperatorAttrs::RandomNormalAttrs", &kRandomNormalAttrs},
    {"OperatorAttrs::RandomNormalLikeAttrs", &kRandomNormalLikeAttrs},
    {"OperatorAttrs::GatherNDAttrs", &kGatherNDAttrs},
    {"OperatorAttrs::GeluAttrs", &kGeluAttrs},
    {"OperatorAttrs::EinsumAttrs", &kEinsumAttrs},
    {"OperatorAttrs::IfAttrs", &kIfAttrs},
    {"OperatorAttrs::PadAttrs", &kPadAttrs},
    {"OperatorAttrs::DequantizeLinearAttrs", &kDequantizeLinearAttrs},
    {"OperatorAttrs::QuantizeLinearAttrs", &kQuantizeLinearAttrs},
    {"OperatorAttrs::DepthToSpaceAttrs", &kDepthToSpaceAttrs},
    {"OperatorAttrs::CastLikeAttrs", &kCastLikeAttrs},
    {"OperatorAttrs::ShapeAttrs", &kShapeAttrs},
    {"OperatorAttrs::DropoutAttrs", &kDropoutAttrs},
    {"OperatorAttrs::EyeLikeAttrs", &kEyeLikeAttrs},
    {"OperatorAttrs::IsInfAttrs", &kIsInfAttrs},
    {"OperatorAttrs::LoopAttrs", &kLoopAttrs},
    {"OperatorAttrs::SequenceEmptyAttrs", &kSequenceEmptyAttrs},
    {"OperatorAttrs::ConcatFromSequenceAttrs", &kConcatFromSequenceAttrs},
    {"OperatorAttrs::SplitToSequenceAttrs", &kSplitToSequenceAttrs},
    {"OperatorAttrs::GridSampleAttrs", &kGridSampleAttrs},
    {"OperatorAttrs::STFTAttrs", &kSTFTAttrs},
};
// Reached only from OperatorNode.attrs. Through IfAttrs and LoopAttrs it leads back to kGraph.
const UnionLayout kOperatorAttrs{"OperatorAttrs", kOperatorAttrsMembers};

// The four data tables, each holding one flagged vector, in the order F32, I32, I8, U8.
constexpr UnionMember kConstantDataMembers[] = {
    {"ConstantData::FloatData", &kFloatData},
    {"ConstantData::Int32Data", &kInt32Data},
    {"ConstantData::Int8Data", &kInt8Data},
    {"ConstantData::UInt8Data", &kUInt8Data},
};
const UnionLayout kConstantData{"ConstantData", kConstantDataMembers};

// Reached only through ConstantOfShapeAttrs.value.
constexpr UnionMember kScalarMembers[] = {
    {"Scalar::IntScalar", &kIntScalar},
    {"Scalar::FloatScalar", &kFloatScalar},
};
const UnionLayout kScalar{"Scalar", kScalarMembers};

}  // namespace

// The only function in this file and the only way to reach the unnamed namespace. Callers walk
// every other layout from this root through the nested-table and union pointers.
const TableLayout& model_root() { return kModelRoot; }

}  // namespace mdlx::model_file::layout
