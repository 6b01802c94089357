// ONNX factories: control flow and sequences (If, Loop, Sequence*, ConcatFromSequence, SplitToSequence).
#include "mdlx/onnx/onnx_op_factories.h"

namespace mdlx::onnx {

void register_control_ops(OnnxOpTable& t) { (void)t; }

}  // namespace mdlx::onnx
