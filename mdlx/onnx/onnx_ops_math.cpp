// ONNX factories: element-wise math and logic (trigonometry, rounding, Erf,
// Gelu, Elu, Softplus, PRelu, Mod, Not/And/Or/Xor, Sign, IsNaN, IsInf,
// CastLike, Size).
#include <memory>
#include <string_view>
#include <utility>

#include "mdlx/onnx/onnx_op_factories.h"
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

namespace mdlx::onnx {

namespace {

OpResult make_mod(const OnnxNode& n, const OnnxNodeContext&) {
  // Only exactly 0 or 1 is accepted, unlike attr_flag readers where any nonzero counts; fmod 2 is
  // rejected.
  const std::int64_t fmod = SUPPORT_TRY(attr_int(n, "fmod", 0));
  if (fmod != 0 && fmod != 1) return support::err(bad_attr("fmod", "must be 0 or 1"));
  return make<ops::Mod>(ops::ModParams{fmod == 1});
}

OpResult make_elu(const OnnxNode& n, const OnnxNodeContext&) {
  // alpha defaults to 1.0 when absent.
  return make<ops::Elu>(ops::EluParams{SUPPORT_TRY(attr_float(n, "alpha", 1.0f))});
}

OnnxResult<ops::GeluApproximation> attr_approximation(const OnnxNode& n) {
  // The result is unwrapped by hand, and a reader error is passed on unchanged. An absent
  // attribute reads as "none", and only "none" and "tanh" are accepted, case-sensitively.
  auto a = attr_string(n, "approximate", "none");
  if (!a) return support::err(std::move(a).error());
  const std::string_view v = a.value();
  if (v == "none") return ops::GeluApproximation::None;
  if (v == "tanh") return ops::GeluApproximation::Tanh;
  return support::err(bad_attr("approximate", "must be none or tanh"));
}

OpResult make_gelu(const OnnxNode& n, const OnnxNodeContext&) {
  // With the attribute absent, the Gelu is built with GeluApproximation::None.
  return make<ops::Gelu>(ops::GeluParams{SUPPORT_TRY(attr_approximation(n))});
}

OpResult make_is_inf(const OnnxNode& n, const OnnxNodeContext&) {
  ops::IsInfParams p;
  // Any nonzero value turns detection on, as onnxruntime reads it.
  p.detect_positive = SUPPORT_TRY(attr_int(n, "detect_positive", 1)) != 0;
  // This defaults to 1 and follows the same nonzero rule as detect_positive, so with neither
  // attribute both signs are detected.
  p.detect_negative = SUPPORT_TRY(attr_int(n, "detect_negative", 1)) != 0;
  return make<ops::IsInf>(p);
}

}  // namespace

void register_math_ops(OnnxOpTable& t) {
  // Operators without attributes are registered through stateless; Mod, Elu, Gelu and IsInf use
  // the factories above because they read attributes.
  t.factories.emplace("Sin", stateless<ops::Sin>());
  t.factories.emplace("Cos", stateless<ops::Cos>());
  t.factories.emplace("Tan", stateless<ops::Tan>());
  t.factories.emplace("Asin", stateless<ops::Asin>());
  t.factories.emplace("Acos", stateless<ops::Acos>());
  t.factories.emplace("Atan", stateless<ops::Atan>());
  t.factories.emplace("Erf", stateless<ops::Erf>());
  t.factories.emplace("Floor", stateless<ops::Floor>());
  t.factories.emplace("Ceil", stateless<ops::Ceil>());
  t.factories.emplace("Round", stateless<ops::Round>());
  t.factories.emplace("Reciprocal", stateless<ops::Reciprocal>());
  t.factories.emplace("Sign", stateless<ops::Sign>());
  t.factories.emplace("Softplus", stateless<ops::Softplus>());
  t.factories.emplace("Not", stateless<ops::Not>());
  t.factories.emplace("And", stateless<ops::And>());
  t.factories.emplace("Or", stateless<ops::Or>());
  t.factories.emplace("Xor", stateless<ops::Xor>());
  t.factories.emplace("Size", stateless<ops::Size>());
  t.factories.emplace("IsNaN", stateless<ops::IsNaN>());
  t.factories.emplace("CastLike", stateless<ops::CastLike>());
  t.factories.emplace("PRelu", stateless<ops::PRelu>());
  t.factories.emplace("Mod", make_mod);
  t.factories.emplace("Elu", make_elu);
  t.factories.emplace("Gelu", make_gelu);
  t.factories.emplace("IsInf", make_is_inf);
}

}  // namespace mdlx::onnx
