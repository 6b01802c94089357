// GRU: the ONNX gated recurrent unit over a float sequence, in all three
// directions, with optional bias, sequence lengths and initial state, the
// activations ONNX allows (f for the gates, g for the candidate; Sigmoid
// and Tanh by default), clip, linear_before_reset, and both layouts.
//
// Inputs X, W, R, B, sequence_lens, initial_h; outputs Y and Y_h, either
// of which may be unused. A batch entry shorter than the sequence gets
// zeros in Y past its length and its state at its length in Y_h.
//
// One GEMM projects every time step's input through W up front; each step
// then multiplies the state by R (prepared once per run, or once for all
// runs by prepack() when W and R are constants: packed for the GEMM kernel,
// and transposed for a streaming pass of our own when the batch has one or
// two rows) and runs the gates element-wise on whole rows. The two directions of a bidirectional run
// are computed at the same time on the inference pool. Immutable;
// thread-safe.
#pragma once

#include <memory>
#include <optional>

#include "mdlx/operator.h"
#include "mdlx/ops/rnn_support.h"

namespace mdlx::ops {

// activations: f, g per direction; the defaults Sigmoid, Tanh.
struct GRUParams : RnnParams {
  bool linear_before_reset = false;
};

class GRU final : public Operator {
 public:
  explicit GRU(GRUParams params = {}) : p_(std::move(params)) {}

  std::string_view name() const override { return "GRU"; }
  std::optional<std::size_t> max_inputs() const override { return 6; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  // Constant W and R are prepared once for every run.
  std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const override;

  const GRUParams& params() const { return p_; }
  bool is_prepacked() const { return prepared_ != nullptr; }

 private:
  GRUParams p_;
  std::shared_ptr<const PreparedRnnWeights> prepared_;
};

}  // namespace mdlx::ops
