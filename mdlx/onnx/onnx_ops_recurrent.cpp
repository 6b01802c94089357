// ONNX factories: recurrent and tensor-algebra operators (GRU, LSTM, Einsum, GridSample).
#include "mdlx/onnx/onnx_op_factories.h"

namespace mdlx::onnx {

void register_recurrent_ops(OnnxOpTable& t) { (void)t; }

}  // namespace mdlx::onnx
