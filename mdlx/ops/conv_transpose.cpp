#include "mdlx/ops/conv_transpose.h"

#include <string>

namespace mdlx::ops {

namespace {

bool same_geometry(const kernels::ConvTranspose2dParams& a, const kernels::ConvTranspose2dParams& b) {
  return a.in_channels == b.in_channels && a.out_channels == b.out_channels && a.kernel_h == b.kernel_h &&
         a.kernel_w == b.kernel_w && a.stride_h == b.stride_h && a.stride_w == b.stride_w &&
         a.dilation_h == b.dilation_h && a.dilation_w == b.dilation_w && a.pad_top == b.pad_top &&
         a.pad_left == b.pad_left && a.pad_bottom == b.pad_bottom && a.pad_right == b.pad_right &&
         a.output_padding_h == b.output_padding_h && a.output_padding_w == b.output_padding_w &&
         a.groups == b.groups;
}

struct WeightInfo {
  std::size_t in_channels = 0, out_per_group = 0;
  std::vector<std::size_t> kernel;
};

RunResult<WeightInfo> check_weights(const ConvTransposeParams& p, const Tensor& w, const Tensor* b) {
  if (w.dtype() != DataType::Float)
    return support::err(RunError::wrong_type("W must be a float tensor, got " + w.describe()));
  if (w.rank() < 3) return support::err(RunError::invalid("W must have rank 3 or more, got " + w.describe()));
  if (w.rank() > 4)
    return support::err(RunError::unsupported("transposed convolution over more than 2 spatial axes is not supported"));
  if (p.groups == 0) return support::err(RunError::invalid("groups must be at least 1"));
  WeightInfo info;
  info.in_channels = static_cast<std::size_t>(w.dim(0));
  info.out_per_group = static_cast<std::size_t>(w.dim(1));
  for (std::size_t i = 2; i < w.rank(); ++i) info.kernel.push_back(static_cast<std::size_t>(w.dim(i)));
  if (info.in_channels == 0 || info.out_per_group == 0)
    return support::err(RunError::invalid("W has no channels: " + w.describe()));
  if (info.in_channels % p.groups != 0)
    return support::err(RunError::invalid("groups " + std::to_string(p.groups) + " do not divide the " +
                                          std::to_string(info.in_channels) + " input channels"));
  if (!p.kernel_shape.empty() && p.kernel_shape != info.kernel)
    return support::err(RunError::invalid("kernel_shape does not match W " + w.describe()));
  const std::size_t m = info.out_per_group * p.groups;
  if (b != nullptr) {
    if (b->dtype() != DataType::Float)
      return support::err(RunError::wrong_type("B must be a float tensor, got " + b->describe()));
    if (b->rank() != 1 || static_cast<std::size_t>(b->dim(0)) != m)
      return support::err(RunError::invalid("B must hold " + std::to_string(m) + " values, got " + b->describe()));
  }
  return info;
}

struct Axis {
  std::size_t kernel = 1, stride = 1, dilation = 1, pad_begin = 0, pad_end = 0, out_pad = 0, out = 0;
};

RunResult<kernels::ConvTranspose2dParams> geometry(const ConvTransposeParams& p, const WeightInfo& w,
                                                   std::size_t in_channels, std::span<const std::int64_t> in) {
  const std::size_t n = in.size();
  if (in_channels != w.in_channels)
    return support::err(RunError::invalid("input has " + std::to_string(in_channels) + " channels, W expects " +
                                          std::to_string(w.in_channels)));
  if (n != w.kernel.size())
    return support::err(RunError::invalid("input has " + std::to_string(n) + " spatial axes, W has " +
                                          std::to_string(w.kernel.size())));
  SUPPORT_TRY(check_axis_list("kernel_shape", w.kernel, n, false));
  SUPPORT_TRY(check_axis_list("strides", p.strides, n, false));
  SUPPORT_TRY(check_axis_list("dilations", p.dilations, n, false));
  SUPPORT_TRY(check_axis_list("output_padding", p.output_padding, n, true));
  std::span<const std::size_t> out_shape = p.output_shape;
  if (out_shape.size() == n + 2) out_shape = out_shape.subspan(2);  // given with N and C
  SUPPORT_TRY(check_axis_list("output_shape", out_shape, n, true));
  if (p.padding.auto_pad == AutoPad::NotSet && !p.padding.pads.empty()) {
    if (p.padding.pads.size() != 2 * n)
      return support::err(RunError::invalid("pads has " + std::to_string(p.padding.pads.size()) +
                                            " entries for " + std::to_string(n) + " spatial axes"));
    SUPPORT_TRY(check_axis_list("pads", p.padding.pads, 2 * n, true));
  }
  std::vector<Axis> ax(n);
  for (std::size_t i = 0; i < n; ++i) {
    Axis& a = ax[i];
    if (in[i] <= 0 || static_cast<std::uint64_t>(in[i]) > kMaxSpatial)
      return support::err(RunError::invalid("spatial axis " + std::to_string(i) + " of the input is empty or too large"));
    const std::size_t len = static_cast<std::size_t>(in[i]);
    a.kernel = w.kernel[i];
    a.stride = p.strides.empty() ? 1 : p.strides[i];
    a.dilation = p.dilations.empty() ? 1 : p.dilations[i];
    a.out_pad = p.output_padding.empty() ? 0 : p.output_padding[i];
    const std::size_t full = (len - 1) * a.stride + a.dilation * (a.kernel - 1) + 1 + a.out_pad;
    const bool same = p.padding.auto_pad == AutoPad::SameUpper || p.padding.auto_pad == AutoPad::SameLower;
    if (!out_shape.empty() || same) {
      const std::size_t target = !out_shape.empty() ? out_shape[i] : len * a.stride;
      if (target == 0) return support::err(RunError::invalid("output_shape has an empty axis"));
      std::size_t total = 0;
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
    const std::size_t all = (len - 1) * a.stride + a.dilation * (a.kernel - 1) + 1 + a.out_pad;
    if (all <= a.pad_begin + a.pad_end)
      return support::err(RunError::invalid("pads remove the whole output on spatial axis " + std::to_string(i)));
  }
  kernels::ConvTranspose2dParams k;
  k.in_channels = in_channels;
  k.out_channels = w.out_per_group * p.groups;
  k.groups = p.groups;
  const Axis one{};
  const Axis& h = n == 2 ? ax[0] : one;
  const Axis& x = ax.back();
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
  k.output_padding_h = h.out_pad;
  k.output_padding_w = x.out_pad;
  return k;
}

}  // namespace

RunResult<OpOutputs> ConvTranspose::run(OpInputs& inputs, const OpContext&) const {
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
  const kernels::ConvTranspose2dParams k =
      SUPPORT_TRY(geometry(p_, wi, static_cast<std::size_t>(x->dim(1)), spatial));
  const std::size_t batch = static_cast<std::size_t>(x->dim(0));
  const std::size_t in_h = spatial.size() == 2 ? static_cast<std::size_t>(spatial[0]) : 1;
  const std::size_t in_w = static_cast<std::size_t>(spatial.back());
  Shape out_shape{x->dim(0), static_cast<std::int64_t>(k.out_channels)};
  if (spatial.size() == 2) out_shape.push_back(static_cast<std::int64_t>(k.out_h(in_h)));
  out_shape.push_back(static_cast<std::int64_t>(k.out_w(in_w)));
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, out_shape));
  OpOutputs out;
  if (batch > 0) {
    const Tensor xc = x->contiguous();
    if (packed_ && packed_->weights == w->raw_data() && packed_->bias == (b ? b->raw_data() : nullptr) &&
        same_geometry(packed_->conv.params(), k)) {
      packed_->conv.run(xc.data<float>(), batch, in_h, in_w, y.mutable_data<float>());
    } else {
      const Tensor wc = w->contiguous();
      const Tensor bc = b ? b->contiguous() : Tensor();
      const kernels::ConvTranspose2d conv = kernels::ConvTranspose2d::create(
          k, wc.data<float>(), b ? bc.data<float>() : nullptr, p_.activation);
      conv.run(xc.data<float>(), batch, in_h, in_w, y.mutable_data<float>());
    }
  }
  out.emplace_back(std::move(y));
  return out;
}

std::shared_ptr<const Operator> ConvTranspose::prepack(std::span<const Tensor* const> constants) const {
  if (constants.size() < 2 || constants[1] == nullptr) return nullptr;
  const Tensor& w = *constants[1];
  const Tensor* b = constants.size() > 2 ? constants[2] : nullptr;
  auto wi = check_weights(p_, w, b);
  if (!wi) return nullptr;
  // Without output_shape the geometry does not depend on the input size.
  const Shape in(wi->kernel.size(), 64);
  auto k = geometry(p_, *wi, wi->in_channels, in);
  if (!k) return nullptr;
  const Tensor wc = w.contiguous();
  const Tensor bc = b ? b->contiguous() : Tensor();
  auto op = std::make_shared<ConvTranspose>(p_);
  op->packed_ = std::make_shared<const Packed>(Packed{
      kernels::ConvTranspose2d::create(*k, wc.data<float>(), b ? bc.data<float>() : nullptr, p_.activation),
      w.raw_data(), b ? b->raw_data() : nullptr});
  return op;
}

}  // namespace mdlx::ops
