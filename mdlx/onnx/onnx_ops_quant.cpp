// ONNX factories: quantisation and integer operators (QuantizeLinear, DequantizeLinear, DynamicQuantizeLinear, MatMulInteger, ConvInteger).
#include "mdlx/onnx/onnx_op_factories.h"
#include "mdlx/ops/conv_integer.h"
#include "mdlx/ops/dequantize_linear.h"
#include "mdlx/ops/dynamic_quantize_linear.h"
#include "mdlx/ops/matmul_integer.h"
#include "mdlx/ops/quantize_linear.h"

namespace mdlx::onnx {
namespace {

// axis (from opset 13; before it, scales are per tensor and 1 is as good
// as any) and block_size (from opset 21).
OnnxResult<std::int64_t> quant_axis(const OnnxNode& n, const OnnxNodeContext& ctx) {
  // Before opset 13 the attribute is not read at all and the axis is fixed at 1. From opset 13 on,
  // it defaults to 1 when absent.
  if (ctx.opset < 13) return std::int64_t{1};
  return attr_int(n, "axis", 1);
}

OnnxResult<std::int64_t> quant_block_size(const OnnxNode& n, const OnnxNodeContext& ctx) {
  // block_size is read only from opset 21 on. Below that, or when absent, it is 0. A negative
  // value is an error.
  if (ctx.opset < 21) return std::int64_t{0};
  const std::int64_t b = SUPPORT_TRY(attr_int(n, "block_size", 0));
  if (b < 0) return support::err(bad_attr("block_size", "must not be negative"));
  return b;
}

OpResult make_dequantize_linear(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::DequantizeLinearParams p;
  p.axis = SUPPORT_TRY(quant_axis(n, ctx));
  p.block_size = SUPPORT_TRY(quant_block_size(n, ctx));
  return make<ops::DequantizeLinear>(p);
}

OpResult make_quantize_linear(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::QuantizeLinearParams p;
  p.axis = SUPPORT_TRY(quant_axis(n, ctx));
  p.block_size = SUPPORT_TRY(quant_block_size(n, ctx));
  // saturate is read only from opset 19 on. For older models, p.saturate keeps the
  // QuantizeLinearParams default. It is a strict 0/1 flag that defaults to 1.
  if (ctx.opset >= 19) {
    const std::int64_t s = SUPPORT_TRY(attr_int(n, "saturate", 1));
    if (s != 0 && s != 1) return support::err(bad_attr("saturate", "must be 0 or 1"));
    p.saturate = s == 1;
  }
  if (ctx.opset >= 21) {
    // TensorProto data types: 0 undefined (from the zero point), 2 uint8, 3 int8.
    switch (SUPPORT_TRY(attr_int(n, "output_dtype", 0))) {
      case 0: break;
      case 2: p.output_dtype = DataType::UInt8; break;
      case 3: p.output_dtype = DataType::Int8; break;
      // Any other code, including float type codes, is refused. For example, output_dtype=1 fails.
      default: return support::err(bad_attr("output_dtype", "names a type other than int8 and uint8"));
    }
  }
  return make<ops::QuantizeLinear>(p);
}

OpResult make_conv_integer(const OnnxNode& n, const OnnxNodeContext&) {
  ops::ConvIntegerParams p;
  p.padding = SUPPORT_TRY(attr_padding(n));
  // group is checked here by hand rather than through attr_size. The test for values below 1 comes
  // first, so the unsigned cast in the range test only sees positive values. For example, 0 gives
  // "must be at least 1" and 1 << 40 gives "is out of range".
  const std::int64_t group = SUPPORT_TRY(attr_int(n, "group", 1));
  if (group < 1) return support::err(bad_attr("group", "must be at least 1"));
  if (static_cast<std::uint64_t>(group) > ops::kMaxSpatial)
    return support::err(bad_attr("group", "is out of range"));
  p.groups = static_cast<std::size_t>(group);
  p.strides = SUPPORT_TRY(attr_sizes(n, "strides"));
  p.dilations = SUPPORT_TRY(attr_sizes(n, "dilations"));
  p.kernel_shape = SUPPORT_TRY(attr_sizes(n, "kernel_shape"));
  return make<ops::ConvInteger>(std::move(p));
}

}  // namespace

// DynamicQuantizeLinear and MatMulInteger read no attributes, so they use stateless<> factories.
void register_quant_ops(OnnxOpTable& t) {
  t.factories.emplace("DequantizeLinear", make_dequantize_linear);
  t.factories.emplace("QuantizeLinear", make_quantize_linear);
  t.factories.emplace("DynamicQuantizeLinear", stateless<ops::DynamicQuantizeLinear>());
  t.factories.emplace("MatMulInteger", stateless<ops::MatMulInteger>());
  t.factories.emplace("ConvInteger", make_conv_integer);
}

}  // namespace mdlx::onnx
