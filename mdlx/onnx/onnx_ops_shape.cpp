#include "mdlx/onnx/onnx_op_factories.h"

#include "mdlx/ops/identity.h"

namespace mdlx::onnx {

void register_shape_ops(OnnxOpTable& t) {
  t.factories.emplace("Identity", stateless<ops::Identity>());
}

}  // namespace mdlx::onnx
