/*
 * Computes an LSTM over a sequence in one or both directions. The inputs are read and checked by
 * the shared RNN helpers, and the input projection for all timesteps, including both biases, is
 * computed up front. Each direction then runs its recurrence as one pool task, updating its hidden
 * and cell state in place. prepack returns a copy of the operator holding weights prepared from
 * the constant inputs, and run passes them to the projection and recurrence helpers.
 */
#include "mdlx/ops/lstm.h"

#include <algorithm>
#include <array>

#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

// One gate range, so each direction's recurrence uses only weights[d][0].
constexpr std::pair<std::size_t, std::size_t> kAllGates[] = {{0, 4}};

}  // namespace

RunResult<OpOutputs> LSTM::run(OpInputs& inputs, const OpContext& ctx) const {
  const std::size_t dirs = p_.directions();
  const RnnInputs in =
      SUPPORT_TRY(read_rnn_inputs(inputs, RnnForm{4, dirs, p_.hidden_size, p_.layout, 2, true}));
  // The defaults are f, g and h in order, and acts holds three activations per direction, read at
  // d * 3.
  static constexpr std::array kDefaults = {RnnActivationKind::Sigmoid, RnnActivationKind::Tanh,
                                           RnnActivationKind::Tanh};
  const std::vector<RnnActivation> acts = SUPPORT_TRY(rnn_activations(p_.activations, kDefaults, dirs));
  // Each gate row holds the four gate blocks side by side, so G = 4H.
  const std::size_t T = in.seq, B = in.batch, H = in.hidden, G = 4 * H;
  const auto i64 = [](std::size_t v) { return static_cast<std::int64_t>(v); };

  Tensor y;
  // Y starts at zero so that the steps a batch row skips past its length stay zero.
  if (ctx.output_wanted(0)) y = SUPPORT_TRY(Tensor::zeros(DataType::Float, in.y_shape()));
  Tensor xw = SUPPORT_TRY(Tensor::empty(DataType::Float, {i64(dirs), i64(T), i64(B), i64(G)}));
  // Per direction: the hidden and the cell state, [B, H] each.
  Tensor state = SUPPORT_TRY(Tensor::zeros(DataType::Float, {i64(dirs), 2, i64(B), i64(H)}));
  Tensor rec = SUPPORT_TRY(Tensor::empty(DataType::Float, {i64(dirs), i64(B), i64(G)}));
  Tensor tmp = SUPPORT_TRY(Tensor::empty(DataType::Float, {i64(dirs), i64(B), i64(H)}));
  Tensor xbias = SUPPORT_TRY(Tensor::zeros(DataType::Float, {i64(dirs), i64(G)}));

  float* st = state.mutable_data<float>();
  const auto h_rows = [&](std::size_t d) { return st + (d * 2) * B * H; };
  const auto c_rows = [&](std::size_t d) { return st + (d * 2 + 1) * B * H; };
  for (std::size_t k = 0; k < 2; ++k) {
    if (!in.states[k]) continue;
    const float* s0 = in.states[k]->data<float>();
    for (std::size_t d = 0; d < dirs; ++d)
      for (std::size_t b = 0; b < B; ++b)
        std::copy_n(s0 + in.state_offset(d, b), H, (k == 0 ? h_rows(d) : c_rows(d)) + b * H);
  }
  float* xb = xbias.mutable_data<float>();
  if (in.bias) {
    const float* bias = in.bias->data<float>();
    for (std::size_t d = 0; d < dirs; ++d)
      for (std::size_t j = 0; j < G; ++j) xb[d * G + j] = bias[d * 2 * G + j] + bias[d * 2 * G + G + j];
  }
  const PreparedRnnWeights* prepared = prepared_.get();
  for (std::size_t d = 0; d < dirs; ++d)
    project_inputs(in, d, 4, xb + d * G, xw.mutable_data<float>() + d * T * B * G,
                   prepared_w(prepared, inputs, d));

  // An empty sequence, batch or hidden size leaves the states as initialised, with no recurrence.
  if (T > 0 && B > 0 && H > 0) {
    std::vector<std::vector<RecurrentWeights>> weights(dirs);
    for (std::size_t d = 0; d < dirs; ++d)
      weights[d] = SUPPORT_TRY(recurrent_blocks(in, prepared, inputs, d, 4, kAllGates));
    float* yp = y.numel() ? y.mutable_data<float>() : nullptr;
    const float* peep = in.peepholes ? in.peepholes->data<float>() : nullptr;
    pool::parallel_for(0, dirs, 1, [&](std::size_t d0, std::size_t d1) {
      for (std::size_t d = d0; d < d1; ++d) {
        // The second direction of a bidirectional LSTM, or the only direction of a reverse one,
        // walks t from T - 1 down to 0.
        const bool reverse = d == 1 || p_.direction == RnnDirection::Reverse;
        const RnnActivation& f = acts[d * 3];
        const RnnActivation& g = acts[d * 3 + 1];
        const RnnActivation& hact = acts[d * 3 + 2];
        const float* gx_all = xw.data<float>() + d * T * B * G;
        // P holds the input, output and forget peepholes.
        const float* pi = peep ? peep + d * 3 * H : nullptr;
        const float* po = pi ? pi + H : nullptr;
        const float* pf = pi ? pi + 2 * H : nullptr;
        float* h = h_rows(d);
        float* c = c_rows(d);
        float* gates = rec.mutable_data<float>() + d * B * G;
        float* scratch = tmp.mutable_data<float>() + d * B * H;
        for (std::size_t s = 0; s < T; ++s) {
          const std::size_t t = reverse ? T - 1 - s : s;
          // The recurrent product of h with the weights fills gates for all batch rows. The row
          // loop below then adds the input projection.
          weights[d][0].multiply(h, B, gates, G);
          for_rnn_rows(B, G, [&](std::size_t b) {
            // Past a row's length its state is left untouched, so the final state is the one from
            // the row's last valid step.
            if (t >= static_cast<std::size_t>(in.lengths[b])) return;
            // Gate blocks in the order of W: input, output, forget, cell.
            float* gi = gates + b * G;
            float* go = gi + H;
            float* gf = gi + 2 * H;
            float* gc = gi + 3 * H;
            float* cb = c + b * H;
            float* tb = scratch + b * H;
            vec_add(gi, gx_all + in.x_row(t, b) * G, G);
            if (pi) {
              // The input and forget peepholes use the previous cell state. The output peephole
              // below uses the updated one.
              vec_mul_add(gi, pi, cb, H);
              vec_mul_add(gf, pf, cb, H);
            }
            if (p_.clip) {
              vec_clip(gi, *p_.clip, H);
              vec_clip(gf, *p_.clip, H);
              vec_clip(gc, *p_.clip, H);
            }
            apply_rnn_activation(f, gi, H);
            if (p_.input_forget) {
              // With input_forget, the forget gate is computed from the activated input gate
              // instead of from its own projection.
              vec_one_minus(gf, gi, H);
            } else {
              apply_rnn_activation(f, gf, H);
            }
            apply_rnn_activation(g, gc, H);
            // cb is updated here, before the output gate reads it through its peephole.
            vec_lstm_cell(cb, gf, gi, gc, H);
            if (po) vec_mul_add(go, po, cb, H);
            if (p_.clip) vec_clip(go, *p_.clip, H);
            apply_rnn_activation(f, go, H);
            // The cell state is copied to scratch so that the h activation leaves the stored cell
            // untouched.
            std::copy_n(cb, H, tb);
            apply_rnn_activation(hact, tb, H);
            float* hb = h + b * H;
            vec_mul(hb, go, tb, H);
            if (yp) std::copy_n(hb, H, yp + in.y_offset(t, d, b));
          });
        }
      }
    });
  }

  OpOutputs out;
  out.emplace_back(std::move(y));
  for (std::size_t k = 0; k < 2; ++k) {
    if (!ctx.output_wanted(1 + k)) {
      out.emplace_back(Tensor());
      continue;
    }
    std::vector<const float*> rows;
    for (std::size_t d = 0; d < dirs; ++d) {
      float* s = k == 0 ? h_rows(d) : c_rows(d);
      clear_empty_entries(in, s);
      rows.push_back(s);
    }
    out.emplace_back(SUPPORT_TRY(gather_states(in, rows)));
  }
  return out;
}

std::shared_ptr<const Operator> LSTM::prepack(std::span<const Tensor* const> constants) const {
  auto prepared = prepare_rnn_weights(constants, p_.directions(), kAllGates);
  // Without preparable weights the caller keeps the original operator.
  if (!prepared) return nullptr;
  auto op = std::make_shared<LSTM>(p_);
  op->prepared_ = std::move(prepared);
  return op;
}

}  // namespace mdlx::ops
