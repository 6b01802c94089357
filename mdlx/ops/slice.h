// Slice: the input cut to [start, end) with a step on the listed axes
// (ONNX Slice from opset 10: starts, ends, axes and steps are inputs 1-4,
// int32 lists; absent axes mean 0..n-1, absent steps 1). Negative starts
// and ends count from the end and are clamped; INT32_MAX / INT32_MIN (the
// saturated int64 extremes) mean "to the end" either way. Steps may be
// negative, not 0; each axis at most once. Models older than opset 10 give
// starts, ends and axes in the params instead. The result is a view. Any
// element type. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct SliceParams {
  // Used when input 1 is absent (opset < 10 attributes).
  std::optional<std::vector<std::int64_t>> starts;
  std::optional<std::vector<std::int64_t>> ends;
  std::optional<std::vector<std::int64_t>> axes;
};

class Slice final : public Operator {
 public:
  explicit Slice(SliceParams p = {}) : p_(std::move(p)) {}
  std::string_view name() const override { return "Slice"; }
  std::optional<std::size_t> max_inputs() const override { return 5; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  SliceParams p_;
};

}  // namespace mdlx::ops
