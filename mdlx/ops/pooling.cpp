/*
 * Runs the pooling operators on rank-3 or rank-4 input by reducing it to N*C planes for a 2-D
 * kernel. geometry resolves the spatial axes into kernel parameters and output sizes, treating a
 * 1-D input as height 1. MaxPool sends float to the kernel library and int8/uint8 to
 * max_pool_plain. AveragePool adds count_include_pad to the same geometry. The global pools set
 * every spatial axis to 1 and reduce each contiguous plane. Each run makes X contiguous before
 * passing raw pointers and skips the kernel when the output is empty.
 */
#include "mdlx/ops/pooling.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "mdlx/kernels/pool2d.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

// A windowed pool's checked geometry as the 2-D kernel sees it.
struct Geometry {
  kernels::Pool2dParams k;
  // Sizes default to 1 so that a missing height axis acts as a unit axis.
  std::size_t planes = 0, in_h = 1, in_w = 1, out_h = 1, out_w = 1;
  Shape out_shape;
};

RunResult<Geometry> geometry(const Tensor& x, std::span<const std::size_t> kernel, const Padding& padding,
                             std::span<const std::size_t> strides, std::span<const std::size_t> dilations,
                             bool ceil_mode) {
  if (x.rank() < 3) return support::err(RunError::invalid("X must have rank 3 or more, got " + x.describe()));
  if (x.rank() > 4)
    return support::err(RunError::unsupported("pooling over more than 2 spatial axes is not supported"));
  // The spatial axes are those after N and C.
  const std::span<const std::int64_t> spatial = std::span(x.shape()).subspan(2);
  const std::vector<SpatialAxis> ax =
      SUPPORT_TRY(resolve_spatial(spatial, kernel, strides, dilations, padding, ceil_mode));
  Geometry g;
  g.planes = static_cast<std::size_t>(x.dim(0) * x.dim(1));
  // Used as the height axis when X has only one spatial axis.
  const SpatialAxis one{1, 1, 1, 1, 0, 0, 1};
  const SpatialAxis& h = ax.size() == 2 ? ax[0] : one;
  // The width is the last spatial axis whether X has one or two.
  const SpatialAxis& w = ax.back();
  g.k.kernel_h = h.kernel;
  g.k.kernel_w = w.kernel;
  g.k.stride_h = h.stride;
  g.k.stride_w = w.stride;
  g.k.dilation_h = h.dilation;
  g.k.dilation_w = w.dilation;
  g.k.pad_top = h.pad_begin;
  g.k.pad_bottom = h.pad_end;
  g.k.pad_left = w.pad_begin;
  g.k.pad_right = w.pad_end;
  g.in_h = h.in;
  g.in_w = w.in;
  g.out_h = h.out;
  g.out_w = w.out;
  g.out_shape = {x.dim(0), x.dim(1)};
  // The output keeps X's rank, so a 1-D input gives [N, C, W_out] with no height axis.
  for (const SpatialAxis& a : ax) g.out_shape.push_back(static_cast<std::int64_t>(a.out));
  return g;
}

// Max pooling of integer planes, where no SIMD kernel exists.
template <class T>
void max_pool_plain(const T* x, const Geometry& g, T* y) {
  const kernels::Pool2dParams& p = g.k;
  // Planes are independent, so each chunk of planes runs without sharing output.
  pool::parallel_for(0, g.planes, 1, [&](std::size_t p0, std::size_t p1) {
    for (std::size_t pl = p0; pl < p1; ++pl) {
      const T* s = x + pl * g.in_h * g.in_w;
      T* d = y + pl * g.out_h * g.out_w;
      for (std::size_t oh = 0; oh < g.out_h; ++oh)
        for (std::size_t ow = 0; ow < g.out_w; ++ow) {
          // Starting from T's lowest value and skipping taps that fall outside the input means
          // padding never wins. If no tap lands inside, the result is T's lowest value.
          T best = std::numeric_limits<T>::lowest();
          for (std::size_t i = 0; i < p.kernel_h; ++i) {
            // Input row = oh * stride + i * dilation - pad_top. With stride 2 and pad 1, oh 0 and
            // i 0 give -1, which is skipped.
            const long ih =
                static_cast<long>(oh * p.stride_h + i * p.dilation_h) - static_cast<long>(p.pad_top);
            if (ih < 0 || ih >= static_cast<long>(g.in_h)) continue;
            for (std::size_t j = 0; j < p.kernel_w; ++j) {
              const long iw =
                  static_cast<long>(ow * p.stride_w + j * p.dilation_w) - static_cast<long>(p.pad_left);
              if (iw < 0 || iw >= static_cast<long>(g.in_w)) continue;
              best = std::max(best, s[static_cast<std::size_t>(ih) * g.in_w + static_cast<std::size_t>(iw)]);
            }
          }
          d[oh * g.out_w + ow] = best;
        }
    }
  });
}

RunResult<Shape> global_shape(const Tensor& x) {
  if (x.dtype() != DataType::Float)
    return support::err(RunError::wrong_type("X must be a float tensor, got " + x.describe()));
  if (x.rank() < 3) return support::err(RunError::invalid("X must have rank 3 or more, got " + x.describe()));
  Shape s = x.shape();
  // Every spatial axis becomes 1, so the output holds one value per plane.
  for (std::size_t i = 2; i < s.size(); ++i) s[i] = 1;
  return s;
}

}  // namespace

RunResult<OpOutputs> MaxPool::run(OpInputs& inputs, const OpContext& ctx) const {
  const Tensor* x0 = SUPPORT_TRY(inputs.tensor(0));
  // Both refusals happen before X's type or geometry is examined.
  if (ctx.output_wanted(1)) return support::err(RunError::unsupported("the Indices output is not supported"));
  if (p_.storage_order != 0) return support::err(RunError::unsupported("storage_order 1 is not supported"));
  const DataType dt = x0->dtype();
  if (dt != DataType::Float && dt != DataType::Int8 && dt != DataType::UInt8)
    return support::err(
        RunError::wrong_type("X must be a float, int8 or uint8 tensor, got " + x0->describe()));
  const Geometry g =
      SUPPORT_TRY(geometry(*x0, p_.kernel_size, p_.padding, p_.strides, p_.dilations, p_.ceil_mode));
  Tensor y = SUPPORT_TRY(Tensor::empty(dt, g.out_shape));
  if (y.numel() > 0) {
    const Tensor x = x0->contiguous();
    if (dt == DataType::Float)
      kernels::max_pool2d(x.data<float>(), g.planes, g.in_h, g.in_w, g.k, g.out_h, g.out_w,
                          y.mutable_data<float>());
    else if (dt == DataType::Int8)
      max_pool_plain(x.data<std::int8_t>(), g, y.mutable_data<std::int8_t>());
    else
      max_pool_plain(x.data<std::uint8_t>(), g, y.mutable_data<std::uint8_t>());
  }
  OpOutputs out;
  out.emplace_back(std::move(y));
  return out;
}

RunResult<OpOutputs> AveragePool::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x0 = SUPPORT_TRY(inputs.tensor(0));
  if (x0->dtype() != DataType::Float)
    return support::err(RunError::wrong_type("X must be a float tensor, got " + x0->describe()));
  // Dilation is refused here even though geometry accepts it, since only undilated average pooling
  // reaches the kernel.
  for (std::size_t d : p_.dilations)
    if (d != 1) return support::err(RunError::unsupported("dilated average pooling is not supported"));
  Geometry g = SUPPORT_TRY(geometry(*x0, p_.kernel_size, p_.padding, p_.strides, p_.dilations, p_.ceil_mode));
  g.k.count_include_pad = p_.count_include_pad;
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, g.out_shape));
  if (y.numel() > 0) {
    const Tensor x = x0->contiguous();
    kernels::average_pool2d(x.data<float>(), g.planes, g.in_h, g.in_w, g.k, g.out_h, g.out_w,
                            y.mutable_data<float>());
  }
  OpOutputs out;
  out.emplace_back(std::move(y));
  return out;
}

RunResult<OpOutputs> GlobalAveragePool::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x0 = SUPPORT_TRY(inputs.tensor(0));
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, SUPPORT_TRY(global_shape(*x0))));
  const Tensor x = x0->contiguous();
  // planes is N*C, because the output's spatial axes are 1. For X [2, 3, 4, 5] that gives 6 planes
  // of 20 values each.
  const std::size_t planes = static_cast<std::size_t>(y.numel());
  // Skips the kernel, and the division by planes, when N or C is 0.
  if (planes > 0)
    kernels::global_average_pool(x.data<float>(), planes, static_cast<std::size_t>(x.numel()) / planes,
                                 y.mutable_data<float>());
  OpOutputs out;
  out.emplace_back(std::move(y));
  return out;
}

RunResult<OpOutputs> GlobalMaxPool::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x0 = SUPPORT_TRY(inputs.tensor(0));
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, SUPPORT_TRY(global_shape(*x0))));
  const Tensor x = x0->contiguous();
  // Same plane split as GlobalAveragePool, reducing each plane to its maximum.
  const std::size_t planes = static_cast<std::size_t>(y.numel());
  if (planes > 0)
    kernels::global_max_pool(x.data<float>(), planes, static_cast<std::size_t>(x.numel()) / planes,
                             y.mutable_data<float>());
  OpOutputs out;
  out.emplace_back(std::move(y));
  return out;
}

}  // namespace mdlx::ops
