#include "mdlx/kernels/int8_pointwise.h"

// GCC 12's AVX-512 headers give many intrinsics an undefined pass-through
// operand (`__m512 __Y = __Y;`), which -Wmaybe-uninitialized reports once
// they are inlined here; nothing is read uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "mdlx/kernels/gemm_driver.h"
#include "mdlx/kernels/quantize.h"
#include "mdlx/kernels/simd_avx512.h"
#include "mdlx/pool.h"

namespace mdlx::kernels {

using detail::precondition_failed;
using detail::round_up;

namespace {

constexpr std::size_t kQMR = 12;          // rows of a weight panel
constexpr std::size_t kQNR = 32;          // columns of an activation block
constexpr std::size_t kStepW = kQMR * 4;  // weight bytes of one 4-deep step
constexpr std::size_t kStepA = kQNR * 4;  // activation bytes of one 4-deep step
// Packed activations quantised ahead of the product: whole items up to
// about half a core's L2.
constexpr std::size_t kGroupBytes = std::size_t{512} << 10;

// ---- scratch ----------------------------------------------------------------

struct FreeBytes {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;

AlignedBytes aligned_bytes(std::size_t n) {
  void* p = std::aligned_alloc(64, round_up(std::max<std::size_t>(n, 1), 64));
  if (p == nullptr) precondition_failed("out of memory for int8 convolution scratch");
  return AlignedBytes(static_cast<std::uint8_t*>(p));
}

// The packed activations of one call. Allocated per call: the pool's
// allocator settings keep freed blocks, so a repeated size costs no fresh
// pages.
class Scratch {
 public:
  explicit Scratch(std::size_t bytes) : data_(aligned_bytes(bytes)) {}
  std::uint8_t* data() const { return data_.get(); }

 private:
  AlignedBytes data_;
};

// ---- activation packing -----------------------------------------------------

// Quantises channels [4*s0, 4*s1) (of k, the rest zero) of one item's
// x (k x n) into the blocks of `out`: block b, step s holds 128 bytes, the
// four channels 4s..4s+3 of pixel 32b + j in bytes 4j..4j+3. Pixels past n
// are zero.
struct PackArgs {
  const float* x;
  std::size_t k, n;
  float scale;
  std::int32_t zero_point;
  std::uint8_t* out;
  std::size_t steps;  // ceil(k / 4)
};

void pack_portable(const PackArgs& a, std::size_t s0, std::size_t s1) {
  const float lo = static_cast<float>(0 - a.zero_point), hi = static_cast<float>(255 - a.zero_point);
  const std::size_t blocks = (a.n + kQNR - 1) / kQNR;
  for (std::size_t s = s0; s < s1; ++s)
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint8_t* dst = a.out + (b * a.steps + s) * kStepA;
      std::memset(dst, 0, kStepA);
      const std::size_t j0 = b * kQNR, nr = std::min(kQNR, a.n - j0);
      for (std::size_t c = 0; c < 4 && 4 * s + c < a.k; ++c) {
        const float* row = a.x + (4 * s + c) * a.n + j0;
        for (std::size_t j = 0; j < nr; ++j)
          dst[j * 4 + c] = quantize_one<std::uint8_t>(row[j] / a.scale, lo, hi, a.zero_point);
      }
    }
}

#define MDLX_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma")))

// quantize_run's rounding on 16 values: divide, clamp (a NaN becomes lo),
// round to even, convert, shift by the zero point.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma"), always_inline)) inline __m512i
quant16(__m512 v, __m512 scale, __m512 lo, __m512 hi, __m512i zp) {
  v = _mm512_div_ps(v, scale);
  v = _mm512_min_ps(_mm512_max_ps(v, lo), hi);
  v = _mm512_roundscale_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm512_add_epi32(_mm512_cvttps_epi32(v), zp);
}

// The same with AVX-512: the lanes of one pixel's four channels are OR-ed
// together from shifted 32-bit values, no shuffles.
MDLX_VNNI void pack_avx512(const PackArgs& a, std::size_t s0, std::size_t s1) {
  const __m512 vs = _mm512_set1_ps(a.scale);
  const __m512 lo = _mm512_set1_ps(static_cast<float>(0 - a.zero_point));
  const __m512 hi = _mm512_set1_ps(static_cast<float>(255 - a.zero_point));
  const __m512i vz = _mm512_set1_epi32(a.zero_point);
  const std::size_t blocks = (a.n + kQNR - 1) / kQNR;
  for (std::size_t s = s0; s < s1; ++s) {
    const std::size_t c0 = 4 * s, rows = std::min<std::size_t>(4, a.k - c0);
    const float* r0 = a.x + c0 * a.n;
    const float* r1 = rows > 1 ? r0 + a.n : r0;
    const float* r2 = rows > 2 ? r0 + 2 * a.n : r0;
    const float* r3 = rows > 3 ? r0 + 3 * a.n : r0;
    // Channels past k read row 0 again and are masked to zero.
    const __m512i keep1 = _mm512_set1_epi32(rows > 1 ? -1 : 0);
    const __m512i keep2 = _mm512_set1_epi32(rows > 2 ? -1 : 0);
    const __m512i keep3 = _mm512_set1_epi32(rows > 3 ? -1 : 0);
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t j0 = b * kQNR, nr = std::min(kQNR, a.n - j0);
      const __mmask16 m0 = nr >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << nr) - 1);
      const __mmask16 m1 = nr >= 32  ? __mmask16(0xFFFF)
                           : nr > 16 ? __mmask16((1u << (nr - 16)) - 1)
                                     : __mmask16(0);
      std::uint8_t* dst = a.out + (b * a.steps + s) * kStepA;
      for (int h = 0; h < 2; ++h) {
        const __mmask16 m = h == 0 ? m0 : m1;
        const std::size_t off = j0 + 16 * static_cast<std::size_t>(h);
        const __m512i q0 = quant16(_mm512_maskz_loadu_ps(m, r0 + off), vs, lo, hi, vz);
        const __m512i q1 =
            _mm512_and_si512(quant16(_mm512_maskz_loadu_ps(m, r1 + off), vs, lo, hi, vz), keep1);
        const __m512i q2 =
            _mm512_and_si512(quant16(_mm512_maskz_loadu_ps(m, r2 + off), vs, lo, hi, vz), keep2);
        const __m512i q3 =
            _mm512_and_si512(quant16(_mm512_maskz_loadu_ps(m, r3 + off), vs, lo, hi, vz), keep3);
        __m512i d = _mm512_or_si512(_mm512_or_si512(q0, _mm512_slli_epi32(q1, 8)),
                                    _mm512_or_si512(_mm512_slli_epi32(q2, 16), _mm512_slli_epi32(q3, 24)));
        d = _mm512_maskz_mov_epi32(m, d);  // pixels past n: zero, as the portable path leaves them
        _mm512_store_si512(reinterpret_cast<__m512i*>(dst + 64 * h), d);
      }
    }
  }
}

// ---- micro-kernels ----------------------------------------------------------

// What a micro-kernel needs to finish its 12 x 32 block: pointers are
// offset to the block's first row / column.
struct TileOut {
  float* c;
  std::size_t ldc, mr, nr;
  const std::int32_t* row_sums;
  const float* scales;  // xs * ws[m]
  const float* bias;    // null when absent
  std::int32_t zero_point;
  const Activation* activation;
  bool plain;  // no activation, no post affine: stored as computed
  Isa isa;     // of the write-out through store_tile
};

// Sends a block of finished values (v * s, before the bias), held as four
// 6 x 16 quarters, through the f32 GEMM's write-out: scale 1 and the bias
// as the row bias give round(v + bias), the chain's separate Add.
void finish_quarters(float (*t)[detail::kMR * detail::kNR], const TileOut& o) {
  using detail::kMR;
  using detail::kNR;
  for (std::size_t q = 0; q < 4; ++q) {
    const std::size_t r0 = (q / 2) * kMR, j0 = (q % 2) * kNR;
    if (r0 >= o.mr || j0 >= o.nr) continue;
    const detail::TileEpilogue ep{o.bias != nullptr ? o.bias + r0 : nullptr, nullptr, *o.activation, 1.0f};
    detail::store_tile(t[q], o.c + r0 * o.ldc + j0, o.ldc, std::min(kMR, o.mr - r0), std::min(kNR, o.nr - j0),
                       false, &ep, o.isa);
  }
}

// The integer block in plain C++; `inline` so that the AVX2 clone below
// gets its own, vectorised for AVX2, copy.
__attribute__((always_inline)) inline void micro_plain(std::size_t steps, const std::uint8_t* a,
                                                       const std::int8_t* w, const TileOut& o) {
  std::int32_t acc[kQMR][kQNR] = {};
  for (std::size_t s = 0; s < steps; ++s) {
    const std::uint8_t* as = a + s * kStepA;
    const std::int8_t* ws = w + s * kStepW;
    // Written so that compilers vectorise it over j.
    for (std::size_t r = 0; r < kQMR; ++r) {
      const std::int32_t w0 = ws[r * 4], w1 = ws[r * 4 + 1], w2 = ws[r * 4 + 2], w3 = ws[r * 4 + 3];
      std::int32_t* ar = acc[r];
      for (std::size_t j = 0; j < kQNR; ++j)
        ar[j] += as[j * 4] * w0 + as[j * 4 + 1] * w1 + as[j * 4 + 2] * w2 + as[j * 4 + 3] * w3;
    }
  }
  alignas(64) float t[4][detail::kMR * detail::kNR];
  for (std::size_t r = 0; r < o.mr; ++r) {
    const std::int32_t corr = o.zero_point * o.row_sums[r];
    const float s = o.scales[r];
    for (std::size_t j = 0; j < o.nr; ++j) {
      float v = static_cast<float>(acc[r][j] - corr);
      v = v * s;
      if (o.plain) {
        if (o.bias != nullptr) v = v + o.bias[r];
        o.c[r * o.ldc + j] = v;
      } else {
        t[(r / detail::kMR) * 2 + j / detail::kNR][(r % detail::kMR) * detail::kNR + j % detail::kNR] = v;
      }
    }
  }
  if (!o.plain) finish_quarters(t, o);
}

void micro_portable(std::size_t steps, const std::uint8_t* a, const std::int8_t* w, const TileOut& o) {
  micro_plain(steps, a, w, o);
}

// The same source compiled for AVX2, for CPUs without VNNI: integer sums
// are exact, so it gives the portable path's results.
__attribute__((target("avx2"))) void micro_avx2(std::size_t steps, const std::uint8_t* a,
                                                const std::int8_t* w, const TileOut& o) {
  micro_plain(steps, a, w, o);
}

// 12 x 32 with AVX-512 VNNI: per 4-deep step two 64-byte activation loads,
// twelve broadcast weight words and 24 vpdpbusd (u8 activations x s8
// weights, exact i32 sums). The whole depth stays in the accumulators.
// Each finished row is written from its registers: v = float(acc - xzp *
// rowsum) * s, then + bias (a separate add, as the chain's Add), and for
// an activation the f32 write-out's steps, + 0 and act.
template <ActivationKind K>
MDLX_VNNI void micro_vnni(std::size_t steps, const std::uint8_t* a, const std::int8_t* w, const TileOut& o) {
#define MDLX_Q_ACC(r) __m512i c##r##0 = _mm512_setzero_si512(), c##r##1 = _mm512_setzero_si512();
  // clang-format off
  MDLX_Q_ACC(0) MDLX_Q_ACC(1) MDLX_Q_ACC(2) MDLX_Q_ACC(3) MDLX_Q_ACC(4) MDLX_Q_ACC(5)
  MDLX_Q_ACC(6) MDLX_Q_ACC(7) MDLX_Q_ACC(8) MDLX_Q_ACC(9) MDLX_Q_ACC(a) MDLX_Q_ACC(b)
  // clang-format on
#undef MDLX_Q_ACC
#define MDLX_Q_ROW(r, i)                            \
  {                                                 \
    std::int32_t word;                              \
    std::memcpy(&word, w + (i)*4, 4);               \
    const __m512i wv = _mm512_set1_epi32(word);     \
    c##r##0 = _mm512_dpbusd_epi32(c##r##0, a0, wv); \
    c##r##1 = _mm512_dpbusd_epi32(c##r##1, a1, wv); \
  }
  for (std::size_t s = 0; s < steps; ++s) {
    const __m512i a0 = _mm512_load_si512(reinterpret_cast<const __m512i*>(a));
    const __m512i a1 = _mm512_load_si512(reinterpret_cast<const __m512i*>(a + 64));
    // clang-format off
    MDLX_Q_ROW(0, 0) MDLX_Q_ROW(1, 1) MDLX_Q_ROW(2, 2) MDLX_Q_ROW(3, 3)
    MDLX_Q_ROW(4, 4) MDLX_Q_ROW(5, 5) MDLX_Q_ROW(6, 6) MDLX_Q_ROW(7, 7)
    MDLX_Q_ROW(8, 8) MDLX_Q_ROW(9, 9) MDLX_Q_ROW(a, 10) MDLX_Q_ROW(b, 11)
    // clang-format on
    a += kStepA;
    w += kStepW;
  }
#undef MDLX_Q_ROW
  const __mmask16 m0 = o.nr >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << o.nr) - 1);
  const __mmask16 m1 = o.nr >= 32  ? __mmask16(0xFFFF)
                       : o.nr > 16 ? __mmask16((1u << (o.nr - 16)) - 1)
                                   : __mmask16(0);
  const avx512::Finish fin(*o.activation);
  const __m512 zero = _mm512_setzero_ps();
#define MDLX_Q_OUT(r, i)                                                               \
  if ((i) < o.mr) {                                                                    \
    const __m512i corr = _mm512_set1_epi32(o.zero_point * o.row_sums[i]);              \
    const __m512 s = _mm512_set1_ps(o.scales[i]);                                      \
    __m512 v0 = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(c##r##0, corr)), s); \
    __m512 v1 = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(c##r##1, corr)), s); \
    if (o.bias != nullptr || !o.plain) {                                               \
      const __m512 bv = _mm512_set1_ps(o.bias != nullptr ? o.bias[i] : 0.0f);          \
      v0 = _mm512_add_ps(v0, bv);                                                      \
      v1 = _mm512_add_ps(v1, bv);                                                      \
    }                                                                                  \
    if (!o.plain) {                                                                    \
      v0 = avx512::activate<K>(_mm512_add_ps(v0, zero), fin);                          \
      v1 = avx512::activate<K>(_mm512_add_ps(v1, zero), fin);                          \
    }                                                                                  \
    float* cr = o.c + (i)*o.ldc;                                                       \
    _mm512_mask_storeu_ps(cr, m0, v0);                                                 \
    _mm512_mask_storeu_ps(cr + 16, m1, v1);                                            \
  }
  // clang-format off
  MDLX_Q_OUT(0, 0) MDLX_Q_OUT(1, 1) MDLX_Q_OUT(2, 2) MDLX_Q_OUT(3, 3)
  MDLX_Q_OUT(4, 4) MDLX_Q_OUT(5, 5) MDLX_Q_OUT(6, 6) MDLX_Q_OUT(7, 7)
  MDLX_Q_OUT(8, 8) MDLX_Q_OUT(9, 9) MDLX_Q_OUT(a, 10) MDLX_Q_OUT(b, 11)
  // clang-format on
#undef MDLX_Q_OUT
}

#undef MDLX_VNNI

bool cpu_has_vnni() {
  // __builtin_cpu_supports reads libgcc's CPU model, set up before main.
  static const bool v = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
  return v;
}

}  // namespace

void Int8Pointwise::Free::operator()(void* p) const { std::free(p); }

bool Int8Pointwise::uses_vnni(Isa isa) { return usable(isa) == Isa::Avx2 && cpu_has_vnni(); }

Int8Pointwise Int8Pointwise::create(std::size_t out_channels, std::size_t in_channels,
                                    const std::int8_t* weights, const float* weight_scales, const float* bias,
                                    Activation activation) {
  if (out_channels == 0 || in_channels == 0 || in_channels > kMaxInChannels || weights == nullptr ||
      weight_scales == nullptr)
    precondition_failed("Int8Pointwise: invalid parameters");
  Int8Pointwise c;
  c.m_ = out_channels;
  c.k_ = in_channels;
  c.activation_ = activation;
  const std::size_t panels = (out_channels + kQMR - 1) / kQMR, steps = (in_channels + 3) / 4;
  const std::size_t bytes = panels * steps * kStepW;
  void* p = std::aligned_alloc(64, round_up(bytes, 64));
  if (p == nullptr) precondition_failed("out of memory for int8 weights");
  c.panels_ = std::shared_ptr<std::int8_t>(static_cast<std::int8_t*>(p), Free{});
  std::int8_t* d = c.panels_.get();
  std::memset(d, 0, round_up(bytes, 64));
  c.row_sums_.assign(panels * kQMR, 0);
  for (std::size_t i = 0; i < out_channels; ++i) {
    const std::int8_t* row = weights + i * in_channels;
    std::int8_t* panel = d + (i / kQMR) * steps * kStepW + (i % kQMR) * 4;
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < in_channels; ++k) {
      panel[(k / 4) * kStepW + k % 4] = row[k];
      sum += row[k];
    }
    c.row_sums_[i] = sum;
  }
  c.weight_scales_.assign(weight_scales, weight_scales + out_channels);
  if (bias != nullptr) c.bias_.assign(bias, bias + out_channels);
  if (!cpu_has_vnni() && in_channels <= kExactF32Depth)
    c.float_weights_ = std::make_shared<const PackedA>(c.float_weights());
  return c;
}

PackedA Int8Pointwise::float_weights() const {
  const std::size_t steps = (k_ + 3) / 4;
  std::vector<float> w(m_ * k_);
  for (std::size_t i = 0; i < m_; ++i) {
    const std::int8_t* panel = panels_.get() + (i / kQMR) * steps * kStepW + (i % kQMR) * 4;
    for (std::size_t k = 0; k < k_; ++k) w[i * k_ + k] = panel[(k / 4) * kStepW + k % 4];
  }
  return PackedA::pack(MatrixView::row_major(w.data(), k_), m_, k_);
}

// The integer sums through the f32 GEMM, then the VNNI path's write-out:
// v = float(sum) * s, then the bias as a separate add, or the f32 write-out.
void Int8Pointwise::run_f32(const float* x, std::size_t batch, std::size_t n, float* y, float scale,
                            std::int32_t zero_point, const std::vector<float>& scales, Isa isa) const {
  using detail::kMR;
  using detail::kNR;
  const std::size_t m = m_, k = k_;
  std::optional<PackedA> local;
  if (!float_weights_) local.emplace(float_weights());
  const PackedA& w = float_weights_ ? *float_weights_ : *local;
  const float lo = static_cast<float>(0 - zero_point), hi = static_cast<float>(255 - zero_point);
  const bool plain = activation_.kind == ActivationKind::None && !activation_.has_post();
  std::vector<float> q(k * n);
  for (std::size_t b = 0; b < batch; ++b) {
    const float* xb = x + b * k * n;
    float* yb = y + b * m * n;
    // The quantised input less its zero point: whole numbers in [-255, 255].
    for (std::size_t i = 0; i < k * n; ++i)
      q[i] = static_cast<float>(
          static_cast<std::int32_t>(quantize_one<std::uint8_t>(xb[i] / scale, lo, hi, zero_point)) -
          zero_point);
    sgemm(w, MatrixView::row_major(q.data(), n), n, yb, n, Epilogue{}, isa);
    pool::parallel_for(0, (m + kMR - 1) / kMR, 1, [&](std::size_t p0, std::size_t p1) {
      alignas(64) float t[kMR * kNR];
      for (std::size_t r0 = p0 * kMR; r0 < std::min(m, p1 * kMR); r0 += kMR) {
        const std::size_t mr = std::min(kMR, m - r0);
        for (std::size_t j0 = 0; j0 < n; j0 += kNR) {
          const std::size_t nr = std::min(kNR, n - j0);
          for (std::size_t r = 0; r < mr; ++r) {
            float* row = yb + (r0 + r) * n + j0;
            const float s = scales[r0 + r];
            for (std::size_t j = 0; j < nr; ++j) {
              float v = row[j] * s;
              if (plain) {
                if (!bias_.empty()) v = v + bias_[r0 + r];
                row[j] = v;
              } else {
                t[r * kNR + j] = v;
              }
            }
          }
          if (plain) continue;
          const detail::TileEpilogue ep{bias_.empty() ? nullptr : bias_.data() + r0, nullptr, activation_,
                                        1.0f};
          detail::store_tile(t, yb + r0 * n + j0, n, mr, nr, false, &ep, isa);
        }
      }
    });
  }
}

void Int8Pointwise::run(const float* x, std::size_t batch, std::size_t n, float* y, Isa isa,
                        bool allow_vnni) const {
  if (batch == 0 || n == 0) return;
  const std::size_t m = m_, k = k_;
  const bool vnni = allow_vnni && uses_vnni(isa);
  // (a) the per-tensor range and parameters, over all batch items.
  const DynamicQuant dq = dynamic_quant(quant_range(x, batch * k * n));
  std::vector<float> scales(m);
  for (std::size_t i = 0; i < m; ++i) scales[i] = dq.scale * weight_scales_[i];
  if (!vnni && usable(isa) == Isa::Avx2 && k <= kExactF32Depth) {
    run_f32(x, batch, n, y, dq.scale, dq.zero_point, scales, isa);
    return;
  }
  // (b) quantise into blocks of 32 pixels: [item][n/32][k/4][32][4], a
  // group of items at a time, small enough that the packed bytes stay in
  // cache until (c) reads them.
  const std::size_t steps = (k + 3) / 4, blocks = (n + kQNR - 1) / kQNR;
  const std::size_t item_bytes = blocks * steps * kStepA;
  const std::size_t group = std::clamp<std::size_t>(kGroupBytes / item_bytes, 1, batch);
  Scratch scratch(group * item_bytes);
  std::uint8_t* packed = scratch.data();
  // (c, d) tiles of rows x column blocks, as the f32 wide kernel cuts them.
  static_assert(kQMR == detail::kWideMR && kQNR == detail::kWideNR);
  const detail::TilePlan plan = detail::plan_wide_tiles(group, m, n);
  const std::size_t m_tiles = plan.m_tiles, mb = plan.mb, nb = plan.nb, n_tiles = plan.n_tiles;
  const bool plain = activation_.kind == ActivationKind::None && !activation_.has_post();
  auto micro = usable(isa) == Isa::Avx2 ? &micro_avx2 : &micro_portable;
  if (vnni) with_activation(activation_.kind, [&]<ActivationKind K>() { micro = &micro_vnni<K>; });
  const std::int8_t* panels = panels_.get();
  const std::size_t grain = std::max<std::size_t>(1, 16384 / (4 * n));
  for (std::size_t b0 = 0; b0 < batch; b0 += group) {
    const std::size_t items = std::min(group, batch - b0);
    pool::parallel_for(0, items * steps, grain, [&](std::size_t t0, std::size_t t1) {
      while (t0 < t1) {
        const std::size_t item = t0 / steps, s0 = t0 % steps, s1 = std::min(steps, s0 + (t1 - t0));
        const PackArgs pa{x + (b0 + item) * k * n,    k,    n, dq.scale, dq.zero_point,
                          packed + item * item_bytes, steps};
        if (vnni) {
          pack_avx512(pa, s0, s1);
        } else {
          pack_portable(pa, s0, s1);
        }
        t0 += s1 - s0;
      }
    });
    pool::parallel_for(0, items * m_tiles * n_tiles, 1, [&](std::size_t t0, std::size_t t1) {
      for (std::size_t t = t0; t < t1; ++t) {
        const std::size_t mt = t % m_tiles, nt = (t / m_tiles) % n_tiles, item = t / (m_tiles * n_tiles);
        const std::size_t i0 = mt * mb, i1 = std::min(m, i0 + mb);
        const std::size_t j0 = nt * nb, j1 = std::min(n, j0 + nb);
        const std::uint8_t* pa = packed + item * item_bytes;
        float* yi = y + (b0 + item) * m * n;
        for (std::size_t j = j0; j < j1; j += kQNR) {
          const std::uint8_t* ablock = pa + (j / kQNR) * steps * kStepA;
          for (std::size_t i = i0; i < i1; i += kQMR) {
            const TileOut o{yi + i * n + j,
                            n,
                            std::min(kQMR, i1 - i),
                            std::min(kQNR, j1 - j),
                            row_sums_.data() + i,
                            scales.data() + i,
                            bias_.empty() ? nullptr : bias_.data() + i,
                            dq.zero_point,
                            &activation_,
                            plain,
                            isa};
            micro(steps, ablock, panels + (i / kQMR) * steps * kStepW, o);
          }
        }
      }
    });
  }
}

}  // namespace mdlx::kernels
