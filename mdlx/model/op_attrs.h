// Attribute readers: an operator node's attribute table turned into the
// parameters its runtime operator is made from.
//
// Each reader checks that the node carries its attribute table (else
// AttrsMissingError; Pad and Shape take their defaults instead), reads the
// fields with this format's own defaults (an absent axis is 0, an absent
// Conv groups is 0, every absent float is 0.0 — never the ONNX defaults),
// widens integers, copies lists and texts, and maps enumeration bytes onto
// the values below, with a fallback or an AttrError for bytes out of range.
// Values only the operator can judge (an axis beyond the rank, groups 0)
// pass unchanged. The If and Loop readers load their body graphs through
// the OpLoadContext. Readers are pure apart from that; the records are
// plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mdlx-model-file/schema_generated.h"
#include "mdlx/data_type.h"
#include "mdlx/graph.h"
#include "mdlx/kernels/resize.h"
#include "mdlx/model/load_error.h"
#include "support/result.h"

namespace mdlx::model {

class OpLoadContext;

namespace attrs {

using Sizes = std::vector<std::size_t>;
using Axes = std::vector<std::int64_t>;

// Same: computed from the input size (ONNX auto_pad SAME); fixed: `pads`
// as the ONNX pads attribute gives them.
struct Padding {
  enum class Kind : std::uint8_t { Same, Fixed };
  Kind kind = Kind::Fixed;
  Sizes pads;
  bool operator==(const Padding&) const = default;
};

enum class RnnDirection : std::uint8_t { Forward, Reverse, Bidirectional };
enum class PadMode : std::uint8_t { Constant, Reflect, Edge, Wrap };
enum class DepthToSpaceMode : std::uint8_t { DCR, CRD };
enum class BoxOrder : std::uint8_t { TopLeftBottomRight, CenterWidthHeight };
enum class ScatterReduction : std::uint8_t { None, Add, Mul, Min, Max };
enum class GeluApproximation : std::uint8_t { Exact, Tanh };

struct ArgMinMax {
  std::int64_t axis = 0;
  bool keep_dims = false;
};
struct Pool {
  Sizes kernel_size;
  Padding padding;
  Sizes strides;
  bool count_include_pad = false;  // AveragePool only
  bool ceil_mode = false;
};
struct Epsilon {
  float epsilon = 0.0f;
};  // BatchNormalization, InstanceNormalization
struct Cast {
  DataType to = DataType::Int32;
};
struct Axis {
  std::int64_t axis = 0;
};  // Concat, Flatten, Gather(Elements), (Log)Softmax, OneHot, DequantizeLinear
struct ConstantOfShape {
  std::variant<std::int32_t, float> value = std::int32_t{0};
};
struct Conv {
  Padding padding;
  std::size_t groups = 0;
  Sizes strides;
  Sizes dilations;
};
struct ConvTranspose {
  Padding padding;
  std::size_t groups = 1;
  Sizes strides;
  std::optional<Sizes> output_padding;
};
struct Gemm {
  float alpha = 0.0f;
  float beta = 0.0f;
  bool transpose_a = false;
  bool transpose_b = false;
};
struct Gru {
  RnnDirection direction = RnnDirection::Forward;
  std::size_t hidden_size = 0;
  bool linear_before_reset = false;
};
struct Alpha {
  float alpha = 0.0f;
};  // LeakyRelu, Elu
struct Lstm {
  RnnDirection direction = RnnDirection::Forward;
  std::size_t hidden_size = 0;
};
struct Mod {
  bool fmod = false;
};
struct Pad {
  PadMode mode = PadMode::Constant;
};
struct Reduce {
  std::optional<Axes> axes;
  bool keep_dims = false;
  bool noop_with_empty_axes = false;
};
struct Reshape {
  bool allow_zero = false;
};
struct Resize {
  kernels::ResizeMode mode = kernels::ResizeMode::Nearest;
  kernels::CoordinateMode coord_mode = kernels::CoordinateMode::HalfPixel;
  kernels::NearestMode nearest_mode = kernels::NearestMode::Floor;
};
struct Shape {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};
struct Split {
  std::int64_t axis = 0;
  std::optional<std::int64_t> num_outputs;
};
struct Softmax {
  std::int64_t axis = 0;
  bool flush_nans_to_zero = false;
};
struct Transpose {
  std::optional<Sizes> perm;
};
struct ScatterElements {
  std::int64_t axis = 0;
  ScatterReduction reduction = ScatterReduction::None;
};
struct TopK {
  std::int64_t axis = 0;
  bool largest = false;
  bool sorted = false;
};
struct HardSigmoid {
  float alpha = 0.0f;
  float beta = 0.0f;
};
struct Trilu {
  bool upper = false;
};
struct ScatterND {
  ScatterReduction reduction = ScatterReduction::None;
};
struct NonMaxSuppression {
  BoxOrder box_order = BoxOrder::TopLeftBottomRight;
};
struct LayerNormalization {
  std::int64_t axis = 0;
  float epsilon = 0.0f;
};
struct GatherND {
  std::int64_t batch_dims = 0;
};
struct Gelu {
  GeluApproximation approximate = GeluApproximation::Exact;
};
struct Einsum {
  std::string equation;
};
struct If {
  Graph then_branch;
  Graph else_branch;
};
struct QuantizeLinear {
  std::int64_t axis = 0;
  std::optional<DataType> output_dtype;
};
struct DepthToSpace {
  DepthToSpaceMode mode = DepthToSpaceMode::DCR;
  std::size_t block_size = 0;
};
struct NoFields {};  // CastLike, IsInf: the table must be there, nothing is read
struct EyeLike {
  std::optional<DataType> dtype;
  std::int64_t k = 0;
};
struct Loop {
  Graph body;
};
struct SequenceEmpty {
  std::optional<DataType> dtype;
};
struct ConcatFromSequence {
  std::int64_t axis = 0;
  bool new_axis = false;
};
struct SplitToSequence {
  std::int64_t axis = 0;
  bool keep_dims = true;
};
struct GridSample {
  bool align_corners = false;
};

}  // namespace attrs

template <class T>
using AttrResult = support::Result<T, ReadOpError>;

// The padding for an auto_pad byte and an optional pads vector: 0 same
// (pads ignored), 1 fixed from pads (four zeros when absent), anything else
// four zeros.
attrs::Padding read_padding(std::uint8_t auto_pad, const flatbuffers::Vector<std::uint32_t>* pads);

AttrResult<attrs::ArgMinMax> read_argminmax_attrs(const schema::OperatorNode& n);  // ArgMin, ArgMax
AttrResult<attrs::Pool> read_average_pool_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Pool> read_max_pool_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Epsilon> read_batch_norm_attrs(
    const schema::OperatorNode& n);  // also InstanceNormalization
AttrResult<attrs::Cast> read_cast_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Axis> read_concat_attrs(const schema::OperatorNode& n);
AttrResult<attrs::ConstantOfShape> read_constant_of_shape_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Conv> read_conv_attrs(const schema::OperatorNode& n);  // Conv, ConvInteger
AttrResult<attrs::ConvTranspose> read_conv_transpose_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Axis> read_flatten_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Axis> read_gather_attrs(const schema::OperatorNode& n);  // Gather, GatherElements
AttrResult<attrs::Gemm> read_gemm_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Gru> read_gru_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Alpha> read_leaky_relu_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Axis> read_log_softmax_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Lstm> read_lstm_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Mod> read_mod_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Pad> read_pad_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Reduce> read_reduce_attrs(const schema::OperatorNode& n);  // the seven Reduce operators
AttrResult<attrs::Reshape> read_reshape_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Resize> read_resize_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Shape> read_shape_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Split> read_split_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Softmax> read_softmax_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Transpose> read_transpose_attrs(const schema::OperatorNode& n);
AttrResult<attrs::ScatterElements> read_scatter_elements_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Axis> read_one_hot_attrs(const schema::OperatorNode& n);
AttrResult<attrs::TopK> read_topk_attrs(const schema::OperatorNode& n);
AttrResult<attrs::HardSigmoid> read_hard_sigmoid_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Trilu> read_trilu_attrs(const schema::OperatorNode& n);
AttrResult<attrs::ScatterND> read_scatter_nd_attrs(const schema::OperatorNode& n);
AttrResult<attrs::NonMaxSuppression> read_nms_attrs(const schema::OperatorNode& n);
AttrResult<attrs::LayerNormalization> read_layer_norm_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Alpha> read_elu_attrs(const schema::OperatorNode& n);
AttrResult<attrs::GatherND> read_gather_nd_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Gelu> read_gelu_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Einsum> read_einsum_attrs(const schema::OperatorNode& n);
AttrResult<attrs::If> read_if_attrs(const schema::OperatorNode& n, OpLoadContext& ctx);
AttrResult<attrs::Axis> read_dequantize_linear_attrs(const schema::OperatorNode& n);
AttrResult<attrs::QuantizeLinear> read_quantize_linear_attrs(const schema::OperatorNode& n);
AttrResult<attrs::DepthToSpace> read_depth_to_space_attrs(const schema::OperatorNode& n);
AttrResult<attrs::NoFields> read_cast_like_attrs(const schema::OperatorNode& n);
AttrResult<attrs::EyeLike> read_eye_like_attrs(const schema::OperatorNode& n);
AttrResult<attrs::NoFields> read_is_inf_attrs(const schema::OperatorNode& n);
AttrResult<attrs::Loop> read_loop_attrs(const schema::OperatorNode& n, OpLoadContext& ctx);
AttrResult<attrs::SequenceEmpty> read_sequence_empty_attrs(const schema::OperatorNode& n);
AttrResult<attrs::ConcatFromSequence> read_concat_from_sequence_attrs(const schema::OperatorNode& n);
AttrResult<attrs::SplitToSequence> read_split_to_sequence_attrs(const schema::OperatorNode& n);
AttrResult<attrs::GridSample> read_grid_sample_attrs(const schema::OperatorNode& n);

}  // namespace mdlx::model
