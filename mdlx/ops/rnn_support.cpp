/*
 * Shared machinery for the recurrent operators: read_rnn_inputs validates X, W, R, B,
 * sequence_lens and the optional state and peephole inputs into an RnnInputs, after which
 * project_inputs multiplies all time steps by W at once and RecurrentWeights multiplies hidden
 * rows by blocks of R at each step. RecurrentWeights keeps either a transposed copy of its matrix
 * for one or two rows at a time or a packed form for the GEMM kernel. prepare_rnn_weights builds
 * these ahead of time from constant W and R, and prepared_w / prepared_r hand them out only while
 * the runtime tensor still has the same data pointer and shape. The vec_* helpers are the per-step
 * element updates, each with an AVX2 path chosen at run time and a scalar fallback.
 */
#include "mdlx/ops/rnn_support.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "mdlx/kernels/elementwise.h"
#include "mdlx/kernels/gemm.h"

namespace mdlx::ops {

namespace {

std::string num(std::size_t v) { return std::to_string(v); }

// Returns a contiguous tensor so callers can index its float data with dense row-major strides.
RunResult<Tensor> float_input(const OpInputs& inputs, std::size_t i, const char* name) {
  const Tensor* t = SUPPORT_TRY(inputs.tensor(i));
  if (t->dtype() != DataType::Float)
    return support::err(
        RunError::wrong_type(std::string(name) + " must be a float tensor, got " + t->describe()));
  return t->contiguous();
}

// An absent input yields an empty optional, while a present input of the wrong type is still an
// error.
RunResult<std::optional<Tensor>> optional_float_input(const OpInputs& inputs, std::size_t i,
                                                      const char* name) {
  if (!inputs.has(i)) return std::optional<Tensor>();
  return std::optional<Tensor>(SUPPORT_TRY(float_input(inputs, i, name)));
}

RunResult<void> expect_shape(const Tensor& t, const Shape& want, const char* name) {
  if (t.shape() != want)
    return support::err(RunError::invalid(std::string(name) + " must have shape " + shape_text(want) +
                                          ", got " + shape_text(t.shape())));
  return support::ok;
}

bool avx2() { return kernels::native_isa() == kernels::Isa::Avx2; }

// Lets these functions use AVX2 and FMA intrinsics; every caller in this file reaches them only
// after avx2() reports that instruction set.
#define MDLX_AVX2_FN __attribute__((target("avx2,fma")))

// Eight lanes per step then a scalar tail: n = 19 runs two vector steps and three scalar ones.
MDLX_AVX2_FN void add_avx2(float* y, const float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_add_ps(_mm256_loadu_ps(y + i), _mm256_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] += x[i];
}

MDLX_AVX2_FN void mul_add_avx2(float* y, const float* a, const float* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i,
                     _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), _mm256_loadu_ps(y + i)));
  for (; i < n; ++i) y[i] += a[i] * b[i];
}

MDLX_AVX2_FN void clip_avx2(float* y, float limit, std::size_t n) {
  const __m256 hi = _mm256_set1_ps(limit), lo = _mm256_set1_ps(-limit);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(y + i), lo), hi));
  for (; i < n; ++i) y[i] = std::min(std::max(y[i], -limit), limit);
}

// In place on c: c = f * c + in * g, with the input-gate product formed first and the forget term
// fused into it.
MDLX_AVX2_FN void lstm_cell_avx2(float* c, const float* f, const float* in, const float* g, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 ig = _mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(g + i));
    _mm256_storeu_ps(c + i, _mm256_fmadd_ps(_mm256_loadu_ps(f + i), _mm256_loadu_ps(c + i), ig));
  }
  for (; i < n; ++i) c[i] = f[i] * c[i] + in[i] * g[i];
}

// h = cand + z * (h - cand), the same value as (1 - z) * cand + z * h but with one fused
// multiply-add per lane.
MDLX_AVX2_FN void gru_update_avx2(float* h, const float* z, const float* cand, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 cv = _mm256_loadu_ps(cand + i);
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(h + i), cv);
    _mm256_storeu_ps(h + i, _mm256_fmadd_ps(_mm256_loadu_ps(z + i), d, cv));
  }
  for (; i < n; ++i) h[i] = cand[i] + z[i] * (h[i] - cand[i]);
}

MDLX_AVX2_FN void mul_avx2(float* y, const float* a, const float* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  for (; i < n; ++i) y[i] = a[i] * b[i];
}

// y += r * (a + b), accumulating into y rather than overwriting it.
MDLX_AVX2_FN void add_reset_product_avx2(float* y, const float* r, const float* a, const float* b,
                                         std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 s = _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(_mm256_loadu_ps(r + i), s, _mm256_loadu_ps(y + i)));
  }
  for (; i < n; ++i) y[i] += r[i] * (a[i] + b[i]);
}

// y[i][j] = sum_p h[i][p] * rt[p][j] for the M rows of h and the columns
// [j0, j1) (a multiple of 8 apart, or ending at n), streaming rt once.
template <int M>
MDLX_AVX2_FN void rows_times_rt_avx2(const float* h, const float* rt, std::size_t k, std::size_t n,
                                     std::size_t j0, std::size_t j1, float* y, std::size_t ldy) {
  // The output columns are zeroed first because every pass below only accumulates into them.
  for (int i = 0; i < M; ++i) std::fill(y + i * ldy + j0, y + i * ldy + j1, 0.0f);
  // jv ends the part covered by full 8-wide vectors: j0 = 0 and j1 = 20 give jv = 16, leaving
  // columns 16 to 19 to the scalar tail.
  const std::size_t jv = j0 + (j1 - j0) / 8 * 8;
  std::size_t p = 0;
  // Four rows of rt are loaded per pass, so each vector load is reused for all M rows of h and
  // four values of p.
  for (; p + 4 <= k; p += 4) {
    __m256 hv[M][4];
    for (int i = 0; i < M; ++i)
      for (int q = 0; q < 4; ++q) hv[i][q] = _mm256_set1_ps(h[i * k + p + q]);
    const float* r0 = rt + p * n;
    for (std::size_t j = j0; j < jv; j += 8) {
      const __m256 a = _mm256_loadu_ps(r0 + j), b = _mm256_loadu_ps(r0 + n + j);
      const __m256 c = _mm256_loadu_ps(r0 + 2 * n + j), d = _mm256_loadu_ps(r0 + 3 * n + j);
      for (int i = 0; i < M; ++i) {
        float* yi = y + i * ldy + j;
        __m256 acc = _mm256_fmadd_ps(hv[i][0], a, _mm256_loadu_ps(yi));
        acc = _mm256_fmadd_ps(hv[i][1], b, acc);
        acc = _mm256_fmadd_ps(hv[i][2], c, acc);
        _mm256_storeu_ps(yi, _mm256_fmadd_ps(hv[i][3], d, acc));
      }
    }
    for (std::size_t j = jv; j < j1; ++j)
      for (int i = 0; i < M; ++i)
        y[i * ldy + j] += h[i * k + p] * r0[j] + h[i * k + p + 1] * r0[n + j] +
                          h[i * k + p + 2] * r0[2 * n + j] + h[i * k + p + 3] * r0[3 * n + j];
  }
  // Handles the last k % 4 values of p, for every column in the range.
  for (; p < k; ++p)
    for (int i = 0; i < M; ++i)
      for (std::size_t j = j0; j < j1; ++j) y[i * ldy + j] += h[i * k + p] * rt[p * n + j];
}

// Only one or two rows have vector forms; any other m, or a machine without AVX2, takes the scalar
// loop, which also zeroes before accumulating.
void rows_times_rt(const float* h, std::size_t m, const float* rt, std::size_t k, std::size_t n,
                   std::size_t j0, std::size_t j1, float* y, std::size_t ldy) {
  if (avx2()) {
    if (m == 1) return rows_times_rt_avx2<1>(h, rt, k, n, j0, j1, y, ldy);
    if (m == 2) return rows_times_rt_avx2<2>(h, rt, k, n, j0, j1, y, ldy);
  }
  for (std::size_t i = 0; i < m; ++i) {
    std::fill(y + i * ldy + j0, y + i * ldy + j1, 0.0f);
    for (std::size_t p = 0; p < k; ++p)
      for (std::size_t j = j0; j < j1; ++j) y[i * ldy + j] += h[i * k + p] * rt[p * n + j];
  }
}

// Above 20, log1p(exp(x)) equals x to float precision, and returning x directly keeps exp from
// growing toward overflow for large inputs.
float softplus(float x) { return x > 20.0f ? x : std::log1p(std::exp(x)); }

}  // namespace

bool rnn_activation_takes_alpha(RnnActivationKind kind) {
  switch (kind) {
    case RnnActivationKind::Affine:
    case RnnActivationKind::LeakyRelu:
    case RnnActivationKind::ThresholdedRelu:
    case RnnActivationKind::ScaledTanh:
    case RnnActivationKind::HardSigmoid:
    case RnnActivationKind::Elu: return true;
    default: return false;
  }
}

bool rnn_activation_takes_beta(RnnActivationKind kind) {
  return kind == RnnActivationKind::Affine || kind == RnnActivationKind::ScaledTanh ||
         kind == RnnActivationKind::HardSigmoid;
}

// Default alpha and beta per kind; kinds with no parameters get zeros, which apply_rnn_activation
// does not read.
RnnActivation rnn_activation(RnnActivationKind kind) {
  switch (kind) {
    case RnnActivationKind::Affine: return {kind, 1.0f, 0.0f};
    case RnnActivationKind::LeakyRelu: return {kind, 0.01f, 0.0f};
    case RnnActivationKind::ThresholdedRelu: return {kind, 1.0f, 0.0f};
    case RnnActivationKind::ScaledTanh: return {kind, 1.0f, 1.0f};
    case RnnActivationKind::HardSigmoid: return {kind, 0.2f, 0.5f};
    case RnnActivationKind::Elu: return {kind, 1.0f, 0.0f};
    default: return {kind, 0.0f, 0.0f};
  }
}

// Works in place on n values; ScaledTanh gives alpha * tanh(beta * x) in three passes,
// ThresholdedRelu keeps x only when strictly above alpha, and Elu uses expm1 to stay accurate near
// zero.
void apply_rnn_activation(const RnnActivation& act, float* x, std::size_t n) {
  const float a = act.alpha, b = act.beta;
  switch (act.kind) {
    case RnnActivationKind::Relu: kernels::activation_array(x, x, n, kernels::Activation::relu()); return;
    case RnnActivationKind::Tanh: kernels::tanh_array(x, x, n); return;
    case RnnActivationKind::Sigmoid:
      kernels::activation_array(x, x, n, kernels::Activation::sigmoid());
      return;
    case RnnActivationKind::Affine:
      for (std::size_t i = 0; i < n; ++i) x[i] = a * x[i] + b;
      return;
    case RnnActivationKind::LeakyRelu:
      kernels::activation_array(x, x, n, kernels::Activation::leaky_relu(a));
      return;
    case RnnActivationKind::ThresholdedRelu:
      for (std::size_t i = 0; i < n; ++i) x[i] = x[i] > a ? x[i] : 0.0f;
      return;
    case RnnActivationKind::ScaledTanh:
      for (std::size_t i = 0; i < n; ++i) x[i] *= b;
      kernels::tanh_array(x, x, n);
      for (std::size_t i = 0; i < n; ++i) x[i] *= a;
      return;
    case RnnActivationKind::HardSigmoid:
      kernels::activation_array(x, x, n, kernels::Activation::hard_sigmoid(a, b));
      return;
    case RnnActivationKind::Elu:
      for (std::size_t i = 0; i < n; ++i) x[i] = x[i] < 0.0f ? a * std::expm1(x[i]) : x[i];
      return;
    case RnnActivationKind::Softsign:
      for (std::size_t i = 0; i < n; ++i) x[i] = x[i] / (1.0f + std::fabs(x[i]));
      return;
    case RnnActivationKind::Softplus:
      for (std::size_t i = 0; i < n; ++i) x[i] = softplus(x[i]);
      return;
  }
}

// With nothing given, the defaults are repeated once per direction (three kinds and two directions
// give six); otherwise exactly that many must be given, and they are used in the given order.
RunResult<std::vector<RnnActivation>> rnn_activations(std::span<const RnnActivation> given,
                                                      std::span<const RnnActivationKind> defaults,
                                                      std::size_t directions) {
  const std::size_t want = defaults.size() * directions;
  std::vector<RnnActivation> out;
  if (given.empty()) {
    for (std::size_t d = 0; d < directions; ++d)
      for (RnnActivationKind k : defaults) out.push_back(rnn_activation(k));
    return out;
  }
  if (given.size() != want)
    return support::err(RunError::invalid(num(given.size()) + " activations given, " + num(want) +
                                          " needed (" + num(defaults.size()) + " per direction)"));
  out.assign(given.begin(), given.end());
  return out;
}

// Layout 0 is [seq, directions, batch, hidden]; layout 1 puts batch first: [batch, seq,
// directions, hidden].
Shape RnnInputs::y_shape() const {
  const auto s = static_cast<std::int64_t>(seq), b = static_cast<std::int64_t>(batch),
             d = static_cast<std::int64_t>(directions), h = static_cast<std::int64_t>(hidden);
  return layout == 0 ? Shape{s, d, b, h} : Shape{b, s, d, h};
}

Shape RnnInputs::state_shape() const {
  const auto b = static_cast<std::int64_t>(batch), d = static_cast<std::int64_t>(directions),
             h = static_cast<std::int64_t>(hidden);
  return layout == 0 ? Shape{d, b, h} : Shape{b, d, h};
}

RunResult<RnnInputs> read_rnn_inputs(const OpInputs& inputs, const RnnForm& form) {
  if (form.layout != 0 && form.layout != 1)
    return support::err(RunError::invalid("layout must be 0 or 1, got " + std::to_string(form.layout)));
  RnnInputs in;
  in.layout = form.layout;
  in.directions = form.directions;
  in.x = SUPPORT_TRY(float_input(inputs, 0, "X"));
  in.w = SUPPORT_TRY(float_input(inputs, 1, "W"));
  in.r = SUPPORT_TRY(float_input(inputs, 2, "R"));
  if (in.x.rank() != 3) return support::err(RunError::invalid("X must have rank 3, got " + in.x.describe()));
  if (in.w.rank() != 3) return support::err(RunError::invalid("W must have rank 3, got " + in.w.describe()));
  if (in.r.rank() != 3) return support::err(RunError::invalid("R must have rank 3, got " + in.r.describe()));
  const auto dim = [](const Tensor& t, std::size_t i) { return static_cast<std::size_t>(t.dim(i)); };
  in.seq = dim(in.x, form.layout == 0 ? 0 : 1);
  in.batch = dim(in.x, form.layout == 0 ? 1 : 0);
  in.input = dim(in.x, 2);
  // A hidden_size of 0 means take it from R's last dimension; a non-zero one must still match it.
  in.hidden = form.hidden_size != 0 ? form.hidden_size : dim(in.r, 2);
  if (dim(in.r, 2) != in.hidden)
    return support::err(
        RunError::invalid("hidden_size is " + num(in.hidden) + " but R is " + in.r.describe()));
  const auto d = static_cast<std::int64_t>(form.directions);
  const auto gh = static_cast<std::int64_t>(form.gates * in.hidden);
  const auto h = static_cast<std::int64_t>(in.hidden);
  // W and R carry one matrix per direction along their first axis.
  if (in.w.dim(0) != d || in.r.dim(0) != d)
    return support::err(RunError::invalid(std::to_string(d) + (d == 1 ? " direction" : " directions") +
                                          " asked, but W is " + in.w.describe() + " and R is " +
                                          in.r.describe()));
  if (in.w.dim(1) != gh)
    return support::err(RunError::invalid("W must have " + std::to_string(gh) + " rows (" + num(form.gates) +
                                          " gates of " + num(in.hidden) + "), got " + in.w.describe()));
  if (dim(in.w, 2) != in.input)
    return support::err(
        RunError::invalid("X has " + num(in.input) + " input features but W is " + in.w.describe()));
  // R must be [directions, gates*hidden, hidden]; B, when present, has 2*gates*hidden values per
  // direction.
  SUPPORT_TRY(expect_shape(in.r, {d, gh, h}, "R"));
  in.bias = SUPPORT_TRY(optional_float_input(inputs, 3, "B"));
  if (in.bias) SUPPORT_TRY(expect_shape(*in.bias, {d, 2 * gh}, "B"));

  // Without sequence_lens, every batch entry runs the full sequence, capped so the length fits an
  // int32.
  in.lengths.assign(in.batch, static_cast<std::int32_t>(std::min<std::size_t>(in.seq, INT32_MAX)));
  if (inputs.has(4)) {
    const Tensor* lens = SUPPORT_TRY(inputs.tensor(4));
    if (lens->dtype() != DataType::Int32)
      return support::err(
          RunError::wrong_type("sequence_lens must be an integer tensor, got " + lens->describe()));
    if (lens->rank() != 1 || static_cast<std::size_t>(lens->dim(0)) != in.batch)
      return support::err(RunError::invalid("sequence_lens must hold " + num(in.batch) + " lengths, got " +
                                            lens->describe()));
    in.lengths = lens->to_vector<std::int32_t>();
    // Each given length must lie in [0, seq]; a length of 0 is accepted and handled by
    // clear_empty_entries.
    for (std::int32_t v : in.lengths)
      if (v < 0 || static_cast<std::size_t>(v) > in.seq)
        return support::err(RunError::invalid("sequence length " + std::to_string(v) +
                                              " is out of range for a sequence of " + num(in.seq)));
  }
  static const char* const kStateNames[] = {"initial_h", "initial_c"};
  const Shape state = in.state_shape();
  // Inputs 5 and 6 are initial_h and initial_c; one entry is pushed per requested state even when
  // absent, so states[k] always corresponds to input 5 + k.
  for (std::size_t k = 0; k < form.state_inputs && k < 2; ++k) {
    std::optional<Tensor> s = SUPPORT_TRY(optional_float_input(inputs, 5 + k, kStateNames[k]));
    if (s) SUPPORT_TRY(expect_shape(*s, state, kStateNames[k]));
    in.states.push_back(std::move(s));
  }
  // P is read from input 7 only for forms with peepholes, with three hidden-sized vectors per
  // direction.
  if (form.peepholes) {
    in.peepholes = SUPPORT_TRY(optional_float_input(inputs, 7, "P"));
    if (in.peepholes) SUPPORT_TRY(expect_shape(*in.peepholes, {d, 3 * h}, "P"));
  }
  return in;
}

// Writes X times W_d transposed, plus the per-column bias if given, for all seq*batch rows at once
// into out with row stride gates*hidden; a prepared w replaces the direction's slice of W.
void project_inputs(const RnnInputs& in, std::size_t d, std::size_t gates, const float* bias, float* out,
                    const RecurrentWeights* w) {
  const std::size_t rows = in.seq * in.batch, gh = gates * in.hidden;
  if (rows == 0 || gh == 0) return;
  kernels::Epilogue ep;
  if (bias) {
    ep.bias_kind = kernels::BiasKind::PerColumn;
    ep.bias = bias;
  }
  if (w) return w->multiply(in.x.data<float>(), rows, out, gh, ep);
  // With no input features the product is zero, so each row is just the bias or zeros.
  if (in.input == 0) {
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t j = 0; j < gh; ++j) out[r * gh + j] = bias ? bias[j] : 0.0f;
    return;
  }
  // W_d starts d*gh*input floats in; it is gh x input row-major, so a transposed view gives the
  // input x gh operand.
  const float* wd = in.w.data<float>() + d * gh * in.input;
  kernels::sgemm(rows, gh, in.input, kernels::MatrixView::row_major(in.x.data<float>(), in.input),
                 kernels::MatrixView::transposed(wd, in.input), out, gh, ep);
}

namespace {

// rt[p][j] = r[j][p] for an n x k row-major r, in cache-sized tiles.
void transpose_into(const float* r, std::size_t n, std::size_t k, float* rt) {
  // 32 x 32 tiles keep both the read and the written block small, instead of striding through the
  // whole of rt for each source row.
  constexpr std::size_t kTile = 32;
  for (std::size_t j0 = 0; j0 < n; j0 += kTile)
    for (std::size_t p0 = 0; p0 < k; p0 += kTile) {
      const std::size_t j1 = std::min(n, j0 + kTile), p1 = std::min(k, p0 + kTile);
      for (std::size_t j = j0; j < j1; ++j)
        for (std::size_t p = p0; p < p1; ++p) rt[p * n + j] = r[j * k + p];
    }
}

}  // namespace

// For at most two rows per multiply the matrix is stored transposed as k x n for rows_times_rt;
// for more rows it is packed for the GEMM kernel. An empty matrix keeps only its sizes and
// multiply handles it.
RunResult<RecurrentWeights> RecurrentWeights::make(const float* r, std::size_t n, std::size_t k,
                                                   std::size_t rows) {
  RecurrentWeights w;
  w.n_ = n;
  w.k_ = k;
  if (n == 0 || k == 0) return w;
  if (rows <= 2) {
    w.rt_ = SUPPORT_TRY(
        Tensor::empty(DataType::Float, {static_cast<std::int64_t>(k), static_cast<std::int64_t>(n)}));
    transpose_into(r, n, k, w.rt_.mutable_data<float>());
  } else {
    w.packed_ = std::make_shared<const kernels::PackedB>(
        kernels::PackedB::pack(kernels::MatrixView::transposed(r, k), k, n));
  }
  return w;
}

// Builds the transposed copy and the packed form together, so the result serves any row count.
RunResult<RecurrentWeights> RecurrentWeights::make_any(const float* r, std::size_t n, std::size_t k) {
  RecurrentWeights w = SUPPORT_TRY(make(r, n, k, 1));
  if (n != 0 && k != 0)
    w.packed_ = std::make_shared<const kernels::PackedB>(
        kernels::PackedB::pack(kernels::MatrixView::transposed(r, k), k, n));
  return w;
}

// y = x times the stored n x k matrix transposed, plus an optional per-column bias, for m rows of
// x with k values each, writing rows of y ldy apart.
void RecurrentWeights::multiply(const float* x, std::size_t m, float* y, std::size_t ldy,
                                const kernels::Epilogue& ep) const {
  if (n_ == 0 || m == 0) return;
  // With k 0 the product is empty, so y gets the bias or zeros.
  if (k_ == 0) {
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n_; ++j) y[i * ldy + j] = ep.bias ? ep.bias[j] : 0.0f;
    return;
  }
  // The packed path takes more than two rows, or any row count when no transposed copy was built.
  if (packed_ && (m > 2 || rt_.numel() == 0))
    return kernels::sgemm(kernels::MatrixView::row_major(x, k_), m, *packed_, y, ldy, ep);
  // Column blocks of 256 over the pool once a product is big enough to share.
  constexpr std::size_t kBlock = 256;
  const float* rt = rt_.data<float>();
  const std::size_t blocks = (n_ + kBlock - 1) / kBlock;
  // Products under 2^17 multiply-adds run as one chunk; larger ones split per 256-column block, so
  // n = 1024 and k = 512 give four blocks with grain 1.
  const std::size_t grain = k_ * n_ < (std::size_t{1} << 17) ? blocks : 1;
  pool::parallel_for(0, blocks, grain, [&](std::size_t b0, std::size_t b1) {
    const std::size_t j0 = b0 * kBlock, j1 = std::min(n_, b1 * kBlock);
    // Rows go in pairs to match the one- and two-row kernels, an odd m ending with a single row;
    // the bias is added afterwards because those kernels zero their output first.
    for (std::size_t i = 0; i < m; i += 2) {
      const std::size_t rows = std::min<std::size_t>(2, m - i);
      rows_times_rt(x + i * k_, rows, rt, k_, n_, j0, j1, y + i * ldy, ldy);
      if (ep.bias)
        for (std::size_t r = 0; r < rows; ++r)
          for (std::size_t j = j0; j < j1; ++j) y[(i + r) * ldy + j] += ep.bias[j];
    }
  });
}

// Inputs 1 (W) and 2 (R) are prepared only when float, rank 3, contiguous, non-empty and with one
// matrix per direction. R is split by blocks, each a [first, last) range of gates in units of
// hidden rows. Returns null when neither could be prepared or a build fails.
std::shared_ptr<const PreparedRnnWeights> prepare_rnn_weights(
    std::span<const Tensor* const> constants, std::size_t directions,
    std::span<const std::pair<std::size_t, std::size_t>> blocks) {
  const auto usable = [&](std::size_t i) {
    const Tensor* t = i < constants.size() ? constants[i] : nullptr;
    return t && t->dtype() == DataType::Float && t->rank() == 3 && t->is_contiguous() && t->numel() > 0 &&
                   static_cast<std::size_t>(t->dim(0)) == directions
               ? t
               : nullptr;
  };
  const Tensor* w = usable(1);
  const Tensor* r = usable(2);
  auto p = std::make_shared<PreparedRnnWeights>();
  if (w) {
    const auto n = static_cast<std::size_t>(w->dim(1)), k = static_cast<std::size_t>(w->dim(2));
    for (std::size_t d = 0; d < directions; ++d) {
      auto made = RecurrentWeights::make_any(w->data<float>() + d * n * k, n, k);
      if (!made) return nullptr;
      p->w.push_back(std::move(*made));
    }
    // The data pointer and shape are kept so prepared_w and prepared_r can tell whether a runtime
    // tensor is the one prepared.
    p->w_from = w->raw_data();
    p->w_shape = w->shape();
  }
  if (r) {
    const auto n = static_cast<std::size_t>(r->dim(1)), h = static_cast<std::size_t>(r->dim(2));
    for (const auto& [first, last] : blocks)
      if (last * h > n) r = nullptr;
    for (std::size_t d = 0; r && d < directions; ++d) {
      std::vector<RecurrentWeights> parts;
      for (const auto& [first, last] : blocks) {
        auto made =
            RecurrentWeights::make_any(r->data<float>() + (d * n + first * h) * h, (last - first) * h, h);
        if (!made) return nullptr;
        parts.push_back(std::move(*made));
      }
      p->r.push_back(std::move(parts));
    }
    if (r) {
      p->r_from = r->raw_data();
      p->r_shape = r->shape();
    }
  }
  if (p->w.empty() && p->r.empty()) return nullptr;
  return p;
}

// Returns the prepared W for direction d only while input 1 is still the same contiguous tensor
// data and shape; otherwise null, and the caller multiplies by W directly.
const RecurrentWeights* prepared_w(const PreparedRnnWeights* prepared, const OpInputs& inputs,
                                   std::size_t d) {
  const Value* v = inputs.value(1);
  const Tensor* t = v ? v->as_tensor() : nullptr;
  if (!prepared || !t || prepared->w.empty() || t->raw_data() != prepared->w_from ||
      t->shape() != prepared->w_shape || !t->is_contiguous())
    return nullptr;
  return &prepared->w[d];
}

const std::vector<RecurrentWeights>* prepared_r(const PreparedRnnWeights* prepared, const OpInputs& inputs,
                                                std::size_t d) {
  const Value* v = inputs.value(2);
  const Tensor* t = v ? v->as_tensor() : nullptr;
  if (!prepared || !t || prepared->r.empty() || t->raw_data() != prepared->r_from ||
      t->shape() != prepared->r_shape || !t->is_contiguous())
    return nullptr;
  return &prepared->r[d];
}

// Uses the prepared blocks when they match input 2, otherwise builds them from R with batch as the
// row hint. With gates 4, hidden 16 and block {0, 3}, direction d starts at d*1024 floats and the
// block is 48 x 16.
RunResult<std::vector<RecurrentWeights>> recurrent_blocks(
    const RnnInputs& in, const PreparedRnnWeights* prepared, const OpInputs& inputs, std::size_t d,
    std::size_t gates, std::span<const std::pair<std::size_t, std::size_t>> blocks) {
  if (const auto* r = prepared_r(prepared, inputs, d)) return *r;
  std::vector<RecurrentWeights> out;
  const std::size_t h = in.hidden;
  const float* r = in.r.data<float>() + d * gates * h * h;
  for (const auto& [first, last] : blocks)
    out.push_back(SUPPORT_TRY(RecurrentWeights::make(r + first * h * h, (last - first) * h, h, in.batch)));
  return out;
}

// Zeroes the hidden-sized row of each batch entry whose sequence length is 0.
void clear_empty_entries(const RnnInputs& in, float* rows) {
  for (std::size_t b = 0; b < in.batch; ++b)
    if (in.lengths[b] == 0) std::fill_n(rows + b * in.hidden, in.hidden, 0.0f);
}

// rows[d] holds batch rows of hidden values for direction d; state_offset places each one
// according to the layout.
RunResult<Tensor> gather_states(const RnnInputs& in, std::span<const float* const> rows) {
  Tensor out = SUPPORT_TRY(Tensor::empty(DataType::Float, in.state_shape()));
  float* p = out.mutable_data<float>();
  for (std::size_t d = 0; d < in.directions; ++d)
    for (std::size_t b = 0; b < in.batch; ++b)
      std::copy_n(rows[d] + b * in.hidden, in.hidden, p + in.state_offset(d, b));
  return out;
}

void vec_add(float* y, const float* x, std::size_t n) {
  if (avx2()) return add_avx2(y, x, n);
  for (std::size_t i = 0; i < n; ++i) y[i] += x[i];
}

void vec_mul_add(float* y, const float* a, const float* b, std::size_t n) {
  if (avx2()) return mul_add_avx2(y, a, b, n);
  for (std::size_t i = 0; i < n; ++i) y[i] += a[i] * b[i];
}

void vec_clip(float* y, float limit, std::size_t n) {
  if (avx2()) return clip_avx2(y, limit, n);
  for (std::size_t i = 0; i < n; ++i) y[i] = std::min(std::max(y[i], -limit), limit);
}

void vec_one_minus(float* y, const float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] = 1.0f - x[i];
}

void vec_mul(float* y, const float* a, const float* b, std::size_t n) {
  if (avx2()) return mul_avx2(y, a, b, n);
  for (std::size_t i = 0; i < n; ++i) y[i] = a[i] * b[i];
}

void vec_lstm_cell(float* c, const float* f, const float* i, const float* g, std::size_t n) {
  if (avx2()) return lstm_cell_avx2(c, f, i, g, n);
  for (std::size_t k = 0; k < n; ++k) c[k] = f[k] * c[k] + i[k] * g[k];
}

void vec_gru_update(float* h, const float* z, const float* cand, std::size_t n) {
  if (avx2()) return gru_update_avx2(h, z, cand, n);
  for (std::size_t i = 0; i < n; ++i) h[i] = cand[i] + z[i] * (h[i] - cand[i]);
}

void vec_add_reset_product(float* y, const float* r, const float* a, const float* b, std::size_t n) {
  if (avx2()) return add_reset_product_avx2(y, r, a, b, n);
  for (std::size_t i = 0; i < n; ++i) y[i] += r[i] * (a[i] + b[i]);
}

}  // namespace mdlx::ops
