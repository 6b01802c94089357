/*
 * Element-wise Sqrt, Neg, Abs, Exp, Log and Tanh. The float-only operators pass an array function
 * to run_float_kernel. Neg and Abs pass a per-type lambda to run_unary, with the accepted types
 * listed. Sqrt picks an AVX2 loop or a scalar loop at run time based on kernels::native_isa().
 */
#include "mdlx/ops/unary_math.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "mdlx/kernels/elementwise.h"
#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

using detail::run_float_kernel;
using detail::run_unary;

namespace {

// The compiler keeps sqrt scalar (errno), so the AVX2 path is spelled out.
__attribute__((target("avx2,fma"))) void sqrt_avx2(const float* x, float* y, std::size_t n) {
  std::size_t i = 0;
  // Eight floats per 256-bit register, with unaligned loads and stores. The tail shorter than
  // eight elements is done one by one.
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_sqrt_ps(_mm256_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = std::sqrt(x[i]);
}

void sqrt_array(const float* x, float* y, std::size_t n) {
  // Any ISA other than AVX2 uses the plain scalar loop.
  if (kernels::native_isa() != kernels::Isa::Avx2) {
    detail::unary_loop(x, y, static_cast<std::int64_t>(n), [](float v) { return std::sqrt(v); });
    return;
  }
  // Each chunk [b, e) runs the AVX2 loop on its own slice, starting at offset b.
  detail::split_range(static_cast<std::int64_t>(n),
                      [&](std::size_t b, std::size_t e) { sqrt_avx2(x + b, y + b, e - b); });
}

}  // namespace

RunResult<OpOutputs> Sqrt::run(OpInputs& inputs, const OpContext&) const {
  return run_float_kernel(inputs, sqrt_array);
}

RunResult<OpOutputs> Neg::run(OpInputs& inputs, const OpContext&) const {
  return run_unary(inputs, {DataType::Float, DataType::Int32, DataType::Int8}, [](auto tag) {
    using T = decltype(tag);
    return [](T v) -> T {
      // Integers are negated as 0 - v with wrap_sub, so int8 -128 stays -128.
      if constexpr (std::is_same_v<T, float>)
        return -v;
      else
        return detail::wrap_sub<T>(0, v);
    };
  });
}

RunResult<OpOutputs> Abs::run(OpInputs& inputs, const OpContext&) const {
  return run_unary(inputs, {DataType::Float, DataType::Int32, DataType::Int8, DataType::UInt8}, [](auto tag) {
    using T = decltype(tag);
    return [](T v) -> T {
      // Unsigned values are returned as they are. Negative signed values go through wrap_sub, so
      // INT32_MIN maps to itself.
      if constexpr (std::is_same_v<T, float>)
        return std::fabs(v);
      else if constexpr (std::is_unsigned_v<T>)
        return v;
      else
        return v < 0 ? detail::wrap_sub<T>(0, v) : v;
    };
  });
}

RunResult<OpOutputs> Exp::run(OpInputs& inputs, const OpContext&) const {
  return run_float_kernel(inputs,
                          [](const float* x, float* y, std::size_t n) { kernels::exp_array(x, y, n); });
}

RunResult<OpOutputs> Log::run(OpInputs& inputs, const OpContext&) const {
  // No vectorised log kernel yet: the C library's, spread over the pool.
  return run_float_kernel(inputs, [](const float* x, float* y, std::size_t n) {
    // A scalar std::log for each element inside unary_loop.
    detail::unary_loop(x, y, static_cast<std::int64_t>(n), [](float v) { return std::log(v); });
  });
}

RunResult<OpOutputs> Tanh::run(OpInputs& inputs, const OpContext&) const {
  return run_float_kernel(inputs,
                          [](const float* x, float* y, std::size_t n) { kernels::tanh_array(x, y, n); });
}

}  // namespace mdlx::ops
