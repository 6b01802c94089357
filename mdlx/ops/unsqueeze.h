// Unsqueeze: inserts axes of size 1 at the listed positions of the output
// (negative ones count from the output's end). The axes come from input 1
// (int32 list) or, for models older than opset 13, from the params. A view
// when the input is contiguous. Any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct UnsqueezeParams {
  std::optional<std::vector<std::int64_t>> axes;  // used when input 1 is absent
};

class Unsqueeze final : public Operator {
 public:
  explicit Unsqueeze(UnsqueezeParams p = {}) : p_(std::move(p)) {}
  std::string_view name() const override { return "Unsqueeze"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  UnsqueezeParams p_;
};

}  // namespace mdlx::ops
