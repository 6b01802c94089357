// Helpers shared by the normalisation operators (internal to mdlx/ops):
// the checked per-channel operands, the moments of a run of values and
// the output buffer. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "mdlx/operator.h"

namespace mdlx::ops::detail {

// A float tensor of exactly `count` values (any shape with that many
// elements, e.g. [C] or [1, C]), packed; else an error naming `what`.
inline RunResult<Tensor> per_channel(const Tensor* t, std::int64_t count, const char* what) {
  if (t->dtype() != DataType::Float || t->numel() != count)
    return support::err(RunError::invalid(std::string(what) + " must hold " + std::to_string(count) +
                                          " floats, got " + t->describe()));
  return t->contiguous();
}

// The mean and the variance (divided by n) of n values, summed in Acc:
// InstanceNormalization sums in double, LayerNormalization in float.
template <class Acc>
struct Moments {
  Acc mean = 0;
  Acc variance = 0;
};

template <class Acc>
inline Moments<Acc> moments(const float* x, std::size_t n) {
  Acc sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += x[i];
  const Acc mean = n ? sum / static_cast<Acc>(n) : Acc(0);
  Acc sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Acc v = x[i] - mean;
    sq += v * v;
  }
  return {mean, n ? sq / static_cast<Acc>(n) : Acc(0)};
}

// The output buffer for an element-wise pass over x: x itself when nobody
// else holds its buffer (it was taken at its last use), else a new tensor.
inline RunResult<Tensor> output_like(const Tensor& x) {
  if (x.can_write_in_place()) return x;
  return Tensor::empty(x.dtype(), x.shape());
}

}  // namespace mdlx::ops::detail
