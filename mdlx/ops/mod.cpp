/*
 * Computes Mod through detail::run_binary, which checks types, broadcasts and applies the per-type
 * lambda built here to each element pair. Floats use std::fmod; integers use % with a sign fix for
 * Python-style results, and a shared atomic flag records any zero divisor so run() can turn the
 * whole result into an error.
 */
#include "mdlx/ops/mod.h"

#include <atomic>
#include <cmath>
#include <type_traits>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Mod::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* a = SUPPORT_TRY(inputs.tensor(0));
  if (a->dtype() == DataType::Float && !params_.fmod)
    return support::err(RunError::invalid("fmod must be 1 for float inputs"));
  const bool c_style = params_.fmod;
  // Set by any integer division by zero; the result is then discarded.
  std::atomic<bool> by_zero{false};
  auto result =
      detail::run_binary(inputs, {DataType::Float, DataType::Int32, DataType::Int8, DataType::UInt8},
                         std::nullopt, [c_style, &by_zero](auto tag) {
                           using T = decltype(tag);
                           return [c_style, &by_zero](T x, T y) -> T {
                             if constexpr (std::is_floating_point_v<T>) {
                               return std::fmod(x, y);
                             } else {
                               if (y == 0) {
                                 // Relaxed order suffices: the flag is only read after run_binary
                                 // has returned.
                                 by_zero.store(true, std::memory_order_relaxed);
                                 return 0;
                               }
                               if constexpr (std::is_signed_v<T>) {
                                 if (y == -1) return 0;  // INT32_MIN % -1 would overflow
                                 auto r = static_cast<T>(x % y);
                                 // Python-style sign: a nonzero remainder whose sign differs from
                                 // y's is moved by y, e.g. -7 % 3 is -1 in C, plus 3 gives 2; 7 %
                                 // -3 is 1, plus -3 gives -2.
                                 if (!c_style && r != 0 && ((r < 0) != (y < 0))) r = static_cast<T>(r + y);
                                 return r;
                               } else {
                                 return static_cast<T>(x % y);
                               }
                             }
                           };
                         });
  // Checked only when run_binary succeeded, so its own errors are returned unchanged.
  if (result && by_zero.load(std::memory_order_relaxed))
    return support::err(RunError::invalid("integer division by zero"));
  return result;
}

}  // namespace mdlx::ops
