/*
 * Reads small int32 operand tensors into int64 lists and turns possibly negative axes into checked
 * indices; resolve_axes builds on resolve_axis, and axes_operand builds on read_int_list.
 */
#include "mdlx/ops/shape_args.h"

#include <string>

namespace mdlx::ops {

RunResult<std::vector<std::int64_t>> read_int_list(const Tensor& t, std::string_view what) {
  if (t.dtype() != DataType::Int32)
    return support::err(
        RunError::wrong_type(std::string(what) + " must be an integer tensor, got " + t.describe()));
  if (t.rank() > 1)
    return support::err(RunError::invalid(std::string(what) + " must be a list, got " + t.describe()));
  std::vector<std::int64_t> out(static_cast<std::size_t>(t.numel()));
  const std::int32_t* p = t.data<std::int32_t>();
  // A scalar has no stride, so stride 0 reads its single element at offset 0; a list is walked by
  // its own stride, so a view need not be packed.
  const std::int64_t stride = t.rank() == 1 ? t.strides()[0] : 0;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = p[static_cast<std::int64_t>(i) * stride];
  return out;
}

RunResult<std::optional<std::vector<std::int64_t>>> axes_operand(
    const OpInputs& inputs, std::size_t i, const std::optional<std::vector<std::int64_t>>& fallback) {
  const Tensor* t = SUPPORT_TRY(inputs.optional_tensor(i));
  // An absent input returns the fallback unchanged, including nullopt.
  if (t == nullptr) return fallback;
  return SUPPORT_TRY(read_int_list(*t, "axes"));
}

RunResult<std::size_t> resolve_axis(std::int64_t axis, std::size_t rank) {
  const auto r = static_cast<std::int64_t>(rank);
  // With rank 3, axes -3 to 2 pass and -1 maps to 2; with rank 0, every axis fails.
  if (axis < -r || axis >= r)
    return support::err(RunError::invalid("axis " + std::to_string(axis) + " is out of range for rank " +
                                          std::to_string(rank)));
  return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

RunResult<std::vector<std::size_t>> resolve_axes(const std::vector<std::int64_t>& axes, std::size_t rank) {
  std::vector<std::size_t> out;
  out.reserve(axes.size());
  // resolve_axis has already bounded k below rank, so indexing seen stays in range; at rank 3, -1
  // and 2 both map to 2 and count as a duplicate.
  std::vector<bool> seen(rank, false);
  for (std::int64_t a : axes) {
    const std::size_t k = SUPPORT_TRY(resolve_axis(a, rank));
    if (seen[k]) return support::err(RunError::invalid("axis " + std::to_string(a) + " is given twice"));
    seen[k] = true;
    out.push_back(k);
  }
  return out;
}

}  // namespace mdlx::ops
