/*
 * Computes Slice by gathering starts, ends, axes and steps from the inputs or the older params,
 * resolving the axes, then narrowing input 0 one axis at a time through Tensor::slice, each call
 * applied to the view the previous one produced.
 */
#include "mdlx/ops/slice.h"

#include <limits>
#include <string>

#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {
namespace {

// Works like axes_operand but names the operand in errors; an absent input yields the fallback.
RunResult<std::optional<std::vector<std::int64_t>>> list_input(
    const OpInputs& inputs, std::size_t i, const std::optional<std::vector<std::int64_t>>& fallback,
    std::string_view what) {
  const Tensor* t = SUPPORT_TRY(inputs.optional_tensor(i));
  if (!t) return fallback;
  return std::optional<std::vector<std::int64_t>>(SUPPORT_TRY(read_int_list(*t, what)));
}

// int64 bounds reach us saturated to int32; widen the extremes again so
// axes longer than INT32_MAX still slice "to the end".
std::int64_t widen(std::int64_t v) {
  if (v == std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v == std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return v;
}

}  // namespace

RunResult<OpOutputs> Slice::run(OpInputs& inputs, const OpContext&) const {
  const auto starts = SUPPORT_TRY(list_input(inputs, 1, p_.starts, "starts"));
  const auto ends = SUPPORT_TRY(list_input(inputs, 2, p_.ends, "ends"));
  const auto axes = SUPPORT_TRY(list_input(inputs, 3, p_.axes, "axes"));
  // Steps have no params fallback, so a model that gives the older attributes always uses step 1.
  const auto steps = SUPPORT_TRY(list_input(inputs, 4, std::nullopt, "steps"));
  // Missing starts or ends return before input 0 is taken.
  if (!starts || !ends) return support::err(RunError::missing_input("starts and ends are missing"));
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  const std::size_t n = starts->size();
  if (ends->size() != n || (axes && axes->size() != n) || (steps && steps->size() != n))
    return support::err(RunError::invalid("starts, ends, axes and steps differ in length"));
  // Without axes, list entry i applies to axis i; if there are more entries than the rank,
  // resolve_axes rejects them.
  std::vector<std::int64_t> all_axes;
  if (axes) {
    all_axes = *axes;
  } else {
    for (std::size_t i = 0; i < n; ++i) all_axes.push_back(static_cast<std::int64_t>(i));
  }
  const std::vector<std::size_t> resolved = SUPPORT_TRY(resolve_axes(all_axes, x.rank()));
  // Each pass replaces x with the narrower view, so later axes are cut from the tensor already
  // sliced.
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t step = steps ? (*steps)[i] : 1;
    if (step == 0)
      return support::err(RunError::invalid("step on axis " + std::to_string(resolved[i]) + " is 0"));
    x = SUPPORT_TRY(x.slice(resolved[i], widen((*starts)[i]), widen((*ends)[i]), step));
  }
  return single_output(std::move(x));
}

}  // namespace mdlx::ops
