// Squeeze: drops the listed axes, which must have size 1, or every axis of
// size 1 when no axes are given. The axes come from input 1 (int32 list)
// or, for models older than opset 13, from the params. A view when the
// input is contiguous. Any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct SqueezeParams {
  std::optional<std::vector<std::int64_t>> axes;  // used when input 1 is absent
};

class Squeeze final : public Operator {
 public:
  explicit Squeeze(SqueezeParams p = {}) : p_(std::move(p)) {}
  std::string_view name() const override { return "Squeeze"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  SqueezeParams p_;
};

}  // namespace mdlx::ops
