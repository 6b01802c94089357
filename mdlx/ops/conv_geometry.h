// What Conv and ConvTranspose share on the way to their kernels: the
// operands and the checks of X and W that do not depend on the direction,
// the copy of the resolved spatial axes into the kernel parameters, the
// output shape, and the run on weights packed by prepack() or packed now.
//
// Internal to mdlx/ops. The helpers only read the tensors they are given
// and write the output they make; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "mdlx/kernels/activation.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

// X, W and the optional B; X is a float tensor of rank 3 or more.
struct ConvOperands {
  const Tensor* x = nullptr;
  const Tensor* w = nullptr;
  const Tensor* b = nullptr;
};
RunResult<ConvOperands> conv_operands(OpInputs& inputs);

// W [dim0, dim1, kernel...] as far as it can be checked without X.
struct ConvWeights {
  std::size_t dim0 = 0, dim1 = 0;
  std::vector<std::size_t> kernel;  // one extent per spatial axis
};

// W is a float tensor of rank 3 or 4 (a wider one is refused as "<op> over
// more than 2 spatial axes"), groups is at least 1, dim0 and dim1 are not
// empty, groups divides dim0 ("... do not divide the N <dim0> channels")
// and kernel_shape is empty or W's kernel.
RunResult<ConvWeights> check_conv_weights(const Tensor& w, std::size_t groups,
                                          std::span<const std::size_t> kernel_shape, std::string_view op,
                                          std::string_view dim0);

// B is absent, or a float tensor of `channels` values.
RunResult<void> check_conv_bias(const Tensor* b, std::size_t channels);

// X's spatial extents, once X and W are found to have one rank.
RunResult<std::span<const std::int64_t>> conv_spatial(const Tensor& x, const Tensor& w);

// That the input has as many spatial axes as the kernel.
RunResult<void> check_spatial_axes(std::size_t in, std::size_t kernel);

// Kernel parameters (kernels::Conv2dParams or ConvTranspose2dParams) from
// the resolved axes, one or two: of two the first is the height, one runs
// as the width under a height of 1. Axes with an out_pad (ConvTranspose's)
// set the output padding too.
template <class KernelParams, class Axis>
void set_conv_axes(KernelParams& k, std::span<const Axis> axes) {
  const Axis one{};
  const Axis& h = axes.size() == 2 ? axes[0] : one;
  const Axis& x = axes.back();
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
  if constexpr (requires { h.out_pad; }) {
    k.output_padding_h = h.out_pad;
    k.output_padding_w = x.out_pad;
  }
}

// The kernel packed from W and B (either contiguous or not).
template <class Kernel, class KernelParams>
Kernel pack_conv(const KernelParams& k, const Tensor& w, const Tensor* b,
                 const kernels::Activation& activation) {
  const Tensor wc = w.contiguous();
  const Tensor bc = b ? b->contiguous() : Tensor();
  return Kernel::create(k, wc.data<float>(), b ? bc.data<float>() : nullptr, activation);
}

// Y for X under the geometry k: the kernel `packed` holds (with its
// `conv`, and the `weights` and `bias` it was packed from) when it was
// packed from these W and B for the same geometry, else one packed now.
// `packed` may be null.
template <class Packed, class KernelParams>
RunResult<OpOutputs> run_conv(const Packed* packed, const KernelParams& k,
                              const kernels::Activation& activation, const ConvOperands& in) {
  const Tensor& x = *in.x;
  const std::span<const std::int64_t> spatial = std::span(x.shape()).subspan(2);
  const std::size_t batch = static_cast<std::size_t>(x.dim(0));
  const std::size_t in_h = spatial.size() == 2 ? static_cast<std::size_t>(spatial[0]) : 1;
  const std::size_t in_w = static_cast<std::size_t>(spatial.back());
  Shape out_shape{x.dim(0), static_cast<std::int64_t>(k.out_channels)};
  if (spatial.size() == 2) out_shape.push_back(static_cast<std::int64_t>(k.out_h(in_h)));
  out_shape.push_back(static_cast<std::int64_t>(k.out_w(in_w)));
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, out_shape));
  if (batch > 0) {
    const Tensor xc = x.contiguous();
    if (packed && packed->weights == in.w->raw_data() &&
        packed->bias == (in.b ? in.b->raw_data() : nullptr) && packed->conv.params() == k) {
      packed->conv.run(xc.data<float>(), batch, in_h, in_w, y.mutable_data<float>());
    } else {
      using Kernel = std::remove_cvref_t<decltype(packed->conv)>;
      const Kernel conv = pack_conv<Kernel>(k, *in.w, in.b, activation);
      conv.run(xc.data<float>(), batch, in_h, in_w, y.mutable_data<float>());
    }
  }
  OpOutputs out;
  out.emplace_back(std::move(y));
  return out;
}

}  // namespace mdlx::ops
