/*
 * BatchNormalization folds the four per-channel inputs into one multiplier and one offset per
 * channel. It then applies y = x * mul + add over each contiguous plane of one sample and channel,
 * splitting the planes across the thread pool.
 */
#include "mdlx/ops/batch_normalization.h"

#include <cmath>
#include <vector>

#include "mdlx/ops/normalization_util.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

RunResult<OpOutputs> BatchNormalization::run(OpInputs& inputs, const OpContext&) const {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (x.dtype() != DataType::Float)
    return support::err(RunError::wrong_type("X must be a float tensor, got " + x.describe()));
  if (x.rank() < 2) return support::err(RunError::invalid("X must have rank 2 or more, got " + x.describe()));
  const std::int64_t c = x.dim(1);
  const Tensor scale = SUPPORT_TRY(detail::per_channel(SUPPORT_TRY(inputs.tensor(1)), c, "scale"));
  const Tensor bias = SUPPORT_TRY(detail::per_channel(SUPPORT_TRY(inputs.tensor(2)), c, "B"));
  const Tensor mean = SUPPORT_TRY(detail::per_channel(SUPPORT_TRY(inputs.tensor(3)), c, "mean"));
  const Tensor var = SUPPORT_TRY(detail::per_channel(SUPPORT_TRY(inputs.tensor(4)), c, "var"));
  const std::size_t uc = static_cast<std::size_t>(c);
  std::vector<float> mul(uc), add(uc);
  for (std::size_t i = 0; i < uc; ++i) {
    // mul = scale / sqrt(var + epsilon) and add = B - mean * mul, so x * mul + add equals (x -
    // mean) * mul + B.
    mul[i] = scale.data<float>()[i] / std::sqrt(var.data<float>()[i] + p_.epsilon);
    add[i] = bias.data<float>()[i] - mean.data<float>()[i] * mul[i];
  }
  x = x.contiguous();
  Tensor y = SUPPORT_TRY(detail::output_like(x));
  // A plane is one (sample, channel) pair in row-major order, and plane p belongs to channel p %
  // C. For shape [2, 3, 4, 4], planes is 6 and size is 16.
  const std::size_t planes = static_cast<std::size_t>(x.rank() > 0 ? x.dim(0) : 0) * uc;
  const std::size_t size = planes == 0 ? 0 : static_cast<std::size_t>(x.numel()) / planes;
  const float* px = x.data<float>();
  float* py = y.mutable_data<float>();
  // The grain aims at about 16384 elements per task. Planes of 4096 elements give a grain of 4,
  // and planes larger than 16384 give 1.
  const std::size_t grain = std::max<std::size_t>(1, 16384 / std::max<std::size_t>(size, 1));
  pool::parallel_for(0, planes, grain, [&](std::size_t p0, std::size_t p1) {
    for (std::size_t p = p0; p < p1; ++p) {
      const float a = mul[p % uc], b = add[p % uc];
      const float* s = px + p * size;
      float* d = py + p * size;
      for (std::size_t i = 0; i < size; ++i) d[i] = s[i] * a + b;
    }
  });
  OpOutputs out;
  out.emplace_back(std::move(y));
  return out;
}

}  // namespace mdlx::ops
