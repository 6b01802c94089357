#include "mdlx/ops/unary_math.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "mdlx/kernels/elementwise.h"
#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

using detail::run_float_kernel;
using detail::run_unary;

RunResult<OpOutputs> Sqrt::run(OpInputs& inputs, const OpContext&) const {
  return run_float_kernel(inputs, [](const float* x, float* y, std::size_t n) {
    detail::unary_loop(x, y, static_cast<std::int64_t>(n), [](float v) { return std::sqrt(v); });
  });
}

RunResult<OpOutputs> Neg::run(OpInputs& inputs, const OpContext&) const {
  return run_unary(inputs, {DataType::Float, DataType::Int32, DataType::Int8}, [](auto tag) {
    using T = decltype(tag);
    return [](T v) -> T {
      if constexpr (std::is_same_v<T, float>)
        return -v;
      else
        return detail::wrap_sub<T>(0, v);
    };
  });
}

RunResult<OpOutputs> Abs::run(OpInputs& inputs, const OpContext&) const {
  return run_unary(inputs, {DataType::Float, DataType::Int32, DataType::Int8, DataType::UInt8},
                   [](auto tag) {
                     using T = decltype(tag);
                     return [](T v) -> T {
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
  return run_float_kernel(inputs, [](const float* x, float* y, std::size_t n) { kernels::exp_array(x, y, n); });
}

RunResult<OpOutputs> Log::run(OpInputs& inputs, const OpContext&) const {
  // No vectorised log kernel yet: the C library's, spread over the pool.
  return run_float_kernel(inputs, [](const float* x, float* y, std::size_t n) {
    detail::unary_loop(x, y, static_cast<std::int64_t>(n), [](float v) { return std::log(v); });
  });
}

RunResult<OpOutputs> Tanh::run(OpInputs& inputs, const OpContext&) const {
  return run_float_kernel(inputs, [](const float* x, float* y, std::size_t n) { kernels::tanh_array(x, y, n); });
}

}  // namespace mdlx::ops
