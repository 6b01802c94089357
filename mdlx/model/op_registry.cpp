/*
 * Builds the table from one-byte operator codes to readers that turn a schema OperatorNode into a
 * runtime Operator, and dispatches each node through that table. A reader is either no_attrs for
 * operators without parameters, or with_attrs, which pairs a reader from op_attrs.h with a maker
 * that copies the attrs record into the ops parameter struct. build_op_registry fills the table by
 * calling the registration functions in a fixed order. register_op replaces and returns any
 * earlier reader for a code, so later calls win. read_op reads the node's type byte, runs the
 * matching reader, and otherwise returns OperatorUnavailable, naming the operator when kOpNames
 * has an entry for the code.
 */
#include "mdlx/model/op_registry.h"

#include "mdlx/model/op_registry_groups.h"

#include <string>
#include <utility>

#include "mdlx/model/op_attrs.h"
#include "mdlx/ops/activations.h"
#include "mdlx/ops/add.h"
#include "mdlx/ops/arg_max.h"
#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/batch_normalization.h"
#include "mdlx/ops/cast.h"
#include "mdlx/ops/clip.h"
#include "mdlx/ops/compare.h"
#include "mdlx/ops/concat.h"
#include "mdlx/ops/constant_of_shape.h"
#include "mdlx/ops/conv.h"
#include "mdlx/ops/conv_transpose.h"
#include "mdlx/ops/expand.h"
#include "mdlx/ops/flatten.h"
#include "mdlx/ops/gather.h"
#include "mdlx/ops/gemm.h"
#include "mdlx/ops/identity.h"
#include "mdlx/ops/instance_normalization.h"
#include "mdlx/ops/layer_normalization.h"
#include "mdlx/ops/matmul.h"
#include "mdlx/ops/pad.h"
#include "mdlx/ops/pooling.h"
#include "mdlx/ops/range.h"
#include "mdlx/ops/reduce.h"
#include "mdlx/ops/reshape.h"
#include "mdlx/ops/resize.h"
#include "mdlx/ops/shape.h"
#include "mdlx/ops/slice.h"
#include "mdlx/ops/softmax.h"
#include "mdlx/ops/split.h"
#include "mdlx/ops/squeeze.h"
#include "mdlx/ops/tile.h"
#include "mdlx/ops/transpose.h"
#include "mdlx/ops/unary_math.h"
#include "mdlx/ops/unsqueeze.h"
#include "mdlx/ops/variadic.h"
#include "mdlx/ops/where.h"

namespace mdlx::model {
namespace {

// The position of each name is its operator code, so that register_op(9, ...) is "Conv" and 127 is
// "STFT". Inserting or reordering a name shifts every later code and puts wrong names into error
// messages.
constexpr std::array<std::string_view, kOpTypeCount> kOpNames = {
    "Add",
    "ArgMin",
    "ArgMax",
    "AveragePool",
    "BatchNormalization",
    "Cast",
    "Clip",
    "Concat",
    "ConstantOfShape",
    "Conv",
    "ConvTranspose",
    "Cos",
    "CumSum",
    "Div",
    "Equal",
    "Erf",
    "Expand",
    "Flatten",
    "Gather",
    "Gemm",
    "GlobalAveragePool",
    "Greater",
    "GRU",
    "Identity",
    "LeakyRelu",
    "Less",
    "LessOrEqual",
    "Log",
    "LogSoftmax",
    "LSTM",
    "MatMul",
    "MaxPool",
    "Mod",
    "Mul",
    "Pad",
    "Pow",
    "Range",
    "ReduceMean",
    "ReduceL2",
    "Relu",
    "Reshape",
    "Resize",
    "Shape",
    "Sigmoid",
    "Sin",
    "Slice",
    "Split",
    "Sqrt",
    "Squeeze",
    "Softmax",
    "Sub",
    "Tanh",
    "Transpose",
    "Unsqueeze",
    "Where",
    "ReduceProd",
    "ReduceSum",
    "ReduceMin",
    "ReduceMax",
    "NonZero",
    "ScatterElements",
    "Tile",
    "Not",
    "Abs",
    "Max",
    "Mean",
    "Min",
    "Sum",
    "OneHot",
    "Round",
    "Floor",
    "Ceil",
    "Reciprocal",
    "TopK",
    "Neg",
    "Exp",
    "GreaterOrEqual",
    "Size",
    "Tan",
    "Acos",
    "Asin",
    "Atan",
    "InstanceNormalization",
    "HardSigmoid",
    "HardSwish",
    "And",
    "Or",
    "Xor",
    "Trilu",
    "ScatterND",
    "NonMaxSuppression",
    "Sign",
    "GatherElements",
    "LayerNormalization",
    "ReduceSumSquare",
    "RandomUniform",
    "Elu",
    "RandomUniformLike",
    "RandomNormal",
    "RandomNormalLike",
    "Softplus",
    "GatherND",
    "Gelu",
    "Einsum",
    "If",
    "DequantizeLinear",
    "QuantizeLinear",
    "DynamicQuantizeLinear",
    "MatMulInteger",
    "DepthToSpace",
    "ConvInteger",
    "CastLike",
    "Dropout",
    "EyeLike",
    "IsNaN",
    "IsInf",
    "Loop",
    "SequenceEmpty",
    "SequenceAt",
    "SequenceInsert",
    "ConcatFromSequence",
    "SplitToSequence",
    "SequenceLength",
    "SequenceConstruct",
    "SequenceErase",
    "GridSample",
    "PRelu",
    "STFT",
    "GlobalMaxPool",
};

std::int32_t axis32(std::int64_t axis) {
  return static_cast<std::int32_t>(axis);
}  // read from an int32 field

// Converts the loader's padding record into the ops form: Same becomes SameUpper with no explicit
// pads, and Fixed becomes NotSet with the pads copied unchanged, so Fixed {1,1,2,2} gives NotSet
// {1,1,2,2}. Conv, ConvTranspose and both pools share it.
ops::Padding padding(const attrs::Padding& p) {
  if (p.kind == attrs::Padding::Kind::Same) return ops::Padding{ops::AutoPad::SameUpper, {}};
  return ops::Padding{ops::AutoPad::NotSet, p.pads};
}

// Copies field by field. groups is passed on even when it is 0 from an absent attribute, because
// only the operator can judge it.
std::shared_ptr<const Operator> make_conv(const attrs::Conv& a) {
  ops::ConvParams p;
  p.padding = padding(a.padding);
  p.groups = a.groups;
  p.strides = a.strides;
  p.dilations = a.dilations;
  return std::make_shared<const ops::Conv>(std::move(p));
}

std::shared_ptr<const Operator> make_conv_transpose(const attrs::ConvTranspose& a) {
  ops::ConvTransposeParams p;
  p.padding = padding(a.padding);
  p.groups = a.groups;
  p.strides = a.strides;
  // An absent output_padding becomes an empty vector, so ConvTransposeParams never receives the
  // optional.
  p.output_padding = a.output_padding.value_or(attrs::Sizes());
  return std::make_shared<const ops::ConvTranspose>(std::move(p));
}

// MaxPool has no count_include_pad, so the Pool record's copy of that flag is dropped here;
// AveragePool below keeps it.
std::shared_ptr<const Operator> make_max_pool(const attrs::Pool& a) {
  ops::MaxPoolParams p;
  p.kernel_size = a.kernel_size;
  p.padding = padding(a.padding);
  p.strides = a.strides;
  p.ceil_mode = a.ceil_mode;
  return std::make_shared<const ops::MaxPool>(std::move(p));
}

std::shared_ptr<const Operator> make_average_pool(const attrs::Pool& a) {
  ops::AveragePoolParams p;
  p.kernel_size = a.kernel_size;
  p.padding = padding(a.padding);
  p.strides = a.strides;
  p.count_include_pad = a.count_include_pad;
  p.ceil_mode = a.ceil_mode;
  return std::make_shared<const ops::AveragePool>(std::move(p));
}

std::shared_ptr<const Operator> make_resize(const attrs::Resize& a) {
  ops::ResizeParams p;
  p.mode = a.mode;
  p.coord_mode = a.coord_mode;
  p.nearest_mode = a.nearest_mode;
  return std::make_shared<const ops::Resize>(std::move(p));
}

// The two PadMode enums are separate types, so each mode is mapped by name. The switch covers all
// four enumerators, which means p.mode is always set from a.mode.
std::shared_ptr<const Operator> make_pad(const attrs::Pad& a) {
  ops::PadParams p;
  switch (a.mode) {
    case attrs::PadMode::Constant: p.mode = ops::PadMode::Constant; break;
    case attrs::PadMode::Reflect: p.mode = ops::PadMode::Reflect; break;
    case attrs::PadMode::Edge: p.mode = ops::PadMode::Edge; break;
    case attrs::PadMode::Wrap: p.mode = ops::PadMode::Wrap; break;
  }
  return std::make_shared<const ops::Pad>(std::move(p));
}

std::shared_ptr<const Operator> make_constant_of_shape(const attrs::ConstantOfShape& a) {
  ops::ConstantOfShapeParams p;
  // The variant's active alternative picks the dtype: a float gives Float, and anything else gives
  // Int32. The default record (int32 0) therefore produces an Int32 constant 0.
  if (const auto* f = std::get_if<float>(&a.value)) {
    p.dtype = DataType::Float;
    p.value = *f;
  } else {
    p.dtype = DataType::Int32;
    p.value = std::get<std::int32_t>(a.value);
  }
  return std::make_shared<const ops::ConstantOfShape>(p);
}

// Builds one reader per ReduceKind. The lambda captures kind by value, so the seven reduce codes
// share read_reduce_attrs yet each produces its own kind. The optional axes are passed on as they
// are, absent or not.
OpReader reduce(ops::ReduceKind kind) {
  return with_attrs(read_reduce_attrs, [kind](attrs::Reduce a) {
    return std::make_shared<const ops::Reduce>(
        kind, ops::ReduceParams{a.axes, a.keep_dims, a.noop_with_empty_axes});
  });
}

// Only Softmax carries flush_nans_to_zero; LogSoftmax at code 28 reads just an axis and passes
// false in that place.
std::shared_ptr<const Operator> make_softmax(const attrs::Softmax& a) {
  return std::make_shared<const ops::Softmax>(
      ops::SoftmaxParams{axis32(a.axis), a.flush_nans_to_zero, false});
}

// The operators of the runtime, by code. A code left out here has no
// operator in the runtime yet and loads as OperatorUnavailable; wiring one
// is a line such as
//   r.register_op(9, with_attrs(read_conv_attrs, [](attrs::Conv a) { return make_conv(a); }));
void register_runtime_ops(OpRegistry& r) {
  // Without attributes.
  r.register_op(0, no_attrs<ops::Add>());
  r.register_op(6, no_attrs<ops::Clip>());  // bounds come as inputs
  r.register_op(13, no_attrs<ops::Div>());
  r.register_op(14, no_attrs<ops::Equal>());
  r.register_op(21, no_attrs<ops::Greater>());
  r.register_op(23, no_attrs<ops::Identity>());
  r.register_op(25, no_attrs<ops::Less>());
  r.register_op(26, no_attrs<ops::LessOrEqual>());
  r.register_op(27, no_attrs<ops::Log>());
  r.register_op(33, no_attrs<ops::Mul>());
  r.register_op(35, no_attrs<ops::Pow>());
  r.register_op(39, no_attrs<ops::Relu>());
  r.register_op(43, no_attrs<ops::Sigmoid>());
  r.register_op(47, no_attrs<ops::Sqrt>());
  r.register_op(50, no_attrs<ops::Sub>());
  r.register_op(51, no_attrs<ops::Tanh>());
  r.register_op(54, no_attrs<ops::Where>());
  r.register_op(63, no_attrs<ops::Abs>());
  r.register_op(64, no_attrs<ops::Max>());
  r.register_op(65, no_attrs<ops::Mean>());
  r.register_op(66, no_attrs<ops::Min>());
  r.register_op(67, no_attrs<ops::Sum>());
  r.register_op(74, no_attrs<ops::Neg>());
  r.register_op(75, no_attrs<ops::Exp>());
  r.register_op(76, no_attrs<ops::GreaterOrEqual>());
  r.register_op(84, no_attrs<ops::HardSwish>());
  // Each code in this function is registered exactly once, so the order of these calls has no
  // effect. Only the cross-function order in build_op_registry decides which reader wins.
  r.register_op(16, no_attrs<ops::Expand>());
  r.register_op(20, no_attrs<ops::GlobalAveragePool>());
  r.register_op(30, no_attrs<ops::MatMul>());
  r.register_op(36, no_attrs<ops::Range>());
  r.register_op(45, no_attrs<ops::Slice>());  // starts, ends, axes, steps come as inputs
  r.register_op(48, no_attrs<ops::Squeeze>());
  r.register_op(53, no_attrs<ops::Unsqueeze>());
  r.register_op(61, no_attrs<ops::Tile>());
  r.register_op(128, no_attrs<ops::GlobalMaxPool>());

  // With attributes.
  r.register_op(5, with_attrs(read_cast_attrs, [](attrs::Cast a) {
                  return std::make_shared<const ops::Cast>(ops::CastParams{a.to, false});
                }));
  r.register_op(24, with_attrs(read_leaky_relu_attrs, [](attrs::Alpha a) {
                  return std::make_shared<const ops::LeakyRelu>(ops::LeakyReluParams{a.alpha});
                }));
  r.register_op(83, with_attrs(read_hard_sigmoid_attrs, [](attrs::HardSigmoid a) {
                  return std::make_shared<const ops::HardSigmoid>(ops::HardSigmoidParams{a.alpha, a.beta});
                }));
  r.register_op(
      1, with_attrs(read_argminmax_attrs, [](attrs::ArgMinMax a) {
        // ArgMin and ArgMax share read_argminmax_attrs and the ArgMaxParams record; only the ops
        // class differs.
        return std::make_shared<const ops::ArgMin>(ops::ArgMaxParams{axis32(a.axis), a.keep_dims, false});
      }));
  r.register_op(
      2, with_attrs(read_argminmax_attrs, [](attrs::ArgMinMax a) {
        return std::make_shared<const ops::ArgMax>(ops::ArgMaxParams{axis32(a.axis), a.keep_dims, false});
      }));
  r.register_op(3, with_attrs(read_average_pool_attrs, make_average_pool));
  r.register_op(
      4, with_attrs(read_batch_norm_attrs, [](attrs::Epsilon a) {
        return std::make_shared<const ops::BatchNormalization>(ops::BatchNormalizationParams{a.epsilon});
      }));
  r.register_op(7, with_attrs(read_concat_attrs, [](attrs::Axis a) {
                  return std::make_shared<const ops::Concat>(ops::ConcatParams{axis32(a.axis)});
                }));
  r.register_op(8, with_attrs(read_constant_of_shape_attrs, make_constant_of_shape));
  r.register_op(9, with_attrs(read_conv_attrs, make_conv));
  r.register_op(10, with_attrs(read_conv_transpose_attrs, make_conv_transpose));
  r.register_op(17, with_attrs(read_flatten_attrs, [](attrs::Axis a) {
                  return std::make_shared<const ops::Flatten>(ops::FlattenParams{axis32(a.axis)});
                }));
  r.register_op(18, with_attrs(read_gather_attrs, [](attrs::Axis a) {
                  return std::make_shared<const ops::Gather>(ops::GatherParams{axis32(a.axis)});
                }));
  // alpha and beta arrive as 0.0 when they are absent, not the ONNX default of 1.0, and they are
  // passed through without substitution.
  r.register_op(19, with_attrs(read_gemm_attrs, [](attrs::Gemm a) {
                  ops::GemmParams p;
                  p.alpha = a.alpha;
                  p.beta = a.beta;
                  p.transpose_a = a.transpose_a;
                  p.transpose_b = a.transpose_b;
                  return std::make_shared<const ops::Gemm>(p);
                }));
  r.register_op(
      28, with_attrs(read_log_softmax_attrs, [](attrs::Axis a) {
        return std::make_shared<const ops::LogSoftmax>(ops::SoftmaxParams{axis32(a.axis), false, false});
      }));
  r.register_op(31, with_attrs(read_max_pool_attrs, make_max_pool));
  r.register_op(34, with_attrs(read_pad_attrs, make_pad));
  r.register_op(37, reduce(ops::ReduceKind::Mean));
  r.register_op(38, reduce(ops::ReduceKind::L2));
  r.register_op(40, with_attrs(read_reshape_attrs, [](attrs::Reshape a) {
                  return std::make_shared<const ops::Reshape>(ops::ReshapeParams{a.allow_zero});
                }));
  r.register_op(41, with_attrs(read_resize_attrs, make_resize));
  // start and end are set only when present. Otherwise ShapeParams keeps its own defaults, so an
  // absent end never becomes 0.
  r.register_op(42, with_attrs(read_shape_attrs, [](attrs::Shape a) {
                  ops::ShapeParams p;
                  if (a.start) p.start = axis32(*a.start);
                  if (a.end) p.end = axis32(*a.end);
                  return std::make_shared<const ops::Shape>(p);
                }));
  r.register_op(46, with_attrs(read_split_attrs, [](attrs::Split a) {
                  ops::SplitParams p;
                  p.axis = axis32(a.axis);
                  // num_outputs is copied only when present; when it is absent, SplitParams keeps
                  // its default.
                  if (a.num_outputs) p.num_outputs = axis32(*a.num_outputs);
                  return std::make_shared<const ops::Split>(std::move(p));
                }));
  r.register_op(49, with_attrs(read_softmax_attrs, make_softmax));
  r.register_op(52, with_attrs(read_transpose_attrs, [](attrs::Transpose a) {
                  ops::TransposeParams p;
                  // The permutation is widened element by element from size_t to uint64. An absent
                  // perm leaves p.perm at its default.
                  if (a.perm) p.perm = std::vector<std::uint64_t>(a.perm->begin(), a.perm->end());
                  return std::make_shared<const ops::Transpose>(std::move(p));
                }));
  r.register_op(55, reduce(ops::ReduceKind::Prod));
  r.register_op(56, reduce(ops::ReduceKind::Sum));
  r.register_op(57, reduce(ops::ReduceKind::Min));
  r.register_op(58, reduce(ops::ReduceKind::Max));
  // InstanceNormalization reads through read_batch_norm_attrs because both carry only an epsilon.
  r.register_op(82, with_attrs(read_batch_norm_attrs, [](attrs::Epsilon a) {
                  return std::make_shared<const ops::InstanceNormalization>(
                      ops::InstanceNormalizationParams{a.epsilon});
                }));
  // Unlike the other axis users here, the int64 axis goes through without axis32.
  r.register_op(93, with_attrs(read_layer_norm_attrs, [](attrs::LayerNormalization a) {
                  return std::make_shared<const ops::LayerNormalization>(
                      ops::LayerNormalizationParams{a.axis, a.epsilon});
                }));
  r.register_op(94, reduce(ops::ReduceKind::SumSquare));
}

}  // namespace

// Returns the reader previously held for the code, or nullopt if there was none. count_ tracks
// slots with a non-empty reader. It rises only when the slot was empty and falls when the new
// reader is empty. For example, an empty reader over an existing one lowers the count by one, and
// an empty reader over an empty slot leaves it unchanged.
std::optional<OpReader> OpRegistry::register_op(std::uint8_t code, OpReader reader) {
  std::optional<OpReader> old;
  if (readers_[code]) {
    // The old reader is moved out before the slot is assigned so that the caller receives it.
    old = std::move(readers_[code]);
  } else {
    ++count_;
  }
  readers_[code] = std::move(reader);
  if (!readers_[code]) --count_;  // an empty reader registers nothing
  return old;
}

// Returns null for a code whose slot is empty. Otherwise it returns a pointer into the registry's
// own storage, which the caller must not keep beyond the registry's lifetime.
const OpReader* OpRegistry::find(std::uint8_t code) const {
  return readers_[code] ? &readers_[code] : nullptr;
}

// A code at or past kOpTypeCount yields nullopt, letting callers tell an unknown code apart from a
// known one that has no reader.
std::optional<std::string_view> op_type_name(std::uint8_t code) {
  if (code >= kOpTypeCount) return std::nullopt;
  return kOpNames[code];
}

// The returned reader ignores the node and context and always fails with feature_not_enabled. It
// names the operator and the feature: code 127 (STFT) reports "fft", and every other code reports
// "random". Both strings are captured by value, so the reader does not depend on this call's
// locals.
OpReader feature_disabled_reader(std::uint8_t code) {
  // value_or gives an empty name for a code that has no entry in the name table.
  const std::string name(op_type_name(code).value_or(""));
  const std::string feature = code == 127 ? "fft" : "random";
  return [name, feature](const schema::OperatorNode&, OpLoadContext&) -> ReadOpResult {
    return support::err(ReadOpError::feature_not_enabled(name, feature));
  };
}

// The registration order matters because register_op overwrites. A group called later replaces any
// reader set earlier for the same code.
OpRegistry build_op_registry() {
  OpRegistry r;
  register_runtime_ops(r);
  register_math_ops(r);
  register_indexing_ops(r);
  register_recurrent_ops(r);
  register_control_ops(r);
  register_quant_ops(r);
  // These six codes are registered last, so their failing readers override whatever reader a group
  // installed for them.
  for (std::uint8_t code : {95, 97, 98, 99, 112, 127}) r.register_op(code, feature_disabled_reader(code));
  return r;
}

// Dispatches on the node's type byte. The found reader does all of the parsing, and any error it
// returns is passed back unchanged.
ReadOpResult read_op(const OpRegistry& registry, const schema::OperatorNode& node, OpLoadContext& ctx) {
  const std::uint8_t code = node.type_();
  // With no readers registered, the lookup is skipped and every node falls through to
  // OperatorUnavailable.
  if (!registry.empty()) {
    if (const OpReader* reader = registry.find(code)) return (*reader)(node, ctx);
  }
  // For codes inside the name table, the error carries the operator's name; a code past the table
  // gives an error with no name.
  const auto name = op_type_name(code);
  return support::err(ReadOpError::operator_unavailable(name ? std::optional<std::string>(std::string(*name))
                                                             : std::nullopt));
}

}  // namespace mdlx::model
