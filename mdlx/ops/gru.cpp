#include "mdlx/ops/gru.h"

#include <algorithm>
#include <array>

#include "mdlx/kernels/gemm.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

using kernels::MatrixView;
using kernels::PackedB;

}  // namespace

RunResult<OpOutputs> GRU::run(OpInputs& inputs, const OpContext& ctx) const {
  const std::size_t dirs = p_.direction == RnnDirection::Bidirectional ? 2 : 1;
  const RnnInputs in = SUPPORT_TRY(read_rnn_inputs(inputs, RnnSpec{3, dirs, p_.hidden_size, p_.layout, 1, false}));
  static constexpr std::array kDefaults = {RnnActivationKind::Sigmoid, RnnActivationKind::Tanh};
  const std::vector<RnnActivation> acts = SUPPORT_TRY(rnn_activations(p_.activations, kDefaults, dirs));
  const std::size_t T = in.seq, B = in.batch, H = in.hidden, G = 3 * H;
  const auto i64 = [](std::size_t v) { return static_cast<std::int64_t>(v); };

  Tensor y;
  if (ctx.output_wanted(0)) y = SUPPORT_TRY(Tensor::zeros(DataType::Float, in.y_shape()));
  Tensor xw = SUPPORT_TRY(Tensor::empty(DataType::Float, {i64(dirs), i64(T), i64(B), i64(G)}));
  Tensor state = SUPPORT_TRY(Tensor::zeros(DataType::Float, {i64(dirs), i64(B), i64(H)}));
  Tensor rec = SUPPORT_TRY(Tensor::empty(DataType::Float, {i64(dirs), i64(B), i64(G)}));
  Tensor tmp = SUPPORT_TRY(Tensor::empty(DataType::Float, {i64(dirs), i64(B), i64(H)}));
  Tensor xbias = SUPPORT_TRY(Tensor::zeros(DataType::Float, {i64(dirs), i64(G)}));

  float* hs = state.mutable_data<float>();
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
      for (std::size_t j = 0; j < G; ++j)
        xb[d * G + j] = wb[j] + (j < 2 * H || !p_.linear_before_reset ? rb[j] : 0.0f);
    }
  }
  for (std::size_t d = 0; d < dirs; ++d) project_inputs(in, d, 3, xb + d * G, xw.mutable_data<float>() + d * T * B * G);

  if (T > 0 && B > 0 && H > 0) {
    // R^T packed once per run: all three gates, or z and r apart from the
    // candidate, which multiplies r * H instead of H.
    std::vector<PackedB> packed_zr(dirs), packed_h(dirs);
    for (std::size_t d = 0; d < dirs; ++d) {
      const float* r = in.r.data<float>() + d * G * H;
      if (p_.linear_before_reset) {
        packed_zr[d] = PackedB::pack(MatrixView::transposed(r, H), H, G);
      } else {
        packed_zr[d] = PackedB::pack(MatrixView::transposed(r, H), H, 2 * H);
        packed_h[d] = PackedB::pack(MatrixView::transposed(r + 2 * H * H, H), H, H);
      }
    }
    float* yp = y.numel() ? y.mutable_data<float>() : nullptr;
    const float* bias = in.bias ? in.bias->data<float>() : nullptr;
    pool::parallel_for(0, dirs, 1, [&](std::size_t d0, std::size_t d1) {
      for (std::size_t d = d0; d < d1; ++d) {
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
          kernels::sgemm(MatrixView::row_major(h, H), B, packed_zr[d], hr, G);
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
              vec_mul(c, gz + H, h + b * H, H);
            }
          });
          if (!p_.linear_before_reset) {
            // (r * H) R_h^T into the candidate columns, then gx_h on top.
            kernels::sgemm(MatrixView::row_major(cand, H), B, packed_h[d], hr + 2 * H, G);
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
      clear_empty_entries(in, hs + d * B * H);
      rows.push_back(hs + d * B * H);
    }
    out.emplace_back(SUPPORT_TRY(gather_states(in, rows)));
  } else {
    out.emplace_back(Tensor());
  }
  return out;
}

}  // namespace mdlx::ops
