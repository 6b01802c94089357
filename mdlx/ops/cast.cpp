/*
 * Cast.run returns the input untouched when the target type matches and boolean is off. Otherwise
 * it visits the source type, then the target type, and converts each element with convert, or with
 * a nonzero test when the target is bool.
 */
#include "mdlx/ops/cast.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

namespace {

template <class From, class To>
To convert(From v) {
  if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
    // NaN gives 0, and values at or beyond the target range saturate: float 3e9 to int32 gives
    // 2147483647.
    if (std::isnan(v)) return 0;
    // Compared in double: the bounds of int32 are not all floats.
    const double d = static_cast<double>(v);
    if (d >= static_cast<double>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    if (d <= static_cast<double>(std::numeric_limits<To>::lowest())) return std::numeric_limits<To>::lowest();
    return static_cast<To>(v);
  } else {
    return static_cast<To>(v);
  }
}

}  // namespace

RunResult<OpOutputs> Cast::run(OpInputs& inputs, const OpContext&) const {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  // The boolean case is excluded here because a uint8 input must still have values other than 0
  // and 1 folded to 1.
  if (x.dtype() == params_.to && !params_.boolean) return detail::one_output(std::move(x));
  x = x.contiguous();
  Tensor out = SUPPORT_TRY(detail::unary_output(x, params_.to));
  const std::int64_t n = x.numel();
  detail::visit_type(x.dtype(), [&](auto from_tag) {
    using From = decltype(from_tag);
    const From* src = x.data<From>();
    if (params_.boolean) {
      detail::unary_loop(src, out.mutable_data<std::uint8_t>(), n,
                         [](From v) -> std::uint8_t { return v != From{0} ? 1 : 0; });
      return;
    }
    detail::visit_type(params_.to, [&](auto to_tag) {
      using To = decltype(to_tag);
      detail::unary_loop(src, out.mutable_data<To>(), n, convert<From, To>);
    });
  });
  return detail::one_output(std::move(out));
}

}  // namespace mdlx::ops
