// Transpose: axis i of the output is axis perm[i] of the input; without a
// perm the axes are reversed. The result is packed in one pass (tiled when
// the input's unit-stride axis moves, see strided_copy.h); when the
// permuted input is already in row-major order (only size-1 axes moved)
// it is returned as a view. Any element type. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct TransposeParams {
  std::optional<std::vector<std::uint64_t>> perm;  // absent: reversed axes
};

class Transpose final : public Operator {
 public:
  explicit Transpose(TransposeParams p = {}) : p_(std::move(p)) {}
  std::string_view name() const override { return "Transpose"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  TransposeParams p_;
};

}  // namespace mdlx::ops
