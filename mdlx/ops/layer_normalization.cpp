/*
 * Normalises each row of a float tensor to zero mean and unit variance, then applies a per-element
 * Scale and an optional bias, where a row is X's trailing axes from axis on. to_inner checks Scale
 * and B and packs each into a buffer of the row's shape. run then splits the rows over the pool
 * and records each row's mean and inverse standard deviation when either statistic output is
 * wanted.
 */
#include "mdlx/ops/layer_normalization.h"

#include <cmath>
#include <string>

#include "mdlx/ops/normalization_util.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

// t broadcast (one way) to `inner`, packed; an error when it does not fit.
RunResult<Tensor> to_inner(const Tensor* t, const Shape& inner, const char* what) {
  if (t->dtype() != DataType::Float)
    return support::err(
        RunError::wrong_type(std::string(what) + " must be a float tensor, got " + t->describe()));
  // Shapes are aligned from the last axis, as one-way broadcasting needs. With inner [3, 4], a t
  // of [4] or [1, 4] fits, and [2, 1, 4] fails on rank.
  bool fits = t->rank() <= inner.size();
  for (std::size_t i = 0; fits && i < t->rank(); ++i) {
    const std::int64_t d = t->dim(t->rank() - 1 - i);
    fits = d == 1 || d == inner[inner.size() - 1 - i];
  }
  if (!fits)
    return support::err(RunError::invalid(std::string(what) + " " + t->describe() +
                                          " does not broadcast to the normalised shape " +
                                          shape_text(inner)));
  const Tensor b = SUPPORT_TRY(t->broadcast_to(inner));
  return b.contiguous();
}

}  // namespace

RunResult<OpOutputs> LayerNormalization::run(OpInputs& inputs, const OpContext& ctx) const {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (x.dtype() != DataType::Float)
    return support::err(RunError::wrong_type("X must be a float tensor, got " + x.describe()));
  const auto r = static_cast<std::int64_t>(x.rank());
  // A negative axis counts from the end: axis -1 with rank 3 gives 2, so only the last axis is
  // normalised.
  const std::int64_t axis = p_.axis < 0 ? p_.axis + r : p_.axis;
  if (axis < 0 || axis >= r)
    return support::err(RunError::invalid("axis " + std::to_string(p_.axis) + " is out of range for rank " +
                                          std::to_string(r)));
  const Shape inner(x.shape().begin() + axis, x.shape().end());
  const Tensor scale = SUPPORT_TRY(to_inner(SUPPORT_TRY(inputs.tensor(1)), inner, "Scale"));
  const Tensor* b0 = SUPPORT_TRY(inputs.optional_tensor(2));
  const Tensor bias = b0 ? SUPPORT_TRY(to_inner(b0, inner, "B")) : Tensor();
  x = x.contiguous();
  Tensor y = SUPPORT_TRY(detail::output_like(x));
  std::size_t size = 1;
  for (std::int64_t d : inner) size *= static_cast<std::size_t>(d);
  // The size check keeps numel() from being divided by zero. A row shape with a zero dimension
  // gives zero rows and no work.
  const std::size_t rows = size == 0 ? 0 : static_cast<std::size_t>(x.numel()) / size;
  Shape stat_shape = x.shape();
  // For X [2, 3, 4] with axis 1 this gives [2, 1, 1], one statistic per row.
  for (std::size_t i = static_cast<std::size_t>(axis); i < stat_shape.size(); ++i) stat_shape[i] = 1;
  const bool want_stats = ctx.output_wanted(1) || ctx.output_wanted(2);
  Tensor mean_t = want_stats ? SUPPORT_TRY(Tensor::empty(DataType::Float, stat_shape)) : Tensor();
  Tensor inv_t = want_stats ? SUPPORT_TRY(Tensor::empty(DataType::Float, stat_shape)) : Tensor();
  float* pm = want_stats ? mean_t.mutable_data<float>() : nullptr;
  float* pi = want_stats ? inv_t.mutable_data<float>() : nullptr;
  const float* px = x.data<float>();
  float* py = y.mutable_data<float>();
  const float* ps = scale.data<float>();
  const float* pb = b0 ? bias.data<float>() : nullptr;
  const float eps = p_.epsilon;
  // Each task gets about 8192 elements: a row size of 1000 gives 8 rows, and any row size above
  // 8192 gives 1 row.
  const std::size_t grain = std::max<std::size_t>(1, 8192 / std::max<std::size_t>(size, 1));
  pool::parallel_for(0, rows, grain, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t row = r0; row < r1; ++row) {
      const float* s = px + row * size;
      float* d = py + row * size;
      const auto [mean, variance] = detail::moments<float>(s, size);
      // epsilon keeps the inverse finite for a constant row, whose variance is 0.
      const float inv = 1.0f / std::sqrt(variance + eps);
      // pm and pi are set together, so checking pm alone covers both.
      if (pm) {
        pm[row] = mean;
        pi[row] = inv;
      }
      if (pb)
        for (std::size_t i = 0; i < size; ++i) d[i] = (s[i] - mean) * inv * ps[i] + pb[i];
      else
        for (std::size_t i = 0; i < size; ++i) d[i] = (s[i] - mean) * inv * ps[i];
    }
  });
  OpOutputs out;
  out.emplace_back(std::move(y));
  // Unwanted statistics stay default tensors, so Mean and InvStdDev keep their output positions.
  out.emplace_back(std::move(mean_t));
  out.emplace_back(std::move(inv_t));
  return out;
}

}  // namespace mdlx::ops
