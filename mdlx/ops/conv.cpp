#include "mdlx/ops/conv.h"

#include <string>

namespace mdlx::ops {

namespace {

bool same_geometry(const kernels::Conv2dParams& a, const kernels::Conv2dParams& b) {
  return a.in_channels == b.in_channels && a.out_channels == b.out_channels && a.kernel_h == b.kernel_h &&
         a.kernel_w == b.kernel_w && a.stride_h == b.stride_h && a.stride_w == b.stride_w &&
         a.dilation_h == b.dilation_h && a.dilation_w == b.dilation_w && a.pad_top == b.pad_top &&
         a.pad_left == b.pad_left && a.pad_bottom == b.pad_bottom && a.pad_right == b.pad_right &&
         a.groups == b.groups;
}

// The checks on W and B that do not need X, and the kernel extents.
struct WeightInfo {
  std::size_t out_channels = 0, in_per_group = 0;
  std::vector<std::size_t> kernel;
};

RunResult<WeightInfo> check_weights(const ConvParams& p, const Tensor& w, const Tensor* b) {
  if (w.dtype() != DataType::Float)
    return support::err(RunError::wrong_type("W must be a float tensor, got " + w.describe()));
  if (w.rank() < 3) return support::err(RunError::invalid("W must have rank 3 or more, got " + w.describe()));
  if (w.rank() > 4) return support::err(RunError::unsupported("convolution over more than 2 spatial axes is not supported"));
  if (p.groups == 0) return support::err(RunError::invalid("groups must be at least 1"));
  WeightInfo info;
  info.out_channels = static_cast<std::size_t>(w.dim(0));
  info.in_per_group = static_cast<std::size_t>(w.dim(1));
  for (std::size_t i = 2; i < w.rank(); ++i) info.kernel.push_back(static_cast<std::size_t>(w.dim(i)));
  if (info.out_channels == 0 || info.in_per_group == 0)
    return support::err(RunError::invalid("W has no channels: " + w.describe()));
  if (info.out_channels % p.groups != 0)
    return support::err(RunError::invalid("groups " + std::to_string(p.groups) + " do not divide the " +
                                          std::to_string(info.out_channels) + " output channels"));
  if (!p.kernel_shape.empty() && p.kernel_shape != info.kernel)
    return support::err(RunError::invalid("kernel_shape does not match W " + w.describe()));
  if (b != nullptr) {
    if (b->dtype() != DataType::Float)
      return support::err(RunError::wrong_type("B must be a float tensor, got " + b->describe()));
    if (b->rank() != 1 || static_cast<std::size_t>(b->dim(0)) != info.out_channels)
      return support::err(RunError::invalid("B must hold " + std::to_string(info.out_channels) +
                                            " values, got " + b->describe()));
  }
  return info;
}

// The kernel parameters for an input of spatial extents `in` (1 or 2).
RunResult<kernels::Conv2dParams> geometry(const ConvParams& p, const WeightInfo& w, std::size_t in_channels,
                                          std::span<const std::int64_t> in) {
  if (in_channels != w.in_per_group * p.groups)
    return support::err(RunError::invalid("input has " + std::to_string(in_channels) + " channels, W expects " +
                                          std::to_string(w.in_per_group * p.groups) + " (" +
                                          std::to_string(w.in_per_group) + " per group x " +
                                          std::to_string(p.groups) + " groups)"));
  if (in.size() != w.kernel.size())
    return support::err(RunError::invalid("input has " + std::to_string(in.size()) + " spatial axes, W has " +
                                          std::to_string(w.kernel.size())));
  const std::vector<SpatialAxis> ax =
      SUPPORT_TRY(resolve_spatial(in, w.kernel, p.strides, p.dilations, p.padding, false));
  kernels::Conv2dParams k;
  k.in_channels = in_channels;
  k.out_channels = w.out_channels;
  k.groups = p.groups;
  const SpatialAxis one{};
  const SpatialAxis& h = ax.size() == 2 ? ax[0] : one;
  const SpatialAxis& x = ax.back();
  k.kernel_h = h.kernel;
  k.kernel_w = x.kernel;
  k.stride_h = h.stride;
  k.stride_w = x.stride;
  k.dilation_h = h.dilation;
  k.dilation_w = x.dilation;
  k.pad_top = h.pad_begin;
  k.pad_bottom = h.pad_end;
  k.pad_left = x.pad_begin;
  k.pad_right = x.pad_end;
  return k;
}

}  // namespace

RunResult<OpOutputs> Conv::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* w = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* b = SUPPORT_TRY(inputs.optional_tensor(2));
  if (x->dtype() != DataType::Float)
    return support::err(RunError::wrong_type("X must be a float tensor, got " + x->describe()));
  if (x->rank() < 3) return support::err(RunError::invalid("X must have rank 3 or more, got " + x->describe()));
  const WeightInfo wi = SUPPORT_TRY(check_weights(p_, *w, b));
  if (x->rank() != w->rank())
    return support::err(RunError::invalid("X " + x->describe() + " and W " + w->describe() + " differ in rank"));
  const std::span<const std::int64_t> spatial = std::span(x->shape()).subspan(2);
  const kernels::Conv2dParams k =
      SUPPORT_TRY(geometry(p_, wi, static_cast<std::size_t>(x->dim(1)), spatial));
  const std::size_t batch = static_cast<std::size_t>(x->dim(0));
  const std::size_t in_h = spatial.size() == 2 ? static_cast<std::size_t>(spatial[0]) : 1;
  const std::size_t in_w = static_cast<std::size_t>(spatial.back());
  Shape out_shape{x->dim(0), static_cast<std::int64_t>(k.out_channels)};
  if (spatial.size() == 2) out_shape.push_back(static_cast<std::int64_t>(k.out_h(in_h)));
  out_shape.push_back(static_cast<std::int64_t>(k.out_w(in_w)));
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, out_shape));
  OpOutputs out;
  if (batch == 0) {
    out.emplace_back(std::move(y));
    return out;
  }
  const Tensor xc = x->contiguous();
  if (packed_ && packed_->weights == w->raw_data() && packed_->bias == (b ? b->raw_data() : nullptr) &&
        same_geometry(packed_->conv.params(), k)) {
    packed_->conv.run(xc.data<float>(), batch, in_h, in_w, y.mutable_data<float>());
  } else {
    const Tensor wc = w->contiguous();
    const Tensor bc = b ? b->contiguous() : Tensor();
    const kernels::Conv2d conv = kernels::Conv2d::create(k, wc.data<float>(), b ? bc.data<float>() : nullptr,
                                                         p_.activation);
    conv.run(xc.data<float>(), batch, in_h, in_w, y.mutable_data<float>());
  }
  out.emplace_back(std::move(y));
  return out;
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
  const Tensor wc = w.contiguous();
  const Tensor bc = b ? b->contiguous() : Tensor();
  auto op = std::make_shared<Conv>(p_);
  op->packed_ = std::make_shared<const Packed>(Packed{
      kernels::Conv2d::create(*k, wc.data<float>(), b ? bc.data<float>() : nullptr, p_.activation), w.raw_data(), b ? b->raw_data() : nullptr});
  return op;
}

}  // namespace mdlx::ops
