// How ScatterElements and ScatterND combine an update with the element it
// lands on: replace it (None), or add, multiply, keep the smaller or the
// larger. Integer sums and products wrap. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <type_traits>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

enum class ScatterReduction : std::uint8_t { None, Add, Mul, Min, Max };

namespace detail {

template <ScatterReduction R, class T>
inline T scatter_combine(T old, T update) {
  if constexpr (R == ScatterReduction::None) {
    (void)old;
    return update;
  } else if constexpr (R == ScatterReduction::Add) {
    return wrap_add(old, update);
  } else if constexpr (R == ScatterReduction::Mul) {
    return wrap_mul(old, update);
  } else if constexpr (R == ScatterReduction::Min) {
    return update < old ? update : old;
  } else {
    return update > old ? update : old;
  }
}

// Calls f(std::integral_constant<ScatterReduction, r>{}).
template <class F>
decltype(auto) visit_reduction(ScatterReduction r, F&& f) {
  switch (r) {
    case ScatterReduction::Add: return f(std::integral_constant<ScatterReduction, ScatterReduction::Add>{});
    case ScatterReduction::Mul: return f(std::integral_constant<ScatterReduction, ScatterReduction::Mul>{});
    case ScatterReduction::Min: return f(std::integral_constant<ScatterReduction, ScatterReduction::Min>{});
    case ScatterReduction::Max: return f(std::integral_constant<ScatterReduction, ScatterReduction::Max>{});
    case ScatterReduction::None: break;
  }
  return f(std::integral_constant<ScatterReduction, ScatterReduction::None>{});
}

}  // namespace detail
}  // namespace mdlx::ops
