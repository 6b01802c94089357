// Gelu: x/2 (1 + erf(x / sqrt 2)) element by element, or with `approximate`
// Tanh, x/2 (1 + tanh(sqrt(2/pi) (x + 0.044715 x^3))); float inputs only.
// The result takes over the input's buffer when the input is taken at its
// last use. Immutable after construction; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

enum class GeluApproximation : std::uint8_t { None, Tanh };

struct GeluParams {
  GeluApproximation approximate = GeluApproximation::None;
};

class Gelu final : public Operator {
 public:
  explicit Gelu(GeluParams params) : params_(params) {}
  std::string_view name() const override { return "Gelu"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const GeluParams& params() const { return params_; }

 private:
  GeluParams params_;
};

}  // namespace mdlx::ops
