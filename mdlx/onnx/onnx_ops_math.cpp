// ONNX factories: element-wise math and logic (trigonometry, rounding, Erf, Gelu, Elu, Softplus, PRelu, Mod, Not/And/Or/Xor, Sign, IsNaN, IsInf, CastLike, Size).
#include "mdlx/onnx/onnx_op_factories.h"

namespace mdlx::onnx {

void register_math_ops(OnnxOpTable& t) { (void)t; }

}  // namespace mdlx::onnx
