/*
 * Maps ONNX arithmetic, comparison, unary, activation and variadic node types to runtime
 * operators. Most of them take no attributes and are registered through stateless. HardSigmoid and
 * LeakyRelu read their float attributes with ONNX defaults. Clip reads its bounds from attributes
 * only before opset 11. Cast maps the ONNX type number through map_onnx_type onto one of four
 * runtime types, with a flag marking BOOL targets.
 */
#include <limits>
#include <memory>

#include "mdlx/onnx/onnx_op_factories.h"
#include "mdlx/onnx/onnx_tensor_data.h"
#include "mdlx/ops/activations.h"
#include "mdlx/ops/add.h"
#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/cast.h"
#include "mdlx/ops/clip.h"
#include "mdlx/ops/compare.h"
#include "mdlx/ops/unary_math.h"
#include "mdlx/ops/variadic.h"
#include "mdlx/ops/where.h"

namespace mdlx::onnx {

namespace {

OpResult make_hard_sigmoid(const OnnxNode& n, const OnnxNodeContext&) {
  ops::HardSigmoidParams p;
  // Absent values take the defaults alpha 0.2 and beta 0.5; a present value of the wrong type is
  // an error.
  p.alpha = SUPPORT_TRY(attr_float(n, "alpha", 0.2f));
  p.beta = SUPPORT_TRY(attr_float(n, "beta", 0.5f));
  return make<ops::HardSigmoid>(p);
}

OpResult make_leaky_relu(const OnnxNode& n, const OnnxNodeContext&) {
  ops::LeakyReluParams p;
  // alpha defaults to 0.01 when absent.
  p.alpha = SUPPORT_TRY(attr_float(n, "alpha", 0.01f));
  return make<ops::LeakyRelu>(p);
}

// Before opset 11 the bounds were attributes; since then they are inputs.
OpResult make_clip(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::ClipParams p;
  // From opset 11 on, the params stay at their defaults, and any min or max attributes are not
  // read.
  if (ctx.opset < 11) {
    // Each bound is set only when present, so an absent bound leaves its field at the ClipParams
    // default. The lowest and max fallbacks are never used.
    if (has_attr(n, "min")) p.min = SUPPORT_TRY(attr_float(n, "min", std::numeric_limits<float>::lowest()));
    if (has_attr(n, "max")) p.max = SUPPORT_TRY(attr_float(n, "max", std::numeric_limits<float>::max()));
  }
  return make<ops::Clip>(p);
}

// ONNX's BOOL type number; it maps to uint8 holding 0 or 1.
constexpr std::int64_t kOnnxBool = 9;

OpResult make_cast(const OnnxNode& n, const OnnxNodeContext&) {
  // "to" is required; the fallback of 0 passed below is never used.
  if (!has_attr(n, "to")) return support::err(bad_attr("to", "is missing"));
  const std::int64_t to = SUPPORT_TRY(attr_int(n, "to", 0));
  // Checked before narrowing, so 4294967297 is rejected instead of wrapping to 1 and being read as
  // a different type number.
  if (to < std::numeric_limits<std::int32_t>::min() || to > std::numeric_limits<std::int32_t>::max())
    return support::err(bad_attr("to", "is out of range"));
  // Type numbers that map_onnx_type does not support fail here, before the switch.
  const MappedType mapped = SUPPORT_TRY(map_onnx_type(static_cast<std::int32_t>(to)));
  ops::CastParams p;
  switch (mapped) {
    case MappedType::F32: p.to = DataType::Float; break;
    case MappedType::I32: p.to = DataType::Int32; break;
    case MappedType::I8: p.to = DataType::Int8; break;
    case MappedType::U8: p.to = DataType::UInt8; break;
  }
  // BOOL and UINT8 both map to U8, so this flag is the only thing that tells a BOOL target apart.
  p.boolean = to == kOnnxBool;
  return make<ops::Cast>(p);
}

}  // namespace

void register_elementwise_ops(OnnxOpTable& t) {
  t.factories.emplace("Add", stateless<ops::Add>());
  t.factories.emplace("Sub", stateless<ops::Sub>());
  t.factories.emplace("Mul", stateless<ops::Mul>());
  t.factories.emplace("Div", stateless<ops::Div>());
  t.factories.emplace("Pow", stateless<ops::Pow>());
  t.factories.emplace("Equal", stateless<ops::Equal>());
  t.factories.emplace("Greater", stateless<ops::Greater>());
  t.factories.emplace("Less", stateless<ops::Less>());
  t.factories.emplace("GreaterOrEqual", stateless<ops::GreaterOrEqual>());
  t.factories.emplace("LessOrEqual", stateless<ops::LessOrEqual>());
  t.factories.emplace("Sqrt", stateless<ops::Sqrt>());
  t.factories.emplace("Neg", stateless<ops::Neg>());
  t.factories.emplace("Abs", stateless<ops::Abs>());
  t.factories.emplace("Exp", stateless<ops::Exp>());
  t.factories.emplace("Log", stateless<ops::Log>());
  t.factories.emplace("Tanh", stateless<ops::Tanh>());
  t.factories.emplace("Relu", stateless<ops::Relu>());
  t.factories.emplace("Sigmoid", stateless<ops::Sigmoid>());
  t.factories.emplace("HardSigmoid", make_hard_sigmoid);
  t.factories.emplace("HardSwish", stateless<ops::HardSwish>());
  t.factories.emplace("LeakyRelu", make_leaky_relu);
  t.factories.emplace("Clip", make_clip);
  t.factories.emplace("Cast", make_cast);
  t.factories.emplace("Where", stateless<ops::Where>());
  t.factories.emplace("Max", stateless<ops::Max>());
  t.factories.emplace("Min", stateless<ops::Min>());
  t.factories.emplace("Sum", stateless<ops::Sum>());
  t.factories.emplace("Mean", stateless<ops::Mean>());
}

}  // namespace mdlx::onnx
