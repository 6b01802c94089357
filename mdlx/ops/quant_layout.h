// How QuantizeLinear and DequantizeLinear spread their scale and zero point
// over the input: one pair for the whole tensor, one per index of an axis,
// or one per block of `block_size` indices along an axis (the scale then
// has the input's rank, the blocked axis shortened to ceil(size / block)).
//
// resolve_quant_layout checks the shapes and returns the loop nest that
// visits the input in row-major order: `outer` x `axis_len` runs of `inner`
// elements, each run reading its scales from `scale_offset(o, a)` on with
// step `scale_step` (0: one scale for the run). for_quant_runs walks those
// runs in pieces over the inference pool. Pure; safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mdlx/errors.h"
#include "mdlx/pool.h"
#include "mdlx/tensor.h"

namespace mdlx::ops {

struct QuantLayout {
  std::size_t outer = 1, axis_len = 1, inner = 0;
  std::size_t block = 1;                      // axis indices per scale
  std::size_t outer_step = 0, axis_step = 0;  // scale offsets per outer / per block index
  std::size_t scale_step = 0;                 // within a run

  std::size_t scale_offset(std::size_t o, std::size_t a) const {
    return o * outer_step + (a / block) * axis_step;
  }
};

// `x` is the quantised or float input; `zero_point` may be null. The
// zero point's type is the caller's to check; its shape must be the
// scale's. A scale of one element (rank 0 or [1]) is per tensor whatever
// the axis; block_size 0 means per axis.
RunResult<QuantLayout> resolve_quant_layout(const Tensor& x, const Tensor& scale, const Tensor* zero_point,
                                            std::int64_t axis, std::int64_t block_size);

// Calls body(first, count, scale_offset) for pieces of every run, in
// parallel when the tensor is big: elements [first, first + count) read the
// scales (and zero points) from scale_offset on, with step l.scale_step.
template <class F>
void for_quant_runs(const QuantLayout& l, F body) {
  constexpr std::size_t kPiece = 16384;
  const std::size_t runs = l.outer * l.axis_len;
  const std::size_t pieces = l.inner == 0 ? 0 : (l.inner - 1) / kPiece + 1;
  const auto item = [&](std::size_t t) {
    const std::size_t run = t / pieces, p = t % pieces;
    const std::size_t o = run / l.axis_len, a = run % l.axis_len;
    const std::size_t first = run * l.inner + p * kPiece;
    body(first, std::min(kPiece, l.inner - p * kPiece), l.scale_offset(o, a) + p * kPiece * l.scale_step);
  };
  const std::size_t items = runs * pieces;
  if (runs * l.inner <= kPiece) {
    for (std::size_t t = 0; t < items; ++t) item(t);
    return;
  }
  pool::parallel_for(0, items, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e; ++t) item(t);
  });
}

}  // namespace mdlx::ops
