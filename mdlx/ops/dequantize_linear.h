// DequantizeLinear: y = (x - zero_point) * scale, ONNX semantics.
//
// x is int8, uint8 or int32; the optional zero point has x's type and the
// scale's shape; the scale is float. One scale for the tensor, one per
// index of `axis` (a 1-D scale), or one per block of `block_size` indices
// along `axis` (a scale of x's rank). The difference is taken exactly and
// rounded to float once, then multiplied by the scale. Immutable;
// thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct DequantizeLinearParams {
  std::int64_t axis = 1;        // negative counts from the end; ignored per tensor
  std::int64_t block_size = 0;  // 0: per axis
};

class DequantizeLinear final : public Operator {
 public:
  explicit DequantizeLinear(DequantizeLinearParams params = {}) : p_(params) {}
  std::string_view name() const override { return "DequantizeLinear"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const DequantizeLinearParams& params() const { return p_; }

 private:
  DequantizeLinearParams p_;
};

}  // namespace mdlx::ops
