// Helpers shared by the normalisation operators (internal to mdlx/ops).
#pragma once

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

// The output buffer for an element-wise pass over x: x itself when nobody
// else holds its buffer (it was taken at its last use), else a new tensor.
inline RunResult<Tensor> output_like(const Tensor& x) {
  if (x.can_write_in_place()) return x;
  return Tensor::empty(x.dtype(), x.shape());
}

}  // namespace mdlx::ops::detail
