/*
 * Builds the Range sequence from three scalar inputs of start's type. Each scalar is read as a
 * double. The element count comes from ceil((limit - start) / delta) and is clamped to zero or
 * above. The output is filled either in float arithmetic or in int64 arithmetic narrowed to int32.
 */
#include "mdlx/ops/range.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {
namespace {

// Each operand must have start's type and exactly one element; it is widened to double for the
// count.
RunResult<double> scalar_of(const Tensor& t, DataType dtype, const char* what) {
  if (t.dtype() != dtype)
    return support::err(RunError::invalid(std::string(what) + " is " + t.describe() + ", start is " +
                                          std::string(data_type_name(dtype))));
  if (t.numel() != 1)
    return support::err(RunError::invalid(std::string(what) + " must be a scalar, got " + t.describe()));
  if (dtype == DataType::Float) return static_cast<double>(*t.data<float>());
  return static_cast<double>(*t.data<std::int32_t>());
}

}  // namespace

RunResult<OpOutputs> Range::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* ts = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* tl = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* td = SUPPORT_TRY(inputs.tensor(2));
  const DataType dtype = ts->dtype();
  if (dtype != DataType::Float && dtype != DataType::Int32)
    return support::err(
        RunError::unsupported(std::string(data_type_name(dtype)) + " ranges are not supported"));
  const double start = SUPPORT_TRY(scalar_of(*ts, dtype, "start"));
  const double limit = SUPPORT_TRY(scalar_of(*tl, dtype, "limit"));
  const double delta = SUPPORT_TRY(scalar_of(*td, dtype, "delta"));
  // A zero delta would divide by zero in the count.
  if (delta == 0) return support::err(RunError::invalid("delta must not be 0"));
  // For start 0, limit 5, delta 2 this gives ceil(2.5) = 3, so the values are 0, 2, 4. For start
  // 5, limit 0, delta 1 it gives -5, which means no elements.
  const double count = std::ceil((limit - start) / delta);
  // Infinite or NaN operands, or a quotient that overflows, are refused here.
  if (!std::isfinite(count))
    return support::err(RunError::invalid("range from " + std::to_string(start) + " to " +
                                          std::to_string(limit) + " is not finite"));
  // Beyond 2^40 elements the size check below fails anyway; keep the cast defined.
  const std::int64_t n = count <= 0 ? 0 : static_cast<std::int64_t>(std::fmin(count, 1099511627776.0));
  // A count beyond the tensor size limit fails in this allocation.
  Tensor out = SUPPORT_TRY(Tensor::empty(dtype, {n}));
  if (dtype == DataType::Float) {
    float* o = out.mutable_data<float>();
    const float s = static_cast<float>(start), d = static_cast<float>(delta);
    // Each value is computed from its index rather than by adding delta repeatedly, so rounding
    // error does not pile up.
    for (std::int64_t i = 0; i < n; ++i) o[i] = s + static_cast<float>(i) * d;
  } else {
    std::int32_t* o = out.mutable_data<std::int32_t>();
    // start + i * delta stays between start and limit, so within int32.
    const auto s = static_cast<std::int64_t>(start), d = static_cast<std::int64_t>(delta);
    // The product is formed in int64, so i * d cannot overflow int32 before the narrowing.
    for (std::int64_t i = 0; i < n; ++i) o[i] = static_cast<std::int32_t>(s + i * d);
  }
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
