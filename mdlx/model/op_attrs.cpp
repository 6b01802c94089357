/*
 * Turns each operator node's attribute table from the model file into the runtime's attribute
 * structs. Most readers fetch the expected table type through table<T>, which fails with
 * AttrsMissingError when the node carries another table or none. They then copy fields and map the
 * file's enum numbers onto runtime enums. Unknown numbers either fall back silently to a default
 * mode or fail with an "unknown value" AttrError, depending on the field. The If and Loop readers
 * also build body graphs through the OpLoadContext, so a body's failure comes back through
 * ctx.load_graph.
 */
#include "mdlx/model/op_attrs.h"

#include <utility>

#include "mdlx/model/op_registry.h"

namespace mdlx::model {
namespace sc = mdlx::schema;
using namespace attrs;  // NOLINT

namespace {

// The node's attribute table when it is of type T, else AttrsMissingError.
template <class T>
AttrResult<const T*> table(const schema::OperatorNode& n) {
  // The flatbuffers union accessor gives null when the union holds another table type or none, so
  // a wrong table is reported the same way as a missing one.
  const T* t = n.template attrs_as<T>();
  if (!t) return support::err(ReadOpError::attrs_missing());
  return t;
}

// Copies the flatbuffer vector element by element into an owning Sizes.
Sizes sizes(const flatbuffers::Vector<std::uint32_t>& v) { return Sizes(v.begin(), v.end()); }

// An absent vector yields the fallback, not an empty list.
Sizes sizes_or(const flatbuffers::Vector<std::uint32_t>* v, Sizes fallback) {
  return v ? sizes(*v) : std::move(fallback);
}

std::optional<Sizes> optional_sizes(const flatbuffers::Vector<std::uint32_t>* v) {
  if (!v) return std::nullopt;
  return sizes(*v);
}

// Gives the message: error in attribute "attr": unknown value.
ReadOpError unknown_value(std::string attr) {
  return ReadOpError::attr_error(std::move(attr), "unknown value");
}

// A code that data_type_from_code does not know becomes an AttrError naming attr.
AttrResult<DataType> data_type(std::uint8_t code, const char* attr) {
  const auto t = data_type_from_code(code);
  if (!t) return support::err(unknown_value(attr));
  return *t;
}

// An absent value stays nullopt; a present but unknown code fails.
AttrResult<std::optional<DataType>> optional_data_type(flatbuffers::Optional<sc::DataType> v,
                                                       const char* attr) {
  if (!v) return std::optional<DataType>();
  return std::optional<DataType>(SUPPORT_TRY(data_type(static_cast<std::uint8_t>(*v), attr)));
}

// 1 is Reverse and 2 is Bidirectional; 0 and any unknown number read as Forward.
RnnDirection direction(sc::RNNDirection d) {
  switch (static_cast<std::uint8_t>(d)) {
    case 1: return RnnDirection::Reverse;
    case 2: return RnnDirection::Bidirectional;
    default: return RnnDirection::Forward;
  }
}

// The file's numbers for the resize modes, which stay what they are
// whatever the runtime's own order; unknown numbers read as the defaults.
kernels::ResizeMode resize_mode(sc::ResizeMode m) {
  // Only 1 is Linear; every other number reads as Nearest.
  return static_cast<std::uint8_t>(m) == 1 ? kernels::ResizeMode::Linear : kernels::ResizeMode::Nearest;
}

// 0 and any unknown number give HalfPixel.
kernels::CoordinateMode coordinate_mode(sc::CoordTransformMode m) {
  switch (static_cast<std::uint8_t>(m)) {
    case 1: return kernels::CoordinateMode::Asymmetric;
    case 2: return kernels::CoordinateMode::AlignCorners;
    case 3: return kernels::CoordinateMode::PytorchHalfPixel;
    default: return kernels::CoordinateMode::HalfPixel;
  }
}

// 2 and any unknown number fall to RoundPreferFloor.
kernels::NearestMode nearest_mode(sc::NearestMode m) {
  switch (static_cast<std::uint8_t>(m)) {
    case 0: return kernels::NearestMode::Floor;
    case 1: return kernels::NearestMode::Ceil;
    case 3: return kernels::NearestMode::RoundPreferCeil;
    default: return kernels::NearestMode::RoundPreferFloor;
  }
}

// Numbers 0 to 4 are cast straight across, so ScatterReduction's values must follow the file's
// numbering; 5 and above fail as attribute "reduction".
AttrResult<ScatterReduction> reduction(sc::ScatterReduction r) {
  const auto v = static_cast<std::uint8_t>(r);
  if (v > 4) return support::err(unknown_value("reduction"));
  return static_cast<ScatterReduction>(v);
}

// Shared by the average and max pooling readers.
template <class T>
AttrResult<Pool> read_pool(const schema::OperatorNode& n) {
  const T* t = SUPPORT_TRY(table<T>(n));
  Pool p;
  // Required by the schema, so verification has made sure it is there.
  p.kernel_size = t->kernel_size() ? sizes(*t->kernel_size()) : Sizes();
  p.padding = read_padding(static_cast<std::uint8_t>(t->auto_pad()), t->pads());
  // Strides default to 1 for each kernel dimension: a 3x3 kernel gives {1, 1}.
  p.strides = sizes_or(t->strides(), Sizes(p.kernel_size.size(), 1));
  p.ceil_mode = t->ceil_mode();
  return p;
}

template <class T>
AttrResult<Axis> read_axis(const schema::OperatorNode& n) {
  const T* t = SUPPORT_TRY(table<T>(n));
  return Axis{t->axis()};
}

template <class T>
AttrResult<Alpha> read_alpha(const schema::OperatorNode& n) {
  const T* t = SUPPORT_TRY(table<T>(n));
  return Alpha{t->alpha()};
}

}  // namespace

// auto_pad 0 is Same with no explicit pads; 1 is Fixed with the given pads, or four zeros when
// pads is absent; any other number is Fixed with four zeros and ignores pads.
Padding read_padding(std::uint8_t auto_pad, const flatbuffers::Vector<std::uint32_t>* pads) {
  if (auto_pad == 0) return Padding{Padding::Kind::Same, {}};
  if (auto_pad == 1) return Padding{Padding::Kind::Fixed, sizes_or(pads, Sizes(4, 0))};
  return Padding{Padding::Kind::Fixed, Sizes(4, 0)};
}

AttrResult<ArgMinMax> read_argminmax_attrs(const schema::OperatorNode& n) {
  // ArgMin and ArgMax both read the ArgMaxAttrs table.
  const auto* t = SUPPORT_TRY(table<sc::ArgMaxAttrs>(n));
  return ArgMinMax{t->axis(), t->keep_dims()};
}

AttrResult<Pool> read_average_pool_attrs(const schema::OperatorNode& n) {
  Pool p = SUPPORT_TRY(read_pool<sc::AveragePoolAttrs>(n));
  // read_pool has already confirmed this table type, so the second lookup is non-null.
  p.count_include_pad = n.attrs_as_AveragePoolAttrs()->count_include_pad();
  return p;
}

AttrResult<Pool> read_max_pool_attrs(const schema::OperatorNode& n) { return read_pool<sc::MaxPoolAttrs>(n); }

AttrResult<Epsilon> read_batch_norm_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::BatchNormalizationAttrs>(n));
  return Epsilon{t->epsilon()};
}

AttrResult<Cast> read_cast_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::CastAttrs>(n));
  // An unknown target code is reported as attribute "to".
  return Cast{SUPPORT_TRY(data_type(static_cast<std::uint8_t>(t->to()), "to"))};
}

AttrResult<Axis> read_concat_attrs(const schema::OperatorNode& n) { return read_axis<sc::ConcatAttrs>(n); }

AttrResult<ConstantOfShape> read_constant_of_shape_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::ConstantOfShapeAttrs>(n));
  ConstantOfShape c;
  // IntScalar is tried before FloatScalar; a value of neither type yields the integer 0.
  if (const auto* i = t->value_as_IntScalar()) {
    c.value = std::int32_t{i->value()};
  } else if (const auto* f = t->value_as_FloatScalar()) {
    c.value = f->value();
  } else {
    c.value = std::int32_t{0};
  }
  return c;
}

AttrResult<Conv> read_conv_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::ConvAttrs>(n));
  Conv c;
  c.padding = read_padding(static_cast<std::uint8_t>(t->auto_pad()), t->pads());
  c.groups = t->groups();
  // Absent strides and dilations default to two spatial dimensions of 1.
  c.strides = sizes_or(t->strides(), {1, 1});
  c.dilations = sizes_or(t->dilations(), {1, 1});
  return c;
}

AttrResult<ConvTranspose> read_conv_transpose_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::ConvTransposeAttrs>(n));
  ConvTranspose c;
  // The schema's defaults: auto_pad absent is 1 (fixed), groups absent is 1.
  c.padding = read_padding(static_cast<std::uint8_t>(t->auto_pad()), t->pads());
  c.groups = t->groups();
  c.strides = sizes_or(t->strides(), {1, 1});
  // An absent output_padding stays nullopt rather than becoming zeros.
  c.output_padding = optional_sizes(t->output_padding());
  return c;
}

AttrResult<Axis> read_flatten_attrs(const schema::OperatorNode& n) { return read_axis<sc::FlattenAttrs>(n); }
AttrResult<Axis> read_gather_attrs(const schema::OperatorNode& n) { return read_axis<sc::GatherAttrs>(n); }

AttrResult<Gemm> read_gemm_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::GemmAttrs>(n));
  return Gemm{t->alpha(), t->beta(), t->transpose_a(), t->transpose_b()};
}

AttrResult<Gru> read_gru_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::GRUAttrs>(n));
  return Gru{direction(t->direction()), t->hidden_size(), t->linear_before_reset()};
}

AttrResult<Alpha> read_leaky_relu_attrs(const schema::OperatorNode& n) {
  return read_alpha<sc::LeakyReluAttrs>(n);
}
// Log-softmax reads the SoftmaxAttrs table.
AttrResult<Axis> read_log_softmax_attrs(const schema::OperatorNode& n) {
  return read_axis<sc::SoftmaxAttrs>(n);
}

AttrResult<Lstm> read_lstm_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::LSTMAttrs>(n));
  return Lstm{direction(t->direction()), t->hidden_size()};
}

AttrResult<Mod> read_mod_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::ModAttrs>(n));
  return Mod{t->fmod()};
}

AttrResult<Pad> read_pad_attrs(const schema::OperatorNode& n) {
  // No table (or another one) is constant padding, not an error.
  const auto* t = n.attrs_as_PadAttrs();
  const std::uint8_t mode = t ? static_cast<std::uint8_t>(t->mode()) : 0;
  // Modes 0 to 3 are cast straight to PadMode; a table with mode 5 fails as attribute "mode".
  if (mode > 3) return support::err(unknown_value("mode"));
  return Pad{static_cast<PadMode>(mode)};
}

AttrResult<Reduce> read_reduce_attrs(const schema::OperatorNode& n) {
  // Every reduce operator reads the ReduceMeanAttrs table.
  const auto* t = SUPPORT_TRY(table<sc::ReduceMeanAttrs>(n));
  Reduce r;
  // Absent axes leave r.axes at its default.
  if (t->axes()) r.axes = Axes(t->axes()->begin(), t->axes()->end());
  r.keep_dims = t->keep_dims();
  r.noop_with_empty_axes = t->noop_with_empty_axes();
  return r;
}

AttrResult<Reshape> read_reshape_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::ReshapeAttrs>(n));
  return Reshape{t->allow_zero()};
}

AttrResult<Resize> read_resize_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::ResizeAttrs>(n));
  Resize r;
  r.mode = resize_mode(t->mode());
  r.coord_mode = coordinate_mode(t->coord_mode());
  r.nearest_mode = nearest_mode(t->nearest_mode());
  return r;
}

AttrResult<Shape> read_shape_attrs(const schema::OperatorNode& n) {
  // No table (or another one) is the whole shape, not an error.
  Shape s;
  if (const auto* t = n.attrs_as_ShapeAttrs()) {
    // start and end are each optional; an absent one keeps the Shape default.
    if (t->start()) s.start = *t->start();
    if (t->end()) s.end = *t->end();
  }
  return s;
}

AttrResult<Split> read_split_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::SplitAttrs>(n));
  Split s;
  s.axis = t->axis();
  // An absent num_outputs keeps the Split default.
  if (t->num_outputs()) s.num_outputs = *t->num_outputs();
  return s;
}

AttrResult<Softmax> read_softmax_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::SoftmaxAttrs>(n));
  // The second field is always false for nodes read here.
  return Softmax{t->axis(), false};
}

AttrResult<Transpose> read_transpose_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::TransposeAttrs>(n));
  return Transpose{optional_sizes(t->perm())};
}

AttrResult<ScatterElements> read_scatter_elements_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::ScatterElementsAttrs>(n));
  return ScatterElements{t->axis(), SUPPORT_TRY(reduction(t->reduction()))};
}

AttrResult<Axis> read_one_hot_attrs(const schema::OperatorNode& n) { return read_axis<sc::OneHotAttrs>(n); }

AttrResult<TopK> read_topk_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::TopKAttrs>(n));
  return TopK{t->axis(), t->largest(), t->sorted()};
}

AttrResult<HardSigmoid> read_hard_sigmoid_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::HardSigmoidAttrs>(n));
  return HardSigmoid{t->alpha(), t->beta()};
}

AttrResult<Trilu> read_trilu_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::TriluAttrs>(n));
  return Trilu{t->upper()};
}

AttrResult<ScatterND> read_scatter_nd_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::ScatterNDAttrs>(n));
  return ScatterND{SUPPORT_TRY(reduction(t->reduction()))};
}

AttrResult<NonMaxSuppression> read_nms_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::NonMaxSuppressionAttrs>(n));
  // box_order 1 is center, width and height; every other number is top-left and bottom-right
  // corners.
  return NonMaxSuppression{static_cast<std::uint8_t>(t->box_order()) == 1 ? BoxOrder::CenterWidthHeight
                                                                          : BoxOrder::TopLeftBottomRight};
}

AttrResult<LayerNormalization> read_layer_norm_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::LayerNormalizationAttrs>(n));
  return LayerNormalization{t->axis(), t->epsilon()};
}

AttrResult<Alpha> read_elu_attrs(const schema::OperatorNode& n) { return read_alpha<sc::EluAttrs>(n); }

AttrResult<GatherND> read_gather_nd_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::GatherNDAttrs>(n));
  return GatherND{t->batch_dims()};
}

AttrResult<Gelu> read_gelu_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::GeluAttrs>(n));
  const auto v = static_cast<std::uint8_t>(t->approximate());
  // Only 0 (exact) and 1 (tanh) are accepted; this failure has its own reason text rather than
  // "unknown value".
  if (v > 1) return support::err(ReadOpError::attr_error("approximate", "unsupported gelu approximation"));
  return Gelu{v == 1 ? GeluApproximation::Tanh : GeluApproximation::Exact};
}

AttrResult<Einsum> read_einsum_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::EinsumAttrs>(n));
  // An absent equation gives an empty string.
  return Einsum{t->equation() ? t->equation()->str() : std::string()};
}

AttrResult<If> read_if_attrs(const schema::OperatorNode& n, OpLoadContext& ctx) {
  const auto* t = SUPPORT_TRY(table<sc::IfAttrs>(n));
  // The then branch is built before the else branch is checked, so a failing then body is reported
  // even when else is also missing.
  if (!t->then_branch()) return support::err(ReadOpError::attr_error("then", "missing branch"));
  Graph then_graph = SUPPORT_TRY(ctx.load_graph(*t->then_branch()));
  if (!t->else_branch()) return support::err(ReadOpError::attr_error("else", "missing branch"));
  Graph else_graph = SUPPORT_TRY(ctx.load_graph(*t->else_branch()));
  return If{std::move(then_graph), std::move(else_graph)};
}

AttrResult<Axis> read_dequantize_linear_attrs(const schema::OperatorNode& n) {
  return read_axis<sc::DequantizeLinearAttrs>(n);
}

AttrResult<QuantizeLinear> read_quantize_linear_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::QuantizeLinearAttrs>(n));
  return QuantizeLinear{t->axis(), SUPPORT_TRY(optional_data_type(t->output_dtype(), "output_dtype"))};
}

AttrResult<DepthToSpace> read_depth_to_space_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::DepthToSpaceAttrs>(n));
  const auto mode = static_cast<std::uint8_t>(t->mode());
  // Only modes 0 and 1 are accepted.
  if (mode > 1) return support::err(unknown_value("mode"));
  return DepthToSpace{static_cast<DepthToSpaceMode>(mode), t->block_size()};
}

// The table carries nothing read here, but it is still required: a node without it fails with
// AttrsMissingError.
AttrResult<NoFields> read_cast_like_attrs(const schema::OperatorNode& n) {
  (void)SUPPORT_TRY(table<sc::CastLikeAttrs>(n));
  return NoFields{};
}

AttrResult<EyeLike> read_eye_like_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::EyeLikeAttrs>(n));
  return EyeLike{SUPPORT_TRY(optional_data_type(t->dtype(), "dtype")), t->k()};
}

AttrResult<NoFields> read_is_inf_attrs(const schema::OperatorNode& n) {
  (void)SUPPORT_TRY(table<sc::IsInfAttrs>(n));
  return NoFields{};
}

AttrResult<Loop> read_loop_attrs(const schema::OperatorNode& n, OpLoadContext& ctx) {
  const auto* t = SUPPORT_TRY(table<sc::LoopAttrs>(n));
  // A missing body is reported under the attribute name "loop".
  if (!t->body()) return support::err(ReadOpError::attr_error("loop", "missing body"));
  return Loop{SUPPORT_TRY(ctx.load_graph(*t->body()))};
}

AttrResult<SequenceEmpty> read_sequence_empty_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::SequenceEmptyAttrs>(n));
  return SequenceEmpty{SUPPORT_TRY(optional_data_type(t->dtype(), "dtype"))};
}

AttrResult<ConcatFromSequence> read_concat_from_sequence_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::ConcatFromSequenceAttrs>(n));
  return ConcatFromSequence{t->axis(), t->new_axis()};
}

AttrResult<SplitToSequence> read_split_to_sequence_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::SplitToSequenceAttrs>(n));
  return SplitToSequence{t->axis(), t->keep_dims()};
}

AttrResult<GridSample> read_grid_sample_attrs(const schema::OperatorNode& n) {
  const auto* t = SUPPORT_TRY(table<sc::GridSampleAttrs>(n));
  return GridSample{t->align_corners()};
}

}  // namespace mdlx::model
