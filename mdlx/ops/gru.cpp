/*
 * Runs the ONNX GRU in three phases: read_rnn_inputs checks the inputs, project_inputs puts every
 * step's input through W (plus the biases that can be folded in) into xw up front, and each
 * direction then walks its time steps, multiplying the state by R and applying the gates row by
 * row. The state lives in `state` and is updated in place at each step, so after the loop it is
 * the source of Y_h, while Y is filled step by step. R's blocks come from prepared_ when prepack()
 * made one, else they are prepared in run. r_blocks decides how R is split, and prepack() and
 * run() both call it, so their blocks agree.
 */
#include "mdlx/ops/gru.h"

#include <algorithm>
#include <array>

#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

// The blocks of R's rows, in units of H, that a step multiplies apart: all
// three gates, or z and r apart from the candidate, which multiplies
// r * H instead of H.
constexpr std::pair<std::size_t, std::size_t> kJoint[] = {{0, 3}};
constexpr std::pair<std::size_t, std::size_t> kSplit[] = {{0, 2}, {2, 3}};

std::span<const std::pair<std::size_t, std::size_t>> r_blocks(bool linear_before_reset) {
  if (linear_before_reset) return kJoint;
  return kSplit;
}

}  // namespace

RunResult<OpOutputs> GRU::run(OpInputs& inputs, const OpContext& ctx) const {
  const std::size_t dirs = p_.directions();
  const RnnInputs in =
      SUPPORT_TRY(read_rnn_inputs(inputs, RnnForm{3, dirs, p_.hidden_size, p_.layout, 1, false}));
  static constexpr std::array kDefaults = {RnnActivationKind::Sigmoid, RnnActivationKind::Tanh};
  const std::vector<RnnActivation> acts = SUPPORT_TRY(rnn_activations(p_.activations, kDefaults, dirs));
  const std::size_t T = in.seq, B = in.batch, H = in.hidden, G = 3 * H;
  const auto i64 = [](std::size_t v) { return static_cast<std::int64_t>(v); };

  Tensor y;
  // Y starts zeroed, so the steps past an entry's length, which are never written, read zero.
  if (ctx.output_wanted(0)) y = SUPPORT_TRY(Tensor::zeros(DataType::Float, in.y_shape()));
  Tensor xw = SUPPORT_TRY(Tensor::empty(DataType::Float, {i64(dirs), i64(T), i64(B), i64(G)}));
  Tensor state = SUPPORT_TRY(Tensor::zeros(DataType::Float, {i64(dirs), i64(B), i64(H)}));
  Tensor rec = SUPPORT_TRY(Tensor::empty(DataType::Float, {i64(dirs), i64(B), i64(G)}));
  Tensor tmp = SUPPORT_TRY(Tensor::empty(DataType::Float, {i64(dirs), i64(B), i64(H)}));
  Tensor xbias = SUPPORT_TRY(Tensor::zeros(DataType::Float, {i64(dirs), i64(G)}));

  float* hs = state.mutable_data<float>();
  // Without initial_h the state starts at zero.
  if (in.states[0]) {
    const float* h0 = in.states[0]->data<float>();
    for (std::size_t d = 0; d < dirs; ++d)
      for (std::size_t b = 0; b < B; ++b) std::copy_n(h0 + in.state_offset(d, b), H, hs + (d * B + b) * H);
  }
  // Wb, plus Rb where it can join the input projection: z and r always, the
  // candidate's only when the reset multiplies the state before R.
  float* xb = xbias.mutable_data<float>();
  if (in.bias) {
    const float* bias = in.bias->data<float>();
    for (std::size_t d = 0; d < dirs; ++d) {
      const float* wb = bias + d * 2 * G;
      const float* rb = wb + G;
      // Example with H = 2 (G = 6): columns 0-3 take Wb + Rb. Without linear_before_reset, columns
      // 4-5 also take Rb, since Rb_h is then added outside the reset product. With it, they take
      // Wb only, because Rb_h must be scaled by r and is added at each step through rbh.
      for (std::size_t j = 0; j < G; ++j)
        xb[d * G + j] = wb[j] + (j < 2 * H || !p_.linear_before_reset ? rb[j] : 0.0f);
    }
  }
  const PreparedRnnWeights* prepared = prepared_.get();
  for (std::size_t d = 0; d < dirs; ++d)
    project_inputs(in, d, 3, xb + d * G, xw.mutable_data<float>() + d * T * B * G,
                   prepared_w(prepared, inputs, d));

  // With no steps, rows or hidden units the loop is skipped: Y stays zero and Y_h is the initial
  // state.
  if (T > 0 && B > 0 && H > 0) {
    std::vector<std::vector<RecurrentWeights>> weights(dirs);
    for (std::size_t d = 0; d < dirs; ++d)
      weights[d] =
          SUPPORT_TRY(recurrent_blocks(in, prepared, inputs, d, 3, r_blocks(p_.linear_before_reset)));
    float* yp = y.numel() ? y.mutable_data<float>() : nullptr;
    const float* bias = in.bias ? in.bias->data<float>() : nullptr;
    pool::parallel_for(0, dirs, 1, [&](std::size_t d0, std::size_t d1) {
      for (std::size_t d = d0; d < d1; ++d) {
        // The second direction of a bidirectional run, or a reverse run, walks t from T - 1 down
        // to 0.
        const bool reverse = d == 1 || p_.direction == RnnDirection::Reverse;
        const RnnActivation& f = acts[d * 2];
        const RnnActivation& g = acts[d * 2 + 1];
        const float* gx_all = xw.data<float>() + d * T * B * G;
        const float* rbh = bias && p_.linear_before_reset ? bias + d * 2 * G + G + 2 * H : nullptr;
        float* h = hs + d * B * H;
        float* hr = rec.mutable_data<float>() + d * B * G;
        float* cand = tmp.mutable_data<float>() + d * B * H;
        for (std::size_t s = 0; s < T; ++s) {
          const std::size_t t = reverse ? T - 1 - s : s;
          // With the split blocks this fills only the z and r columns of hr; the candidate columns
          // are filled below from r * H.
          weights[d][0].multiply(h, B, hr, G);
          for_rnn_rows(B, G, [&](std::size_t b) {
            float* gz = hr + b * G;
            const float* gx = gx_all + in.x_row(t, b) * G;
            vec_add(gz, gx, 2 * H);
            if (p_.clip) vec_clip(gz, *p_.clip, 2 * H);
            apply_rnn_activation(f, gz, 2 * H);
            float* c = cand + b * H;
            if (p_.linear_before_reset) {
              // gx_h + r * (H R_h^T + Rb_h)
              std::copy_n(gx + 2 * H, H, c);
              if (rbh) {
                vec_add_reset_product(c, gz + H, gz + 2 * H, rbh, H);
              } else {
                vec_mul_add(c, gz + H, gz + 2 * H, H);
              }
            } else {
              // r * H for each row goes into cand, which the second multiply then reads as its
              // left side.
              vec_mul(c, gz + H, h + b * H, H);
            }
          });
          if (!p_.linear_before_reset) {
            // (r * H) R_h^T into the candidate columns, then gx_h on top.
            weights[d][1].multiply(cand, B, hr + 2 * H, G);
            for_rnn_rows(B, H, [&](std::size_t b) {
              float* c = cand + b * H;
              const float* gx = gx_all + in.x_row(t, b) * G;
              std::copy_n(hr + b * G + 2 * H, H, c);
              vec_add(c, gx + 2 * H, H);
            });
          }
          for_rnn_rows(B, H, [&](std::size_t b) {
            float* c = cand + b * H;
            if (p_.clip) vec_clip(c, *p_.clip, H);
            apply_rnn_activation(g, c, H);
            // A row past its length keeps its state and writes no Y; in reverse order such a row
            // first updates at t = length - 1.
            if (t >= static_cast<std::size_t>(in.lengths[b])) return;
            float* hb = h + b * H;
            vec_gru_update(hb, hr + b * G, c, H);
            if (yp) std::copy_n(hb, H, yp + in.y_offset(t, d, b));
          });
        }
      }
    });
  }

  OpOutputs out;
  out.emplace_back(std::move(y));
  if (ctx.output_wanted(1)) {
    std::vector<const float*> rows;
    for (std::size_t d = 0; d < dirs; ++d) {
      // Each direction's final state goes through clear_empty_entries before gather_states lays
      // the states out as Y_h.
      clear_empty_entries(in, hs + d * B * H);
      rows.push_back(hs + d * B * H);
    }
    out.emplace_back(SUPPORT_TRY(gather_states(in, rows)));
  } else {
    out.emplace_back(Tensor());
  }
  return out;
}

// When prepare_rnn_weights yields nothing, no prepacked operator is returned; otherwise a copy
// with the same params keeps the prepared weights, and this operator is left untouched.
std::shared_ptr<const Operator> GRU::prepack(std::span<const Tensor* const> constants) const {
  auto prepared = prepare_rnn_weights(constants, p_.directions(), r_blocks(p_.linear_before_reset));
  if (!prepared) return nullptr;
  auto op = std::make_shared<GRU>(p_);
  op->prepared_ = std::move(prepared);
  return op;
}

}  // namespace mdlx::ops
