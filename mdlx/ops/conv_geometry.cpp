/*
 * Fetches and validates the operands of the convolution operators in stages. X and optional B are
 * fetched, and X is checked for type and rank. W and B are checked without X, then X against W for
 * rank and spatial axes. Each helper returns the first problem it finds, so callers chain them
 * with SUPPORT_TRY and stop at the first failure.
 */
#include "mdlx/ops/conv_geometry.h"

#include <algorithm>
#include <string>

namespace mdlx::ops {

RunResult<ConvOperands> conv_operands(OpInputs& inputs) {
  ConvOperands in;
  in.x = SUPPORT_TRY(inputs.tensor(0));
  in.w = SUPPORT_TRY(inputs.tensor(1));
  in.b = SUPPORT_TRY(inputs.optional_tensor(2));
  if (in.x->dtype() != DataType::Float)
    return support::err(RunError::wrong_type("X must be a float tensor, got " + in.x->describe()));
  // Rank 3 is the least that leaves one spatial axis after batch and channel.
  if (in.x->rank() < 3)
    return support::err(RunError::invalid("X must have rank 3 or more, got " + in.x->describe()));
  return in;
}

RunResult<ConvWeights> check_conv_weights(const Tensor& w, std::size_t groups,
                                          std::span<const std::size_t> kernel_shape, std::string_view op,
                                          std::string_view dim0) {
  if (w.dtype() != DataType::Float)
    return support::err(RunError::wrong_type("W must be a float tensor, got " + w.describe()));
  if (w.rank() < 3) return support::err(RunError::invalid("W must have rank 3 or more, got " + w.describe()));
  // This comes before the groups check, so a W with three spatial axes is reported as unsupported
  // even when groups is 0.
  if (w.rank() > 4)
    return support::err(
        RunError::unsupported(std::string(op) + " over more than 2 spatial axes is not supported"));
  if (groups == 0) return support::err(RunError::invalid("groups must be at least 1"));
  ConvWeights info;
  info.dim0 = static_cast<std::size_t>(w.dim(0));
  info.dim1 = static_cast<std::size_t>(w.dim(1));
  for (std::size_t i = 2; i < w.rank(); ++i) info.kernel.push_back(static_cast<std::size_t>(w.dim(i)));
  // A W with zero channels on either axis would give nothing to pack or multiply.
  if (info.dim0 == 0 || info.dim1 == 0)
    return support::err(RunError::invalid("W has no channels: " + w.describe()));
  // Only dim0 is divided here. W [6, 2, 3, 3] with groups 3 gives 2 dim0 channels per group.
  // Whether dim1 × groups equals X's channels waits until X is known.
  if (info.dim0 % groups != 0)
    return support::err(RunError::invalid("groups " + std::to_string(groups) + " do not divide the " +
                                          std::to_string(info.dim0) + " " + std::string(dim0) + " channels"));
  // An empty kernel_shape means the extents are taken from W as they are.
  if (!kernel_shape.empty() && !std::ranges::equal(kernel_shape, info.kernel))
    return support::err(RunError::invalid("kernel_shape does not match W " + w.describe()));
  return info;
}

RunResult<void> check_conv_bias(const Tensor* b, std::size_t channels) {
  // No bias is valid.
  if (b == nullptr) return support::ok;
  if (b->dtype() != DataType::Float)
    return support::err(RunError::wrong_type("B must be a float tensor, got " + b->describe()));
  if (b->rank() != 1 || static_cast<std::size_t>(b->dim(0)) != channels)
    return support::err(
        RunError::invalid("B must hold " + std::to_string(channels) + " values, got " + b->describe()));
  return support::ok;
}

RunResult<std::span<const std::int64_t>> conv_spatial(const Tensor& x, const Tensor& w) {
  if (x.rank() != w.rank())
    return support::err(
        RunError::invalid("X " + x.describe() + " and W " + w.describe() + " differ in rank"));
  // The extents after batch and channel: X [1, 3, 32, 32] gives [32, 32].
  return std::span(x.shape()).subspan(2);
}

RunResult<void> check_spatial_axes(std::size_t in, std::size_t kernel) {
  // This is reached after conv_spatial has matched the ranks.
  if (in != kernel)
    return support::err(RunError::invalid("input has " + std::to_string(in) + " spatial axes, W has " +
                                          std::to_string(kernel)));
  return support::ok;
}

}  // namespace mdlx::ops
