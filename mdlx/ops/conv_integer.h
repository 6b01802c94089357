// ConvInteger: Y = conv(x - x_zero_point, w - w_zero_point) with int32
// results, ONNX semantics, over NCHW (2-D) and NCW (1-D) inputs: any
// kernel, stride, dilation, explicit or automatic pads and groups. Wider
// inputs are refused as not supported.
//
// x and w are int8 or uint8, each independently; x's zero point is one
// value, w's is one value or one per output channel ([M]). Padding holds
// x's zero point, so padded taps add nothing. Runs as im2col into the
// integer GEMM of integer_gemm.h, column chunk by column chunk, so the
// scratch stays small whatever the output size.
//
// prepack() with constant weights (and a constant or absent w zero point)
// keeps them packed; a run uses them while w and its zero points are the
// ones they were packed from, else packs per run. Immutable; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mdlx/operator.h"
#include "mdlx/ops/integer_gemm.h"
#include "mdlx/ops/spatial.h"

namespace mdlx::ops {

struct ConvIntegerParams {
  Padding padding;
  std::size_t groups = 1;                 // 0 is refused at run time
  std::vector<std::size_t> strides;       // one per spatial axis; empty: ones
  std::vector<std::size_t> dilations;     // one per spatial axis; empty: ones
  std::vector<std::size_t> kernel_shape;  // empty: taken from w; else must match w
};

class ConvInteger final : public Operator {
 public:
  explicit ConvInteger(ConvIntegerParams params) : p_(std::move(params)) {}
  std::string_view name() const override { return "ConvInteger"; }
  std::optional<std::size_t> max_inputs() const override { return 4; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const override;
  const ConvIntegerParams& params() const { return p_; }
  // Whether this operator holds packed weights (made by prepack()).
  bool is_prepacked() const { return packed_ != nullptr; }

 private:
  struct Packed {
    std::vector<igemm::PackedLhs> groups;   // one per group
    const void* from;                       // the constant they were packed from
    std::vector<std::int16_t> zero_points;  // as subtracted; empty: none
  };
  ConvIntegerParams p_;
  std::shared_ptr<const Packed> packed_;
};

}  // namespace mdlx::ops
