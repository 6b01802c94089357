// Shape: the input's sizes as an int32 list, optionally only the axes in
// [start, end) (negative values count from the end; both are clamped to
// [0, rank]). Accepts any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct ShapeParams {
  std::optional<std::int32_t> start;  // absent: 0
  std::optional<std::int32_t> end;    // absent: the rank
};

class Shape final : public Operator {
 public:
  explicit Shape(ShapeParams p = {}) : p_(p) {}
  std::string_view name() const override { return "Shape"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  ShapeParams p_;
};

}  // namespace mdlx::ops
