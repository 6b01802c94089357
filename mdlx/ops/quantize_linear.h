// QuantizeLinear: y = saturate(round(x / scale) + zero_point), ONNX
// semantics, rounding halves to even.
//
// x is float (or int32, divided in double precision); the scale is float;
// the optional zero point is int8 or uint8 with the scale's shape. The
// output type is the zero point's, else `output_dtype`, else uint8; when
// both are given they must agree. Scales spread per tensor, per axis or per
// block as for DequantizeLinear. Values beyond the output type's range
// (infinities included) saturate; NaN gives the type's lowest value.
// Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "mdlx/data_type.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct QuantizeLinearParams {
  std::int64_t axis = 1;                 // negative counts from the end; ignored per tensor
  std::optional<DataType> output_dtype;  // int8 or uint8; others are refused at run time
  bool saturate = true;                  // only float 8 outputs use it; integers always saturate
  std::int64_t block_size = 0;           // 0: per axis
};

class QuantizeLinear final : public Operator {
 public:
  explicit QuantizeLinear(QuantizeLinearParams params = {}) : p_(params) {}
  std::string_view name() const override { return "QuantizeLinear"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const QuantizeLinearParams& params() const { return p_; }

 private:
  QuantizeLinearParams p_;
};

// Quantises x[0..n) with one scale and zero point into T (int8 or uint8):
// the loop QuantizeLinear and DynamicQuantizeLinear share.
template <class T>
void quantize_run(const float* x, std::size_t n, float scale, std::int32_t zero_point, T* y);

}  // namespace mdlx::ops
