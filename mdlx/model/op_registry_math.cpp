// Registry readers: element-wise math and logic (trigonometry, rounding,
// Erf, Gelu, Elu, Softplus, PRelu, Mod, Not/And/Or/Xor, Sign, IsNaN, IsInf,
// CastLike, Size).
#include "mdlx/model/op_registry_groups.h"
#include "mdlx/ops/cast_like.h"
#include "mdlx/ops/elu.h"
#include "mdlx/ops/erf.h"
#include "mdlx/ops/gelu.h"
#include "mdlx/ops/is_inf.h"
#include "mdlx/ops/is_nan.h"
#include "mdlx/ops/logical.h"
#include "mdlx/ops/mod.h"
#include "mdlx/ops/prelu.h"
#include "mdlx/ops/reciprocal.h"
#include "mdlx/ops/rounding.h"
#include "mdlx/ops/sign.h"
#include "mdlx/ops/size.h"
#include "mdlx/ops/softplus.h"
#include "mdlx/ops/trigonometry.h"

namespace mdlx::model {

void register_math_ops(OpRegistry& r) {
  r.register_op(11, no_attrs<ops::Cos>());
  r.register_op(15, no_attrs<ops::Erf>());
  r.register_op(44, no_attrs<ops::Sin>());
  r.register_op(62, no_attrs<ops::Not>());
  r.register_op(69, no_attrs<ops::Round>());
  r.register_op(70, no_attrs<ops::Floor>());
  r.register_op(71, no_attrs<ops::Ceil>());
  r.register_op(72, no_attrs<ops::Reciprocal>());
  r.register_op(77, no_attrs<ops::Size>());
  r.register_op(78, no_attrs<ops::Tan>());
  r.register_op(79, no_attrs<ops::Acos>());
  r.register_op(80, no_attrs<ops::Asin>());
  r.register_op(81, no_attrs<ops::Atan>());
  r.register_op(85, no_attrs<ops::And>());
  r.register_op(86, no_attrs<ops::Or>());
  r.register_op(87, no_attrs<ops::Xor>());
  r.register_op(91, no_attrs<ops::Sign>());
  r.register_op(100, no_attrs<ops::Softplus>());
  r.register_op(114, no_attrs<ops::IsNaN>());
  r.register_op(126, no_attrs<ops::PRelu>());

  // This format's defaults: an absent fmod is false, an absent Elu alpha
  // is 0 (not ONNX's 1), an absent approximate is the exact Gelu.
  r.register_op(32, with_attrs(read_mod_attrs, [](attrs::Mod a) {
                  return std::make_shared<const ops::Mod>(ops::ModParams{a.fmod});
                }));
  r.register_op(96, with_attrs(read_elu_attrs, [](attrs::Alpha a) {
                  return std::make_shared<const ops::Elu>(ops::EluParams{a.alpha});
                }));
  r.register_op(102, with_attrs(read_gelu_attrs, [](attrs::Gelu a) {
                  const auto approx = a.approximate == attrs::GeluApproximation::Tanh
                                          ? ops::GeluApproximation::Tanh
                                          : ops::GeluApproximation::None;
                  return std::make_shared<const ops::Gelu>(ops::GeluParams{approx});
                }));
  // Their tables carry no fields: CastLike has nothing to read and IsInf
  // detects both infinities, as ONNX's defaults do.
  r.register_op(111, with_attrs(read_cast_like_attrs,
                                [](attrs::NoFields) { return std::make_shared<const ops::CastLike>(); }));
  r.register_op(115, with_attrs(read_is_inf_attrs, [](attrs::NoFields) {
                  return std::make_shared<const ops::IsInf>(ops::IsInfParams{});
                }));
}

}  // namespace mdlx::model
