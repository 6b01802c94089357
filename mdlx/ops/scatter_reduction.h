// How ScatterElements and ScatterND combine an update with the element it
// lands on: replace it (None), or add, multiply, keep the smaller or the
// larger. Integer sums and products wrap. visit_scatter picks the combining
// loop for an element type and a reduction. Pure; thread-safe.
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

// Calls f(T{}, std::integral_constant<ScatterReduction, r>{}) for the
// element type T of t.
template <class F>
void visit_scatter(DataType t, ScatterReduction r, F&& f) {
  visit_type(t, [&](auto tag) { visit_reduction(r, [&](auto red) { f(tag, red); }); });
}

}  // namespace detail
}  // namespace mdlx::ops
