// The parts GRU and LSTM share: directions and layouts, the activation
// functions their attributes may name, the attributes they have in common, the checked inputs of a recurrent
// operator, the products by W and R (with the weights prepared once when
// they are constants), and the vectorised element-wise steps of a cell.
//
// RnnInputs holds shared (never written) copies of the operator's input
// tensors, checked against each other; states and outputs are addressed
// through the layout helpers, so the cells work on [batch, hidden] rows
// whatever the layout. RecurrentWeights and PreparedRnnWeights own their
// storage and are immutable once made. The element-wise helpers read and
// write n floats at the given pointers (outputs may alias inputs element
// for element) and pick the AVX2 path when the CPU has it. Everything here
// is safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "mdlx/kernels/gemm.h"
#include "mdlx/operator.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

enum class RnnDirection { Forward, Reverse, Bidirectional };

enum class RnnActivationKind {
  Relu,
  Tanh,
  Sigmoid,
  Affine,           // alpha * x + beta
  LeakyRelu,        // x < 0 ? alpha * x : x
  ThresholdedRelu,  // x > alpha ? x : 0
  ScaledTanh,       // alpha * tanh(beta * x)
  HardSigmoid,      // clamp(alpha * x + beta, 0, 1)
  Elu,              // x < 0 ? alpha * (e^x - 1) : x
  Softsign,         // x / (1 + |x|)
  Softplus,         // log(1 + e^x)
};

struct RnnActivation {
  RnnActivationKind kind = RnnActivationKind::Sigmoid;
  float alpha = 0.0f;
  float beta = 0.0f;
};

// Whether the function reads alpha / beta.
bool rnn_activation_takes_alpha(RnnActivationKind kind);
bool rnn_activation_takes_beta(RnnActivationKind kind);
// The function with the alpha and beta its ONNX operator defaults to
// (LeakyRelu 0.01; ThresholdedRelu, Elu 1; HardSigmoid 0.2, 0.5; Affine
// and ScaledTanh 1 and 0 / 1, the identity and plain tanh).
RnnActivation rnn_activation(RnnActivationKind kind);

// x[i] = act(x[i]) for n values.
void apply_rnn_activation(const RnnActivation& act, float* x, std::size_t n);

// The activation functions of every direction, defaults.size() per
// direction, forward first: `given` when it lists them all, the defaults
// when it is empty, else an error.
RunResult<std::vector<RnnActivation>> rnn_activations(std::span<const RnnActivation> given,
                                                      std::span<const RnnActivationKind> defaults,
                                                      std::size_t directions);

// The attributes GRU and LSTM have in common.
struct RnnParams {
  RnnDirection direction = RnnDirection::Forward;
  std::size_t hidden_size = 0;             // 0: the size R gives
  std::vector<RnnActivation> activations;  // per direction, forward first; empty: the operator's defaults
  std::optional<float> clip;               // bound of the gate inputs, when set
  std::int32_t layout = 0;                 // 1: X, Y and the states are batch-major

  std::size_t directions() const { return direction == RnnDirection::Bidirectional ? 2 : 1; }
};

// What an operator tells the shared input check about itself.
struct RnnForm {
  std::size_t gates = 0;         // 3 for GRU, 4 for LSTM
  std::size_t directions = 1;    // 1 or 2
  std::size_t hidden_size = 0;   // 0: taken from R
  std::int32_t layout = 0;       // 0: [seq, batch, ...]; 1: [batch, seq, ...]
  std::size_t state_inputs = 1;  // initial_h (GRU), initial_h and initial_c (LSTM)
  bool peepholes = false;        // input 7 (LSTM)
};

// The inputs X, W, R, B, sequence_lens, initial states and P, checked.
struct RnnInputs {
  std::size_t seq = 0, batch = 0, input = 0, hidden = 0, directions = 1;
  std::int32_t layout = 0;
  Tensor x, w, r;                             // contiguous floats
  std::optional<Tensor> bias;                 // [D, 2 * gates * H]
  std::vector<std::int32_t> lengths;          // per batch entry, each in [0, seq]
  std::vector<std::optional<Tensor>> states;  // initial_h (, initial_c), contiguous
  std::optional<Tensor> peepholes;            // [D, 3H]

  // Offset of the X row / projected-input row of (t, b).
  std::size_t x_row(std::size_t t, std::size_t b) const { return layout == 0 ? t * batch + b : b * seq + t; }
  // Offset (in elements) of the state row (d, b) in a state tensor.
  std::size_t state_offset(std::size_t d, std::size_t b) const {
    return (layout == 0 ? d * batch + b : b * directions + d) * hidden;
  }
  // Offset of the Y row (t, d, b).
  std::size_t y_offset(std::size_t t, std::size_t d, std::size_t b) const {
    return (layout == 0 ? (t * directions + d) * batch + b : (b * seq + t) * directions + d) * hidden;
  }
  Shape y_shape() const;
  Shape state_shape() const;
};

RunResult<RnnInputs> read_rnn_inputs(const OpInputs& inputs, const RnnForm& form);

// Rows of R (or of W) as the right operand of a product X * R^T: packed
// for the GEMM kernel, and R^T row-major for a streaming pass of our own
// when X has one or two rows, where the kernel's tiling does not pay
// (columns then split over the pool). Immutable once made; several threads
// may multiply at once.
class RecurrentWeights {
 public:
  RecurrentWeights() = default;
  // The n rows of R starting at `r` (each k floats, row-major), for
  // products of `rows` rows only.
  static RunResult<RecurrentWeights> make(const float* r, std::size_t n, std::size_t k, std::size_t rows);
  // The same for products of any number of rows (weight packing).
  static RunResult<RecurrentWeights> make_any(const float* r, std::size_t n, std::size_t k);
  // y (m x n, leading dimension ldy) = x (m x k, packed) * R^T, plus the
  // epilogue's bias.
  void multiply(const float* x, std::size_t m, float* y, std::size_t ldy,
                const kernels::Epilogue& ep = {}) const;

 private:
  std::size_t n_ = 0, k_ = 0;
  std::shared_ptr<const kernels::PackedB> packed_;
  Tensor rt_;  // [k, n]
};

// What weight packing keeps of constant W and R: per direction, W for the
// input projection and R in the blocks of rows the cell multiplies apart.
struct PreparedRnnWeights {
  const void* w_from = nullptr;  // the constants they were made from
  const void* r_from = nullptr;
  Shape w_shape, r_shape;
  std::vector<RecurrentWeights> w;               // per direction; empty: W was not constant
  std::vector<std::vector<RecurrentWeights>> r;  // per direction, per block; empty: R was not constant
};

// Prepares constants[1] (W) and constants[2] (R) of a recurrent node, each
// when it is a float constant of rank 3 whose first axis has `directions`
// entries; R's blocks are the row ranges [first * H, last * H) of
// `blocks`, H being R's last axis. nullptr when neither is prepared.
std::shared_ptr<const PreparedRnnWeights> prepare_rnn_weights(
    std::span<const Tensor* const> constants, std::size_t directions,
    std::span<const std::pair<std::size_t, std::size_t>> blocks);

// The prepared W / R of direction d when `prepared` was made from this
// run's W / R (the same packed data), else nullptr.
const RecurrentWeights* prepared_w(const PreparedRnnWeights* prepared, const OpInputs& inputs, std::size_t d);
const std::vector<RecurrentWeights>* prepared_r(const PreparedRnnWeights* prepared, const OpInputs& inputs,
                                                std::size_t d);

// R's blocks of direction d for this run: the prepared ones, or made now
// for steps of in.batch rows.
RunResult<std::vector<RecurrentWeights>> recurrent_blocks(
    const RnnInputs& in, const PreparedRnnWeights* prepared, const OpInputs& inputs, std::size_t d,
    std::size_t gates, std::span<const std::pair<std::size_t, std::size_t>> blocks);

// The projected inputs of direction d: rows x_row(t, b) of X times W_d^T,
// plus `bias` (gates * H values, or nullptr), into out [seq * batch,
// gates * H]; W_d as prepared when `w` is given.
void project_inputs(const RnnInputs& in, std::size_t d, std::size_t gates, const float* bias, float* out,
                    const RecurrentWeights* w);

// Zeros the [batch, H] state rows of the entries of length 0: they end
// with a zero state, not their initial one, as onnxruntime has it.
void clear_empty_entries(const RnnInputs& in, float* rows);

// Y_h (or Y_c) from the per-direction [batch, H] state rows.
RunResult<Tensor> gather_states(const RnnInputs& in, std::span<const float* const> rows);

// Calls body(b) for every batch row of a step, split over the pool when
// the rows (of `width` floats each) are many enough to pay for it.
template <class Body>
void for_rnn_rows(std::size_t rows, std::size_t width, Body&& body) {
  const std::size_t grain = 16384 / (width ? width : 1);
  pool::parallel_for(0, rows, grain ? grain : 1, [&](std::size_t b0, std::size_t b1) {
    for (std::size_t b = b0; b < b1; ++b) body(b);
  });
}

// Element-wise steps of the cells.
void vec_add(float* y, const float* x, std::size_t n);                      // y += x
void vec_mul_add(float* y, const float* a, const float* b, std::size_t n);  // y += a * b
void vec_clip(float* y, float limit, std::size_t n);                        // y = clamp(y, -limit, limit)
void vec_one_minus(float* y, const float* x, std::size_t n);                // y = 1 - x
void vec_mul(float* y, const float* a, const float* b, std::size_t n);      // y = a * b
// c = f * c + i * g
void vec_lstm_cell(float* c, const float* f, const float* i, const float* g, std::size_t n);
// h = cand + z * (h - cand): the GRU update (1 - z) * cand + z * h.
void vec_gru_update(float* h, const float* z, const float* cand, std::size_t n);
// y += r * (a + b): the GRU candidate with the reset after the product.
void vec_add_reset_product(float* y, const float* r, const float* a, const float* b, std::size_t n);

}  // namespace mdlx::ops
