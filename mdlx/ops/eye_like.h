// EyeLike: a matrix of the input's shape (rank 2) with ones on the k-th
// diagonal (column - row == k; k > 0 above the main one) and zeros
// elsewhere, of element type `dtype`, or the input's type when absent.
// Only the input's shape is read. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "mdlx/data_type.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct EyeLikeParams {
  std::optional<DataType> dtype;
  std::int64_t k = 0;
};

class EyeLike final : public Operator {
 public:
  explicit EyeLike(EyeLikeParams p = {}) : p_(p) {}
  std::string_view name() const override { return "EyeLike"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const EyeLikeParams& params() const { return p_; }

 private:
  EyeLikeParams p_;
};

}  // namespace mdlx::ops
