// Registry readers: quantisation and integer operators (QuantizeLinear, DequantizeLinear, DynamicQuantizeLinear, MatMulInteger, ConvInteger).
#include "mdlx/model/op_registry_groups.h"
#include "mdlx/ops/conv_integer.h"
#include "mdlx/ops/dequantize_linear.h"
#include "mdlx/ops/dynamic_quantize_linear.h"
#include "mdlx/ops/matmul_integer.h"
#include "mdlx/ops/quantize_linear.h"

namespace mdlx::model {

namespace {

// Builds ConvInteger from the Conv attribute record. A Same padding becomes SameUpper auto-padding
// and leaves pads at their default. Any other kind copies the explicit pads and leaves auto_pad at
// its default. Strides and dilations are copied as they are.
std::shared_ptr<const Operator> make_conv_integer(const attrs::Conv& a) {
  ops::ConvIntegerParams p;
  if (a.padding.kind == attrs::Padding::Kind::Same) {
    p.padding.auto_pad = ops::AutoPad::SameUpper;
  } else {
    p.padding.pads = a.padding.pads;
  }
  p.groups = a.groups;  // this format's absent groups is 0, refused at run time
  p.strides = a.strides;
  p.dilations = a.dilations;
  return std::make_shared<const ops::ConvInteger>(std::move(p));
}

}  // namespace

// Registers codes 105 to 108 and 110. DequantizeLinear takes only an axis, QuantizeLinear adds the
// output dtype, and 107 and 108 read no attributes.
void register_quant_ops(OpRegistry& r) {
  r.register_op(105, with_attrs(read_dequantize_linear_attrs, [](attrs::Axis a) {
                  ops::DequantizeLinearParams p;
                  p.axis = a.axis;
                  return std::make_shared<const ops::DequantizeLinear>(p);
                }));
  r.register_op(106, with_attrs(read_quantize_linear_attrs, [](attrs::QuantizeLinear a) {
                  ops::QuantizeLinearParams p;
                  p.axis = a.axis;
                  p.output_dtype = a.output_dtype;
                  return std::make_shared<const ops::QuantizeLinear>(p);
                }));
  r.register_op(107, no_attrs<ops::DynamicQuantizeLinear>());
  r.register_op(108, no_attrs<ops::MatMulInteger>());
  // make_conv_integer is passed as a plain function, so with_attrs deduces Make from its type. Its
  // const reference parameter binds to the moved attrs::Conv.
  r.register_op(110, with_attrs(read_conv_attrs, make_conv_integer));
}

}  // namespace mdlx::model
