/*
 * Normalises each (n, c) plane of X on its own and spreads the planes over the inference pool. The
 * per-plane mean and variance are taken in double, folded with scale[c] and B[c] into one
 * multiplier and one offset, and applied in a single pass into y.
 */
#include "mdlx/ops/instance_normalization.h"

#include <cmath>

#include "mdlx/ops/normalization_util.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

RunResult<OpOutputs> InstanceNormalization::run(OpInputs& inputs, const OpContext&) const {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (x.dtype() != DataType::Float)
    return support::err(RunError::wrong_type("X must be a float tensor, got " + x.describe()));
  if (x.rank() < 3) return support::err(RunError::invalid("X must have rank 3 or more, got " + x.describe()));
  const std::int64_t c = x.dim(1);
  const Tensor scale = SUPPORT_TRY(detail::per_channel(SUPPORT_TRY(inputs.tensor(1)), c, "scale"));
  const Tensor bias = SUPPORT_TRY(detail::per_channel(SUPPORT_TRY(inputs.tensor(2)), c, "B"));
  // The contiguous layout makes each plane one run of `size` floats, starting at p * size.
  x = x.contiguous();
  Tensor y = SUPPORT_TRY(detail::output_like(x));
  const std::size_t uc = static_cast<std::size_t>(c);
  const std::size_t planes = static_cast<std::size_t>(x.dim(0)) * uc;
  // With no planes (N or C zero) there is no division and no work.
  const std::size_t size = planes == 0 ? 0 : static_cast<std::size_t>(x.numel()) / planes;
  const float* px = x.data<float>();
  float* py = y.mutable_data<float>();
  const float* ps = scale.data<float>();
  const float* pb = bias.data<float>();
  const float eps = p_.epsilon;
  pool::parallel_for(0, planes, 1, [&](std::size_t p0, std::size_t p1) {
    for (std::size_t p = p0; p < p1; ++p) {
      const float* s = px + p * size;
      float* d = py + p * size;
      const detail::Moments<double> m = detail::moments<double>(s, size);
      // Plane p belongs to channel p % C. Example: mean 1, variance 4 (eps ignored), scale 1 and B
      // 0.5 give a = 0.5 and b = 0, so x = 3 becomes 1.5.
      const float a = static_cast<float>(ps[p % uc] / std::sqrt(m.variance + eps));
      const float b = static_cast<float>(pb[p % uc] - m.mean * a);
      for (std::size_t i = 0; i < size; ++i) d[i] = s[i] * a + b;
    }
  });
  OpOutputs out;
  out.emplace_back(std::move(y));
  return out;
}

}  // namespace mdlx::ops
