/*
 * Checks the scale and zero point against the input and turns the chosen spread into a QuantLayout
 * loop nest that for_quant_runs walks. A one-element scale gives a single run over every element,
 * all reading scale 0. A per-axis scale is folded into the run when the axis is innermost, and
 * otherwise gives one run per axis index. A blocked scale gives runs of `inner` elements whose
 * scale offset moves on once per block along the axis and once per outer index.
 */
#include "mdlx/ops/quant_layout.h"

#include <string>

namespace mdlx::ops {

namespace {

// A [1, 1] tensor does not count; only rank 0 or [1].
bool one_element(const Tensor& t) { return t.rank() == 0 || (t.rank() == 1 && t.dim(0) == 1); }

// Product of the dims in [b, e); an empty range gives 1, so axis 0 has outer 1 and the last axis
// has inner 1.
std::size_t product(const Shape& s, std::size_t b, std::size_t e) {
  std::size_t n = 1;
  for (std::size_t i = b; i < e; ++i) n *= static_cast<std::size_t>(s[i]);
  return n;
}

}  // namespace

RunResult<QuantLayout> resolve_quant_layout(const Tensor& x, const Tensor& scale, const Tensor* zero_point,
                                            std::int64_t axis, std::int64_t block_size) {
  if (scale.dtype() != DataType::Float)
    return support::err(RunError::wrong_type("the scale must be a float tensor, got " + scale.describe()));
  if (block_size < 0)
    return support::err(RunError::invalid("block_size " + std::to_string(block_size) + " is negative"));
  QuantLayout l;
  const Shape& s = x.shape();
  if (one_element(scale)) {
    if (zero_point != nullptr && !one_element(*zero_point))
      return support::err(RunError::invalid("the zero point " + zero_point->describe() +
                                            " must have one element like the scale " + scale.describe()));
    // The defaults (outer 1, axis_len 1, scale_step 0) make one run of numel elements that all
    // read scale 0.
    l.inner = static_cast<std::size_t>(x.numel());
    return l;
  }
  if (zero_point != nullptr && zero_point->shape() != scale.shape())
    return support::err(RunError::invalid("the zero point " + zero_point->describe() +
                                          " differs in shape from the scale " + scale.describe()));
  const std::int64_t rank = static_cast<std::int64_t>(x.rank());
  if (axis < -rank || axis >= rank)
    return support::err(RunError::invalid("axis " + std::to_string(axis) + " is out of range for rank " +
                                          std::to_string(rank)));
  // For example, axis -1 on rank 3 becomes 2.
  const std::size_t ax = static_cast<std::size_t>(axis < 0 ? axis + rank : axis);
  const std::size_t len = static_cast<std::size_t>(s[ax]);
  // For x [2, 3, 4] on axis 1: outer 2 and inner 4.
  l.outer = product(s, 0, ax);
  l.inner = product(s, ax + 1, s.size());
  if (block_size == 0) {
    if (scale.rank() != 1 || static_cast<std::size_t>(scale.dim(0)) != len)
      return support::err(RunError::invalid("a per-axis scale must hold " + std::to_string(len) +
                                            " values for axis " + std::to_string(ax) + ", got " +
                                            scale.describe()));
    // The axis is innermost. For x [5, 3] on axis 1, each of the 5 runs holds 3 elements with
    // scale offset 0 and step 1, reading scales 0, 1, 2 in turn.
    if (l.inner == 1) {
      // The scales follow the elements of each run.
      l.inner = len;
      l.scale_step = 1;
    } else {
      // Otherwise there is one run of `inner` elements per axis index a; block stays 1 and
      // outer_step stays 0, so scale_offset(o, a) is a.
      l.axis_len = len;
      l.axis_step = 1;
    }
    return l;
  }
  const std::size_t block = static_cast<std::size_t>(block_size);
  // Ceiling division; for len 10 and block 4 this gives 3. A zero-length axis has 0 blocks.
  const std::size_t blocks = len == 0 ? 0 : (len - 1) / block + 1;
  bool fits = scale.rank() == x.rank();
  for (std::size_t i = 0; fits && i < x.rank(); ++i)
    fits = static_cast<std::size_t>(scale.dim(i)) == (i == ax ? blocks : static_cast<std::size_t>(s[i]));
  if (!fits)
    return support::err(RunError::invalid("a blocked scale for " + x.describe() + " with block_size " +
                                          std::to_string(block) + " on axis " + std::to_string(ax) +
                                          " must have " + std::to_string(blocks) + " blocks there, got " +
                                          scale.describe()));
  l.axis_len = len;
  l.block = block;
  // The scale is x-shaped with the axis shortened to `blocks`. For x [2, 10, 3] with block 4:
  // inner 3, blocks 3, outer_step 9, axis_step 3, so o = 1, a = 5 starts at 9 + 1 * 3 = 12 and
  // steps by 1 along the run.
  l.axis_step = l.inner;
  l.outer_step = blocks * l.inner;
  l.scale_step = 1;
  return l;
}

}  // namespace mdlx::ops
