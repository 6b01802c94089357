/*
 * Checks the weights, bias and input of a transposed convolution and resolves each spatial axis's
 * kernel, stride, dilation, pads and output padding into kernel parameters for the shared
 * convolution runner. run() repeats the operand, weight and geometry checks on every call, then
 * passes along the packed kernel when the operator holds one. prepack() reuses the same weight
 * check and geometry, with an input extent of 64 on each axis, to pack a constant W (and B) once
 * into a new operator. Any failure during prepack() leaves the weights to be packed per run.
 */
#include "mdlx/ops/conv_transpose.h"

#include <string>

#include "mdlx/ops/conv_geometry.h"

namespace mdlx::ops {

namespace {

// W is laid out [C, M/groups, k...]: in_channels is C, out_per_group is M/groups, and kernel holds
// the spatial extents.
struct WeightInfo {
  std::size_t in_channels = 0, out_per_group = 0;
  std::vector<std::size_t> kernel;
};

RunResult<WeightInfo> check_weights(const ConvTransposeParams& p, const Tensor& w, const Tensor* b) {
  ConvWeights cw =
      SUPPORT_TRY(check_conv_weights(w, p.groups, p.kernel_shape, "transposed convolution", "input"));
  // A bias, when present, needs one entry per output channel, so M = out_per_group * groups.
  SUPPORT_TRY_VOID(check_conv_bias(b, cw.dim1 * p.groups));
  return WeightInfo{cw.dim0, cw.dim1, std::move(cw.kernel)};
}

struct Axis {
  std::size_t kernel = 1, stride = 1, dilation = 1, pad_begin = 0, pad_end = 0, out_pad = 0, out = 0;
};

RunResult<kernels::ConvTranspose2dParams> geometry(const ConvTransposeParams& p, const WeightInfo& w,
                                                   std::size_t in_channels,
                                                   std::span<const std::int64_t> in) {
  const std::size_t n = in.size();
  if (in_channels != w.in_channels)
    return support::err(RunError::invalid("input has " + std::to_string(in_channels) +
                                          " channels, W expects " + std::to_string(w.in_channels)));
  SUPPORT_TRY_VOID(check_spatial_axes(n, w.kernel.size()));
  SUPPORT_TRY(check_axis_list("kernel_shape", w.kernel, n, false));
  SUPPORT_TRY(check_axis_list("strides", p.strides, n, false));
  SUPPORT_TRY(check_axis_list("dilations", p.dilations, n, false));
  SUPPORT_TRY(check_axis_list("output_padding", p.output_padding, n, true));
  std::span<const std::size_t> out_shape = p.output_shape;
  // output_shape may also list N and C; only its spatial tail is used.
  if (out_shape.size() == n + 2) out_shape = out_shape.subspan(2);  // given with N and C
  SUPPORT_TRY(check_axis_list("output_shape", out_shape, n, true));
  // Explicit pads apply only when auto_pad is unset. They list every begin and then every end, so
  // axis i uses pads[i] and pads[n + i].
  if (p.padding.auto_pad == AutoPad::NotSet && !p.padding.pads.empty()) {
    if (p.padding.pads.size() != 2 * n)
      return support::err(RunError::invalid("pads has " + std::to_string(p.padding.pads.size()) +
                                            " entries for " + std::to_string(n) + " spatial axes"));
    SUPPORT_TRY(check_axis_list("pads", p.padding.pads, 2 * n, true));
  }
  std::vector<Axis> ax(n);
  for (std::size_t i = 0; i < n; ++i) {
    Axis& a = ax[i];
    // The unsigned cast comes only after non-positive extents are ruled out, so a negative size
    // cannot wrap into a large one.
    if (in[i] <= 0 || static_cast<std::uint64_t>(in[i]) > kMaxSpatial)
      return support::err(
          RunError::invalid("spatial axis " + std::to_string(i) + " of the input is empty or too large"));
    const std::size_t len = static_cast<std::size_t>(in[i]);
    a.kernel = w.kernel[i];
    a.stride = p.strides.empty() ? 1 : p.strides[i];
    a.dilation = p.dilations.empty() ? 1 : p.dilations[i];
    a.out_pad = p.output_padding.empty() ? 0 : p.output_padding[i];
    // full is the output extent before any pads are removed. For example, len 4, stride 2, kernel
    // 3, dilation 1 and no output padding give 3*2 + 2 + 1 = 9.
    const std::size_t full = (len - 1) * a.stride + a.dilation * (a.kernel - 1) + 1 + a.out_pad;
    const bool same = p.padding.auto_pad == AutoPad::SameUpper || p.padding.auto_pad == AutoPad::SameLower;
    if (!out_shape.empty() || same) {
      // SAME aims at len * stride. Tracing len 4 and stride 2: target is 8, full is 9, so the
      // total pad is 1. SAME_UPPER puts half = 0 at the begin and 1 at the end; other modes put 1
      // at the begin.
      const std::size_t target = !out_shape.empty() ? out_shape[i] : len * a.stride;
      if (target == 0) return support::err(RunError::invalid("output_shape has an empty axis"));
      std::size_t total = 0;
      // For example, a target of 10 against a full of 9 raises out_pad by 1 and leaves the total
      // pad at 0.
      if (target > full)
        a.out_pad += target - full;  // beyond the kernel's reach: bias only
      else
        total = full - target;
      const std::size_t half = total / 2;
      a.pad_begin = p.padding.auto_pad == AutoPad::SameUpper ? half : total - half;
      a.pad_end = total - a.pad_begin;
    } else if (p.padding.auto_pad == AutoPad::NotSet && !p.padding.pads.empty()) {
      a.pad_begin = p.padding.pads[i];
      a.pad_end = p.padding.pads[n + i];
    }
    // The extent is recomputed because out_pad may have grown above; pads that consume all of it
    // would leave the axis empty.
    const std::size_t all = (len - 1) * a.stride + a.dilation * (a.kernel - 1) + 1 + a.out_pad;
    if (all <= a.pad_begin + a.pad_end)
      return support::err(
          RunError::invalid("pads remove the whole output on spatial axis " + std::to_string(i)));
  }
  kernels::ConvTranspose2dParams k;
  k.in_channels = in_channels;
  k.out_channels = w.out_per_group * p.groups;
  k.groups = p.groups;
  set_conv_axes(k, std::span<const Axis>(ax));
  return k;
}

}  // namespace

RunResult<OpOutputs> ConvTranspose::run(OpInputs& inputs, const OpContext&) const {
  const ConvOperands in = SUPPORT_TRY(conv_operands(inputs));
  const WeightInfo wi = SUPPORT_TRY(check_weights(p_, *in.w, in.b));
  const std::span<const std::int64_t> spatial = SUPPORT_TRY(conv_spatial(*in.x, *in.w));
  const kernels::ConvTranspose2dParams k =
      SUPPORT_TRY(geometry(p_, wi, static_cast<std::size_t>(in.x->dim(1)), spatial));
  // packed_ is null unless prepack() built this operator.
  return run_conv(packed_.get(), k, p_.activation, in);
}

std::shared_ptr<const Operator> ConvTranspose::prepack(std::span<const Tensor* const> constants) const {
  // Constants are indexed by input position, with W at 1 and B at 2; without a constant W nothing
  // is packed.
  if (constants.size() < 2 || constants[1] == nullptr) return nullptr;
  const Tensor& w = *constants[1];
  const Tensor* b = constants.size() > 2 ? constants[2] : nullptr;
  auto wi = check_weights(p_, w, b);
  // Returning nullptr leaves packing to each run, where the same checks report the error.
  if (!wi) return nullptr;
  // Without output_shape the geometry does not depend on the input size.
  const Shape in(wi->kernel.size(), 64);
  auto k = geometry(p_, *wi, wi->in_channels, in);
  if (!k) return nullptr;
  // The specialised operator gets its own copy of the parameters, and only it holds packed_.
  auto op = std::make_shared<ConvTranspose>(p_);
  // The raw data pointers record which W and B the packed kernel came from.
  op->packed_ =
      std::make_shared<const Packed>(Packed{pack_conv<kernels::ConvTranspose2d>(*k, w, b, p_.activation),
                                            w.raw_data(), b ? b->raw_data() : nullptr});
  return op;
}

}  // namespace mdlx::ops
