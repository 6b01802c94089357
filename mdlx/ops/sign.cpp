/*
 * Computes Sign by handing run_unary a per-type lambda for the four accepted element types.
 */
#include "mdlx/ops/sign.h"

#include <cmath>
#include <type_traits>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Sign::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_unary(inputs, {DataType::Float, DataType::Int32, DataType::Int8, DataType::UInt8},
                           [](auto tag) {
                             using T = decltype(tag);
                             return [](T v) -> T {
                               if constexpr (std::is_unsigned_v<T>) {
                                 // Unsigned values cannot be negative, so only 0 and 1 occur.
                                 return v != 0 ? 1 : 0;
                               } else if constexpr (std::is_floating_point_v<T>) {
                                 // Written as selects of ready values, which the compiler
                                 // vectorises; NaN stays NaN.
                                 const T s = v == T{0} ? T{0} : std::copysign(T{1}, v);
                                 // -0.0 compares equal to 0, so it gives 0 before copysign could
                                 // make it -1; NaN fails v == v and is returned as itself.
                                 return v == v ? s : v;
                               } else {
                                 // Each comparison yields 0 or 1, so their difference is -1, 0 or
                                 // 1 without branching; -5 gives 0 - 1 = -1.
                                 return static_cast<T>((T{0} < v) - (v < T{0}));
                               }
                             };
                           });
}

}  // namespace mdlx::ops
