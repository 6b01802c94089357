#include "mdlx/ops/conv.h"

#include <string>

#include "mdlx/ops/conv_geometry.h"

namespace mdlx::ops {

namespace {

// The checks on W and B that do not need X, and the kernel extents.
struct WeightInfo {
  std::size_t out_channels = 0, in_per_group = 0;
  std::vector<std::size_t> kernel;
};

RunResult<WeightInfo> check_weights(const ConvParams& p, const Tensor& w, const Tensor* b) {
  ConvWeights cw = SUPPORT_TRY(check_conv_weights(w, p.groups, p.kernel_shape, "convolution", "output"));
  SUPPORT_TRY_VOID(check_conv_bias(b, cw.dim0));
  return WeightInfo{cw.dim0, cw.dim1, std::move(cw.kernel)};
}

// The kernel parameters for an input of spatial extents `in` (1 or 2).
RunResult<kernels::Conv2dParams> geometry(const ConvParams& p, const WeightInfo& w, std::size_t in_channels,
                                          std::span<const std::int64_t> in) {
  if (in_channels != w.in_per_group * p.groups)
    return support::err(
        RunError::invalid("input has " + std::to_string(in_channels) + " channels, W expects " +
                          std::to_string(w.in_per_group * p.groups) + " (" + std::to_string(w.in_per_group) +
                          " per group x " + std::to_string(p.groups) + " groups)"));
  SUPPORT_TRY_VOID(check_spatial_axes(in.size(), w.kernel.size()));
  const std::vector<SpatialAxis> ax =
      SUPPORT_TRY(resolve_spatial(in, w.kernel, p.strides, p.dilations, p.padding, false));
  kernels::Conv2dParams k;
  k.in_channels = in_channels;
  k.out_channels = w.out_channels;
  k.groups = p.groups;
  set_conv_axes(k, std::span<const SpatialAxis>(ax));
  return k;
}

}  // namespace

RunResult<OpOutputs> Conv::run(OpInputs& inputs, const OpContext&) const {
  const ConvOperands in = SUPPORT_TRY(conv_operands(inputs));
  const WeightInfo wi = SUPPORT_TRY(check_weights(p_, *in.w, in.b));
  const std::span<const std::int64_t> spatial = SUPPORT_TRY(conv_spatial(*in.x, *in.w));
  const kernels::Conv2dParams k =
      SUPPORT_TRY(geometry(p_, wi, static_cast<std::size_t>(in.x->dim(1)), spatial));
  return run_conv(packed_.get(), k, p_.activation, in);
}

std::shared_ptr<const Operator> Conv::prepack(std::span<const Tensor* const> constants) const {
  if (constants.size() < 2 || constants[1] == nullptr) return nullptr;
  const Tensor& w = *constants[1];
  const Tensor* b = constants.size() > 2 ? constants[2] : nullptr;
  auto wi = check_weights(p_, w, b);
  if (!wi) return nullptr;  // the run reports it
  // The geometry for the smallest input the kernel fits; the pads depend on
  // the input size only under SAME with strides above 1, and such runs
  // simply do not match it.
  Shape in;
  for (std::size_t i = 0; i < wi->kernel.size(); ++i) {
    const std::size_t d = p_.dilations.size() == wi->kernel.size() ? p_.dilations[i] : 1;
    if (d == 0 || d > kMaxSpatial || wi->kernel[i] > kMaxSpatial) return nullptr;
    in.push_back(static_cast<std::int64_t>(d * (wi->kernel[i] - 1) + 1));
  }
  auto k = geometry(p_, *wi, wi->in_per_group * p_.groups, in);
  if (!k) return nullptr;
  auto op = std::make_shared<Conv>(p_);
  op->packed_ = std::make_shared<const Packed>(
      Packed{pack_conv<kernels::Conv2d>(*k, w, b, p_.activation), w.raw_data(), b ? b->raw_data() : nullptr});
  return op;
}

}  // namespace mdlx::ops
