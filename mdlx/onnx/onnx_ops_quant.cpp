// ONNX factories: quantisation and integer operators (QuantizeLinear, DequantizeLinear, DynamicQuantizeLinear, MatMulInteger, ConvInteger).
#include "mdlx/onnx/onnx_op_factories.h"

namespace mdlx::onnx {

void register_quant_ops(OnnxOpTable& t) { (void)t; }

}  // namespace mdlx::onnx
