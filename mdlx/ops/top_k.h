// TopK: the k largest (or smallest) elements along `axis` and their int32
// indices, as two outputs shaped like the input with that axis of size k.
// k comes from input 1 (an int32 one-value tensor; older models give it as
// the parameter `k`) and must lie in [0, axis size]. Of equal values the
// lower index comes first; NaN ranks above every number. With `sorted`
// the k elements are in order (best first); without it their order is
// unspecified (the selection's own order, which is cheaper). Float, int32,
// int8 and uint8 data. A slice is scanned once against a heap of the k
// best when k is small, else partitioned in linear time (nth_element);
// only the k chosen are sorted. Big inputs spread their slices over the
// inference pool. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct TopKParams {
  std::int64_t axis = -1;
  bool largest = true;
  bool sorted = true;
  std::optional<std::int64_t> k;  // used when input 1 is absent
};

class TopK final : public Operator {
 public:
  explicit TopK(TopKParams p = {}) : p_(p) {}
  std::string_view name() const override { return "TopK"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const TopKParams& params() const { return p_; }

 private:
  TopKParams p_;
};

}  // namespace mdlx::ops
