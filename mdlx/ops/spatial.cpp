/*
 * Validates convolution and pooling attributes and derives each spatial axis's pads and output
 * extent. resolve_spatial checks every list with check_axis_list, then fills one SpatialAxis per
 * input extent, taking pads from the explicit list, from none, or from the SAME rule, before
 * computing the output size.
 */
#include "mdlx/ops/spatial.h"

#include <string>

namespace mdlx::ops {

RunResult<void> check_axis_list(std::string_view what, std::span<const std::size_t> values, std::size_t n,
                                bool zero_ok) {
  // An empty list is accepted here and means the default; a caller that requires entries checks
  // the size itself.
  if (!values.empty() && values.size() != n)
    return support::err(RunError::invalid(std::string(what) + " has " + std::to_string(values.size()) +
                                          " entries for " + std::to_string(n) + " spatial axes"));
  for (std::size_t v : values) {
    if (v == 0 && !zero_ok) return support::err(RunError::invalid("zero entry in " + std::string(what)));
    if (v > kMaxSpatial)
      return support::err(
          RunError::invalid(std::string(what) + " entry " + std::to_string(v) + " is too large"));
  }
  return support::ok;
}

RunResult<std::vector<SpatialAxis>> resolve_spatial(std::span<const std::int64_t> in,
                                                    std::span<const std::size_t> kernel,
                                                    std::span<const std::size_t> strides,
                                                    std::span<const std::size_t> dilations,
                                                    const Padding& padding, bool ceil_mode) {
  const std::size_t n = in.size();
  // Checked separately because check_axis_list would accept an empty kernel.
  if (kernel.size() != n)
    return support::err(RunError::invalid("kernel has " + std::to_string(kernel.size()) + " axes for " +
                                          std::to_string(n) + " spatial axes"));
  SUPPORT_TRY(check_axis_list("kernel_shape", kernel, n, false));
  SUPPORT_TRY(check_axis_list("strides", strides, n, false));
  SUPPORT_TRY(check_axis_list("dilations", dilations, n, false));
  if (padding.auto_pad == AutoPad::NotSet) {
    if (!padding.pads.empty() && padding.pads.size() != 2 * n)
      return support::err(RunError::invalid("pads has " + std::to_string(padding.pads.size()) +
                                            " entries for " + std::to_string(n) + " spatial axes"));
    // The two halves of pads are checked separately, begins then ends, so each pad is bounded by
    // kMaxSpatial with zero allowed.
    SUPPORT_TRY(
        check_axis_list("pads", std::span(padding.pads).first(padding.pads.empty() ? 0 : n), n, true));
    SUPPORT_TRY(check_axis_list("pads", std::span(padding.pads).last(padding.pads.empty() ? 0 : n), n, true));
  }
  std::vector<SpatialAxis> axes(n);
  for (std::size_t i = 0; i < n; ++i) {
    SpatialAxis& a = axes[i];
    if (in[i] < 0 || static_cast<std::uint64_t>(in[i]) > kMaxSpatial)
      return support::err(RunError::invalid("input extent " + std::to_string(in[i]) + " is out of range"));
    a.in = static_cast<std::size_t>(in[i]);
    a.kernel = kernel[i];
    a.stride = strides.empty() ? 1 : strides[i];
    a.dilation = dilations.empty() ? 1 : dilations[i];
    // span is the extent the dilated kernel covers: kernel 3 with dilation 2 spans 5 input
    // positions.
    const std::size_t span = a.dilation * (a.kernel - 1) + 1;
    switch (padding.auto_pad) {
      case AutoPad::NotSet:
        if (!padding.pads.empty()) {
          a.pad_begin = padding.pads[i];
          a.pad_end = padding.pads[n + i];
        }
        break;
      case AutoPad::Valid: break;
      case AutoPad::SameUpper:
      case AutoPad::SameLower: {
        // For SAME with in 4, stride 2 and kernel 3: out is 2, need is 5 and total is 1, so Upper
        // pads 0 before and 1 after, and Lower pads 1 before and 0 after.
        const std::size_t out = (a.in + a.stride - 1) / a.stride;
        const std::size_t need = out == 0 ? 0 : (out - 1) * a.stride + span;
        const std::size_t total = need > a.in ? need - a.in : 0;
        const std::size_t small = total / 2;
        a.pad_begin = padding.auto_pad == AutoPad::SameUpper ? small : total - small;
        a.pad_end = total - a.pad_begin;
        break;
      }
    }
    const std::size_t padded = a.in + a.pad_begin + a.pad_end;
    // The empty-input and fit checks apply to every padding mode, after the pads are chosen.
    if (a.in == 0)
      return support::err(RunError::invalid("spatial axis " + std::to_string(i) + " of the input is empty"));
    if (padded < span)
      return support::err(RunError::invalid(
          "kernel extent " + std::to_string(span) + " is larger than the padded input extent " +
          std::to_string(padded) + " on spatial axis " + std::to_string(i)));
    if (ceil_mode) {
      // With in 5, kernel 2, stride 2 and no pads, ceil gives (3 + 1) / 2 + 1 = 3 windows against
      // 2 in floor mode; the third starts at 4, inside the input, so it stays.
      a.out = (padded - span + a.stride - 1) / a.stride + 1;
      // A last window starting in the end padding covers no input.
      if (a.out > 1 && (a.out - 1) * a.stride >= a.in + a.pad_begin) --a.out;
    } else {
      a.out = (padded - span) / a.stride + 1;
    }
  }
  return axes;
}

}  // namespace mdlx::ops
