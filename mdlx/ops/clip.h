// Clip: min(max(x, lo), hi) element-wise, for every element type. lo and
// hi come from the optional inputs 1 and 2 (one element each, of x's
// type); when an input is absent the bound of the params is used (the
// attributes of models before opset 11), and when that is absent too the
// side is unbounded. lo above hi gives hi everywhere. The result takes
// over x's buffer when x is taken at its last use. Immutable; thread-safe.
#pragma once

#include <optional>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct ClipParams {
  std::optional<float> min;
  std::optional<float> max;
};

class Clip final : public Operator {
 public:
  Clip() = default;
  explicit Clip(ClipParams params) : params_(params) {}
  std::string_view name() const override { return "Clip"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const ClipParams& params() const { return params_; }

 private:
  ClipParams params_;
};

}  // namespace mdlx::ops
