// Gemm: ONNX Y = alpha * A' * B' + beta * C for 2-D float A and B (A' and
// B' optionally transposed), C optional and broadcast to [M, N]
// (unidirectionally: a scalar, [N], [1, N], [M, 1] or [M, N]).
//
// GemmParams::activation (for the optimiser, none by default) is applied
// last. alpha, a vector C and the activation are fused into the GEMM's
// write-out; a full [M, N] C costs one more pass over Y.
//
// prepack() with a constant B gives an operator holding B' packed for the
// GEMM (kernels::PackedB). Immutable; thread-safe.
#pragma once

#include <memory>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/gemm.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct GemmParams {
  float alpha = 1.0f;
  float beta = 1.0f;
  bool transpose_a = false;
  bool transpose_b = false;
  kernels::Activation activation;  // fused into the write-out; none by default
};

class Gemm final : public Operator {
 public:
  explicit Gemm(GemmParams params = {}) : p_(params) {}

  std::string_view name() const override { return "Gemm"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const override;

  const GemmParams& params() const { return p_; }
  bool is_prepacked() const { return packed_ != nullptr; }

 private:
  GemmParams p_;
  std::shared_ptr<const kernels::PackedB> packed_;  // B' as [K, N]
  const void* packed_from_ = nullptr;               // the constant B it was packed from
};

}  // namespace mdlx::ops
