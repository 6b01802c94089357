// Split: the input cut along `axis` into one piece per output. The sizes
// come from input 1 (int32 list; for models older than opset 13 from the
// params' `split`), else num_outputs pieces of ceil(size / n) with a
// smaller last one (opset 18), else as many equal pieces as the node has
// outputs (the size must divide). The pieces are views (slices) of the
// input. Any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct SplitParams {
  std::int32_t axis = 0;
  std::optional<std::int32_t> num_outputs;
  std::optional<std::vector<std::int64_t>> split;  // used when input 1 is absent
};

class Split final : public Operator {
 public:
  explicit Split(SplitParams p = {}) : p_(std::move(p)) {}
  std::string_view name() const override { return "Split"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  SplitParams p_;
};

}  // namespace mdlx::ops
