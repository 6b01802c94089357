// ONNX factories: indexing and selection (NonZero, Scatter*, Gather*, OneHot, TopK, Trilu, EyeLike, CumSum, DepthToSpace, NonMaxSuppression).
#include "mdlx/onnx/onnx_op_factories.h"

namespace mdlx::onnx {

void register_indexing_ops(OnnxOpTable& t) { (void)t; }

}  // namespace mdlx::onnx
