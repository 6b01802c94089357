/*
 * Computes Softmax and LogSoftmax through one routine that views the input as [outer, len, inner]
 * around the axis. An inner of 1 goes to the row kernels; otherwise softmax_middle handles each
 * outer block over whole rows of inner, in parallel for large inputs. The output reuses the input
 * buffer when it may be written in place, else it is a new float tensor of the same shape.
 */
#include "mdlx/ops/softmax.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mdlx/kernels/elementwise.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {
namespace {

// Softmax over the middle axis of [outer, len, inner] (inner > 1), written
// to y (which may be x). Every step runs over whole rows of `inner`.
void softmax_middle(const float* x, float* y, std::int64_t outer, std::int64_t len, std::int64_t inner,
                    bool log) {
  auto body = [&](std::size_t b, std::size_t e) {
    // Scratch rows are made per call of body, so each parallel chunk has its own max, sum and exp
    // buffers.
    std::vector<float> mx(static_cast<std::size_t>(inner)), sum(static_cast<std::size_t>(inner)),
        tmp(log ? static_cast<std::size_t>(inner) : 0);
    for (std::size_t o = b; o < e; ++o) {
      const float* xo = x + static_cast<std::int64_t>(o) * len * inner;
      float* yo = y + static_cast<std::int64_t>(o) * len * inner;
      // Subtracting the column max before exp keeps every exponent at or below 0, so exp cannot
      // overflow.
      std::fill(mx.begin(), mx.end(), -INFINITY);
      for (std::int64_t r = 0; r < len; ++r)
        for (std::int64_t i = 0; i < inner; ++i) mx[i] = std::max(mx[i], xo[r * inner + i]);
      std::fill(sum.begin(), sum.end(), 0.0f);
      for (std::int64_t r = 0; r < len; ++r) {
        float* row = yo + r * inner;
        const float* in = xo + r * inner;
        for (std::int64_t i = 0; i < inner; ++i) row[i] = in[i] - mx[i];
        if (log) {
          // Keep x - max in y; sum its exponentials through the scratch row.
          kernels::exp_array(row, tmp.data(), static_cast<std::size_t>(inner));
          for (std::int64_t i = 0; i < inner; ++i) sum[i] += tmp[i];
        } else {
          kernels::exp_array(row, row, static_cast<std::size_t>(inner));
          for (std::int64_t i = 0; i < inner; ++i) sum[i] += row[i];
        }
      }
      // For log the result is (x - max) - log(sum); otherwise each exponential is scaled by 1/sum,
      // with one division per column.
      if (log) {
        for (float& s : sum) s = std::log(s);
        for (std::int64_t r = 0; r < len; ++r)
          for (std::int64_t i = 0; i < inner; ++i) yo[r * inner + i] -= sum[i];
      } else {
        for (float& s : sum) s = 1.0f / s;
        for (std::int64_t r = 0; r < len; ++r)
          for (std::int64_t i = 0; i < inner; ++i) yo[r * inner + i] *= sum[i];
      }
    }
  };
  // Only inputs of at least 65536 elements with more than one outer block go to the pool, with one
  // outer index as the smallest piece.
  if (outer > 1 && outer * len * inner >= (1 << 16)) {
    pool::parallel_for(0, static_cast<std::size_t>(outer), 1, body);
  } else {
    body(0, static_cast<std::size_t>(outer));
  }
}

RunResult<OpOutputs> run_softmax(const SoftmaxParams& p, bool log, OpInputs& inputs) {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (x.dtype() != DataType::Float)
    return support::err(RunError::wrong_type("expected a float tensor, got " + x.describe()));
  const std::size_t r = x.rank();
  // A scalar has one element on its only (virtual) axis.
  const std::size_t axis = r == 0 ? 0 : SUPPORT_TRY(resolve_axis(p.axis, r));
  std::int64_t outer = 1, len = 1, inner = 1;
  for (std::size_t a = 0; a < r; ++a) {
    if (a < axis) {
      outer *= x.dim(a);
    } else if (a == axis || p.coerce_2d) {
      len *= x.dim(a);
    } else {
      inner *= x.dim(a);
    }
  }
  Tensor out;
  if (x.can_write_in_place()) {
    out = x;
  } else {
    out = SUPPORT_TRY(Tensor::empty(DataType::Float, x.shape()));
  }
  // An empty input returns before packing or any kernel runs.
  if (x.numel() == 0) return single_output(std::move(out));
  // The kernels index src as contiguous rows, hence packed.
  const Tensor in = SUPPORT_TRY(packed(x));
  const float* src = in.data<float>();
  float* dst = out.mutable_data<float>();
  if (inner == 1) {
    const auto rows = static_cast<std::size_t>(outer), cols = static_cast<std::size_t>(len);
    if (log) {
      kernels::log_softmax_rows(src, dst, rows, cols);
    } else {
      kernels::softmax_rows(src, dst, rows, cols);
    }
  } else {
    softmax_middle(src, dst, outer, len, inner, log);
  }
  if (p.flush_nan) {
    const std::int64_t n = out.numel();
    for (std::int64_t i = 0; i < n; ++i)
      if (std::isnan(dst[i])) dst[i] = 0.0f;
  }
  return single_output(std::move(out));
}

}  // namespace

RunResult<OpOutputs> Softmax::run(OpInputs& inputs, const OpContext&) const {
  return run_softmax(p_, false, inputs);
}

RunResult<OpOutputs> LogSoftmax::run(OpInputs& inputs, const OpContext&) const {
  return run_softmax(p_, true, inputs);
}

}  // namespace mdlx::ops
