#include "mdlx/onnx/onnx_op_factories.h"

#include "mdlx/ops/add.h"

namespace mdlx::onnx {

void register_elementwise_ops(OnnxOpTable& t) {
  t.factories.emplace("Add", stateless<ops::Add>());
}

}  // namespace mdlx::onnx
