/*
 * Computes Split: cuts input 0 along one axis into as many views as the node has outputs. Piece
 * sizes come from the split input, which overrides the split param, else from num_outputs in
 * ceiling-sized chunks, else as equal parts; each output is a slice that starts where the previous
 * one ended.
 */
#include "mdlx/ops/split.h"

#include <algorithm>
#include <string>

#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> Split::run(OpInputs& inputs, const OpContext& ctx) const {
  const Tensor* sizes_t = SUPPORT_TRY(inputs.optional_tensor(1));
  std::optional<std::vector<std::int64_t>> sizes = p_.split;
  if (sizes_t) sizes = SUPPORT_TRY(read_int_list(*sizes_t, "split"));
  const Tensor x = *SUPPORT_TRY(inputs.tensor(0));
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p_.axis, x.rank()));
  const std::int64_t d = x.dim(axis);
  const std::size_t n_out = ctx.num_outputs();
  if (n_out == 0) return support::err(RunError::invalid_graph("Split has no outputs"));
  std::vector<std::int64_t> parts;
  if (sizes) {
    if (sizes->size() != n_out)
      return support::err(RunError::invalid(std::to_string(sizes->size()) + " split sizes for " +
                                            std::to_string(n_out) + " outputs"));
    std::int64_t sum = 0;
    for (std::int64_t s : *sizes) {
      if (s < 0)
        return support::err(RunError::invalid("split sizes " + shape_text(*sizes) + " has a negative size"));
      sum += s;  // each size is an int32, so no overflow
    }
    // The sizes must cover the axis exactly; zero-sized pieces are allowed.
    if (sum != d)
      return support::err(
          RunError::invalid("split sizes " + shape_text(*sizes) + " do not add up to " + std::to_string(d)));
    parts = *sizes;
  } else if (p_.num_outputs) {
    const std::int64_t n = *p_.num_outputs;
    if (n < 1 || static_cast<std::size_t>(n) != n_out)
      return support::err(RunError::invalid("num_outputs " + std::to_string(n) + " for a node with " +
                                            std::to_string(n_out) + " outputs"));
    // Every piece but the last has ceil(d / n) elements: d 7 and n 3 give 3, 3, 1, and d 4 and n 3
    // give 2, 2, 0.
    const std::int64_t chunk = (d + n - 1) / n;
    // This rejects cases where the full chunks alone exceed d, such as d 5 and n 4, where chunks
    // of 2 would need 6.
    if (chunk * (n - 1) > d)
      return support::err(RunError::invalid("cannot split size " + std::to_string(d) + " into " +
                                            std::to_string(n) + " pieces"));
    for (std::int64_t i = 0; i < n; ++i) parts.push_back(std::min(chunk, d - i * chunk));
  } else {
    const auto n = static_cast<std::int64_t>(n_out);
    // Without sizes or num_outputs, the axis must divide evenly: d 6 into 3 outputs gives 2, 2, 2.
    if (d % n != 0)
      return support::err(RunError::invalid("size " + std::to_string(d) + " does not split into " +
                                            std::to_string(n) + " equal pieces"));
    parts.assign(n_out, d / n);
  }
  OpOutputs out;
  out.reserve(n_out);
  std::int64_t at = 0;
  for (std::int64_t s : parts) {
    out.push_back(SUPPORT_TRY(x.slice(axis, at, at + s)));
    at += s;
  }
  return out;
}

}  // namespace mdlx::ops
