// LSTM: the ONNX long short-term memory over a float sequence, in all
// three directions, with optional bias, sequence lengths, initial hidden
// and cell states and peepholes, the activations ONNX allows (f for the
// gates, g for the cell input, h for the cell output; Sigmoid, Tanh, Tanh
// by default), clip, input_forget, and both layouts.
//
// Inputs X, W, R, B, sequence_lens, initial_h, initial_c, P; outputs Y,
// Y_h and Y_c, any of which may be unused. A batch entry shorter than the
// sequence gets zeros in Y past its length and its states at its length
// in Y_h and Y_c.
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

// activations: f, g, h per direction; the defaults Sigmoid, Tanh, Tanh.
struct LSTMParams : RnnParams {
  bool input_forget = false;  // the forget gate is 1 - the input gate
};

class LSTM final : public Operator {
 public:
  explicit LSTM(LSTMParams params = {}) : p_(std::move(params)) {}

  std::string_view name() const override { return "LSTM"; }
  std::optional<std::size_t> max_inputs() const override { return 8; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  // Constant W and R are prepared once for every run.
  std::shared_ptr<const Operator> prepack(std::span<const Tensor* const> constants) const override;

  const LSTMParams& params() const { return p_; }
  bool is_prepacked() const { return prepared_ != nullptr; }

 private:
  LSTMParams p_;
  std::shared_ptr<const PreparedRnnWeights> prepared_;
};

}  // namespace mdlx::ops
