/*
 * Sub, Mul and Div each pass run_binary a factory that gives the lambda for the shared element
 * type, and the wrap_ helpers give integer overflow a two's-complement result. Div records any
 * integer division by zero in a flag and turns a finished result into an error afterwards. Pow has
 * its own path: it checks types, broadcasts the shapes, reuses or allocates a float output, and
 * dispatches to pow_loop on the exponent's type.
 */
#include "mdlx/ops/arithmetic.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

using detail::run_binary;

namespace {

constexpr std::initializer_list<DataType> kAllTypes = {DataType::Float, DataType::Int32, DataType::Int8,
                                                       DataType::UInt8};

// a ** b for one float base and the exponent tensor's elements.
template <class E>
void pow_loop(const Tensor& a, const Tensor& b, Tensor& out) {
  // With a single exponent element, the exponents 2, 1, 0.5, 3 and -1 skip std::pow. Any other
  // value falls through to the broadcasting loop below.
  if (b.numel() == 1) {
    // A constant exponent: the common squares and roots without pow().
    const auto e = static_cast<float>(b.contiguous().values<E>()[0]);
    const Tensor ab = a.contiguous();
    const float* x = ab.data<float>();
    float* y = out.mutable_data<float>();
    if (e == 2.0f) return detail::unary_loop(x, y, out.numel(), [](float v) { return v * v; });
    if (e == 1.0f) return detail::unary_loop(x, y, out.numel(), [](float v) { return v; });
    if (e == 0.5f) return detail::unary_loop(x, y, out.numel(), [](float v) { return std::sqrt(v); });
    if (e == 3.0f) return detail::unary_loop(x, y, out.numel(), [](float v) { return v * v * v; });
    if (e == -1.0f) return detail::unary_loop(x, y, out.numel(), [](float v) { return 1.0f / v; });
  }
  // Integer exponents are converted to float before std::pow, so an int32 exponent 3 gives the
  // same result as 3.0f.
  detail::binary_loop<float, E, float>(a, b, out,
                                       [](float x, E p) { return std::pow(x, static_cast<float>(p)); });
}

}  // namespace

RunResult<OpOutputs> Sub::run(OpInputs& inputs, const OpContext&) const {
  return run_binary(inputs, kAllTypes, std::nullopt, [](auto tag) {
    using T = decltype(tag);
    return [](T a, T b) -> T { return detail::wrap_sub(a, b); };
  });
}

RunResult<OpOutputs> Mul::run(OpInputs& inputs, const OpContext&) const {
  return run_binary(inputs, kAllTypes, std::nullopt, [](auto tag) {
    using T = decltype(tag);
    return [](T a, T b) -> T { return detail::wrap_mul(a, b); };
  });
}

RunResult<OpOutputs> Div::run(OpInputs& inputs, const OpContext&) const {
  // Set by any integer division by zero; the result is then discarded.
  std::atomic<bool> by_zero{false};
  auto result = run_binary(inputs, kAllTypes, std::nullopt, [&by_zero](auto tag) {
    using T = decltype(tag);
    return [&by_zero](T a, T b) -> T {
      if constexpr (std::is_floating_point_v<T>) {
        return a / b;
      } else {
        // Returning 0 lets the loop finish; the flag then turns the whole result into an error.
        if (b == 0) {
          by_zero.store(true, std::memory_order_relaxed);
          return 0;
        }
        // INT32_MIN / -1 overflows: wrap as the other operators do.
        if constexpr (std::is_same_v<T, std::int32_t>)
          if (b == -1) return detail::wrap_sub<T>(0, a);
        // int8 and uint8 are promoted to int before dividing, so -128 / -1 gives 128 and the cast
        // back wraps it to -128 without a special case.
        return static_cast<T>(a / b);
      }
    };
  });
  // The flag is checked only when run_binary succeeded, so run_binary's own errors pass through
  // unchanged.
  if (result && by_zero.load(std::memory_order_relaxed))
    return support::err(RunError::invalid("integer division by zero"));
  return result;
}

RunResult<OpOutputs> Pow::run(OpInputs& inputs, const OpContext&) const {
  Tensor a = SUPPORT_TRY(inputs.take_tensor(0));
  Tensor b = SUPPORT_TRY(inputs.take_tensor(1));
  if (a.dtype() != DataType::Float)
    return support::err(RunError::unsupported("base must be float, got " + a.describe()));
  if (b.dtype() != DataType::Float && b.dtype() != DataType::Int32)
    return support::err(RunError::unsupported("exponent must be float or int32, got " + b.describe()));
  const Shape shape = SUPPORT_TRY(broadcast_shapes(a.shape(), b.shape()));
  Tensor out = SUPPORT_TRY(reuse_or_allocate(a, b, DataType::Float, shape));
  if (b.dtype() == DataType::Float)
    pow_loop<float>(a, b, out);
  else
    pow_loop<std::int32_t>(a, b, out);
  return detail::one_output(std::move(out));
}

}  // namespace mdlx::ops
