// MatMul: ONNX matrix product of float tensors with numpy batch
// broadcasting; a 1-D operand is a row (A) or column (B) vector whose axis
// is dropped from the result.
//
// Beyond ONNX, for the optimiser: an optional third input holds a bias of
// N values added to every output row, and MatMulParams::activation is
// applied after it; both are fused into the GEMM's write-out.
//
// When B is 2-D and A has no batch axes to pair with B's, the whole batch
// is one GEMM of (batch * M) rows. prepack() with a constant 2-D B gives an
// operator holding B packed for the GEMM (kernels::PackedB), used by every
// run with that B; other runs read B in place. Immutable; thread-safe.
#pragma once

#include <memory>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/gemm.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct MatMulParams {
  kernels::Activation activation;  // fused into the write-out; none by default
};

class MatMul final : public Operator {
 public:
  explicit MatMul(MatMulParams params = {}) : p_(params) {}

  std::string_view name() const override { return "MatMul"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const override;

  const MatMulParams& params() const { return p_; }
  bool is_prepacked() const { return packed_ != nullptr; }

 private:
  MatMulParams p_;
  std::shared_ptr<const kernels::PackedB> packed_;  // B as [K, N]
  const void* packed_from_ = nullptr;               // the constant B it was packed from
};

}  // namespace mdlx::ops
