/*
 * Clip.run resolves both bounds in x's element type. Floats then go through the vectorised clip
 * kernel, and other types go through run_unary with a min/max lambda.
 */
#include "mdlx/ops/clip.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "mdlx/kernels/elementwise.h"
#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

namespace {

// The bound given by input i, the attribute fallback, or `none`.
template <class T>
RunResult<T> bound(const OpInputs& inputs, std::size_t i, DataType dtype, std::optional<float> attr, T none) {
  const Tensor* t = SUPPORT_TRY(inputs.optional_tensor(i));
  if (!t) {
    // The attribute fallback applies only to float inputs. For integer types, an absent bound
    // input leaves that side at the type's limit.
    if (attr && dtype == DataType::Float) return static_cast<T>(*attr);
    return none;
  }
  const char* which = i == 1 ? "min" : "max";
  if (t->dtype() != dtype)
    return support::err(RunError::invalid(std::string(which) + " must be " +
                                          std::string(data_type_name(dtype)) + ", got " + t->describe()));
  if (t->numel() != 1)
    return support::err(RunError::invalid(std::string(which) + " must hold one value, got " + t->describe()));
  // A bound may be a one-element tensor of any rank, such as shape [1, 1]; contiguous() lets its
  // single value be read directly.
  return t->contiguous().values<T>()[0];
}

}  // namespace

RunResult<OpOutputs> Clip::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  const DataType dtype = x->dtype();
  return detail::visit_type(dtype, [&](auto tag) -> RunResult<OpOutputs> {
    using T = decltype(tag);
    const T lo = SUPPORT_TRY(bound<T>(inputs, 1, dtype, params_.min, std::numeric_limits<T>::lowest()));
    const T hi = SUPPORT_TRY(bound<T>(inputs, 2, dtype, params_.max, std::numeric_limits<T>::max()));
    if constexpr (std::is_same_v<T, float>) {
      const kernels::Activation act = kernels::Activation::clip(lo, hi);
      return detail::run_float_kernel(inputs, [&act](const float* in, float* out, std::size_t n) {
        kernels::activation_array(in, out, n, act);
      });
    } else {
      return detail::run_unary(inputs, {dtype}, [lo, hi](auto) {
        // Applying max before min means lo above hi yields hi. For lo 5, hi 2 and v 0, max gives 5
        // and min then gives 2.
        return [lo, hi](T v) -> T { return std::min(std::max(v, lo), hi); };
      });
    }
  });
}

}  // namespace mdlx::ops
