// Registry readers: element-wise math and logic (trigonometry, rounding, Erf, Gelu, Elu, Softplus, PRelu, Mod, Not/And/Or/Xor, Sign, IsNaN, IsInf, CastLike, Size).
#include "mdlx/model/op_registry_groups.h"

namespace mdlx::model {

void register_math_ops(OpRegistry& r) { (void)r; }

}  // namespace mdlx::model
