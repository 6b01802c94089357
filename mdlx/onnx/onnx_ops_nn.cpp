#include "mdlx/onnx/onnx_op_factories.h"

namespace mdlx::onnx {

void register_nn_ops(OnnxOpTable& t) { (void)t; }

}  // namespace mdlx::onnx
