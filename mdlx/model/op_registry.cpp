#include "mdlx/model/op_registry.h"

#include <string>
#include <utility>

#include "mdlx/model/op_attrs.h"
#include "mdlx/ops/add.h"
#include "mdlx/ops/identity.h"

namespace mdlx::model {
namespace {

constexpr std::array<std::string_view, kOpTypeCount> kOpNames = {
    "Add", "ArgMin", "ArgMax", "AveragePool", "BatchNormalization", "Cast", "Clip", "Concat",
    "ConstantOfShape", "Conv", "ConvTranspose", "Cos", "CumSum", "Div", "Equal", "Erf",
    "Expand", "Flatten", "Gather", "Gemm", "GlobalAveragePool", "Greater", "GRU", "Identity",
    "LeakyRelu", "Less", "LessOrEqual", "Log", "LogSoftmax", "LSTM", "MatMul", "MaxPool",
    "Mod", "Mul", "Pad", "Pow", "Range", "ReduceMean", "ReduceL2", "Relu",
    "Reshape", "Resize", "Shape", "Sigmoid", "Sin", "Slice", "Split", "Sqrt",
    "Squeeze", "Softmax", "Sub", "Tanh", "Transpose", "Unsqueeze", "Where", "ReduceProd",
    "ReduceSum", "ReduceMin", "ReduceMax", "NonZero", "ScatterElements", "Tile", "Not", "Abs",
    "Max", "Mean", "Min", "Sum", "OneHot", "Round", "Floor", "Ceil",
    "Reciprocal", "TopK", "Neg", "Exp", "GreaterOrEqual", "Size", "Tan", "Acos",
    "Asin", "Atan", "InstanceNormalization", "HardSigmoid", "HardSwish", "And", "Or", "Xor",
    "Trilu", "ScatterND", "NonMaxSuppression", "Sign", "GatherElements", "LayerNormalization",
    "ReduceSumSquare", "RandomUniform", "Elu", "RandomUniformLike", "RandomNormal", "RandomNormalLike",
    "Softplus", "GatherND", "Gelu", "Einsum", "If", "DequantizeLinear", "QuantizeLinear",
    "DynamicQuantizeLinear", "MatMulInteger", "DepthToSpace", "ConvInteger", "CastLike", "Dropout",
    "EyeLike", "IsNaN", "IsInf", "Loop", "SequenceEmpty", "SequenceAt", "SequenceInsert",
    "ConcatFromSequence", "SplitToSequence", "SequenceLength", "SequenceConstruct", "SequenceErase",
    "GridSample", "PRelu", "STFT", "GlobalMaxPool",
};

// An operator without parameters; the node's attribute table is ignored.
template <class Op>
OpReader no_attrs() {
  return [](const schema::OperatorNode&, OpLoadContext&) -> ReadOpResult {
    return SharedOperator(std::make_shared<const Op>());
  };
}

// An operator made from what its attribute reader returns. `make` turns
// the reader's record into the operator.
template <class Attrs, class Make>
OpReader with_attrs(AttrResult<Attrs> (*read)(const schema::OperatorNode&), Make make) {
  return [read, make](const schema::OperatorNode& n, OpLoadContext&) -> ReadOpResult {
    Attrs a = SUPPORT_TRY(read(n));
    return SharedOperator(make(std::move(a)));
  };
}

// The same for the readers that load body graphs.
template <class Attrs, class Make>
OpReader with_attrs(AttrResult<Attrs> (*read)(const schema::OperatorNode&, OpLoadContext&), Make make) {
  return [read, make](const schema::OperatorNode& n, OpLoadContext& ctx) -> ReadOpResult {
    Attrs a = SUPPORT_TRY(read(n, ctx));
    return SharedOperator(make(std::move(a)));
  };
}

// The operators of the runtime, by code. A code left out here has no
// operator in the runtime yet and loads as OperatorUnavailable; wiring one
// is a line such as
//   r.register_op(9, with_attrs(read_conv_attrs, [](attrs::Conv a) { return make_conv(a); }));
void register_runtime_ops(OpRegistry& r) {
  r.register_op(0, no_attrs<ops::Add>());
  r.register_op(23, no_attrs<ops::Identity>());
}

}  // namespace

std::optional<OpReader> OpRegistry::register_op(std::uint8_t code, OpReader reader) {
  std::optional<OpReader> old;
  if (readers_[code]) {
    old = std::move(readers_[code]);
  } else {
    ++count_;
  }
  readers_[code] = std::move(reader);
  if (!readers_[code]) --count_;  // an empty reader registers nothing
  return old;
}

const OpReader* OpRegistry::find(std::uint8_t code) const {
  return readers_[code] ? &readers_[code] : nullptr;
}

std::optional<std::string_view> op_type_name(std::uint8_t code) {
  if (code >= kOpTypeCount) return std::nullopt;
  return kOpNames[code];
}

OpReader feature_disabled_reader(std::uint8_t code) {
  const std::string name(op_type_name(code).value_or(""));
  const std::string feature = code == 127 ? "fft" : "random";
  return [name, feature](const schema::OperatorNode&, OpLoadContext&) -> ReadOpResult {
    return support::err(ReadOpError::feature_not_enabled(name, feature));
  };
}

OpRegistry build_op_registry() {
  OpRegistry r;
  register_runtime_ops(r);
  for (std::uint8_t code : {95, 97, 98, 99, 112, 127}) r.register_op(code, feature_disabled_reader(code));
  return r;
}

ReadOpResult read_op(const OpRegistry& registry, const schema::OperatorNode& node, OpLoadContext& ctx) {
  const std::uint8_t code = node.type_();
  if (!registry.empty()) {
    if (const OpReader* reader = registry.find(code)) return (*reader)(node, ctx);
  }
  const auto name = op_type_name(code);
  return support::err(
      ReadOpError::operator_unavailable(name ? std::optional<std::string>(std::string(*name)) : std::nullopt));
}

}  // namespace mdlx::model
