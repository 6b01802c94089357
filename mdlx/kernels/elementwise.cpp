/*
 * Runs element-wise math and row softmax over float arrays. Each public entry decides once whether
 * AVX2 is usable, then splits the work over the pool: plain arrays by fixed chunks of elements,
 * softmax by whole rows. Each chunk runs either an AVX2 loop with a masked tail or a scalar std::
 * loop. Each row of softmax finds its max, sums exp(x - max) into a double, then either scales by
 * the sum's inverse or subtracts max + log(sum). Tasks share only the read inputs, and each writes
 * only its own range of y.
 */
#include "mdlx/kernels/elementwise.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mdlx/kernels/simd_avx2.h"
#include "mdlx/pool.h"

namespace mdlx::kernels {
namespace {

// Elements per parallel task; the last chunk may be shorter.
constexpr std::size_t kChunk = 1 << 14;

template <class Body>
void chunked(std::size_t n, Body&& body) {
  // Tasks are chunk indices, not elements. For example, n = 40000 gives 3 chunks: [0,16384),
  // [16384,32768) and [32768,40000). A range of several chunks becomes one span. With n = 0 there
  // are no chunks, so body never runs.
  pool::parallel_for(0, (n + kChunk - 1) / kChunk, 1, [&](std::size_t b, std::size_t e) {
    std::size_t lo = b * kChunk, hi = std::min(n, e * kChunk);
    body(lo, hi);
  });
}

// Full 8-lane blocks use unaligned loads. The last n % 8 elements use a masked load and store, so
// no float past n is read or written. K fixes the activation at compile time, and each result then
// passes through the PostAffine built from act.
template <ActivationKind K>
MDLX_AVX2 void act_avx2(const float* x, float* y, std::size_t n, const Activation& act) {
  __m256 alpha = _mm256_set1_ps(act.alpha), beta = _mm256_set1_ps(act.beta);
  const avx2::PostAffine post(act);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, post.apply(avx2::activate<K>(_mm256_loadu_ps(x + i), alpha, beta)));
  if (i < n) {
    __m256i m = avx2::tail_mask(n - i);
    _mm256_maskstore_ps(y + i, m, post.apply(avx2::activate<K>(_mm256_maskload_ps(x + i, m), alpha, beta)));
  }
}

MDLX_AVX2 void exp_avx2(const float* x, float* y, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, avx2::exp(_mm256_loadu_ps(x + i)));
  if (i < n) {
    __m256i m = avx2::tail_mask(n - i);
    _mm256_maskstore_ps(y + i, m, avx2::exp(_mm256_maskload_ps(x + i, m)));
  }
}

MDLX_AVX2 void tanh_avx2(const float* x, float* y, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, avx2::tanh(_mm256_loadu_ps(x + i)));
  if (i < n) {
    __m256i m = avx2::tail_mask(n - i);
    _mm256_maskstore_ps(y + i, m, avx2::tanh(_mm256_maskload_ps(x + i, m)));
  }
}

// Each lane starts at -inf, so lanes never loaded (n < 8) leave the max unchanged. The eight lanes
// are reduced through a stack array, and the scalar tail is folded in after.
MDLX_AVX2 float row_max_avx2(const float* x, std::size_t n) {
  __m256 m = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) m = _mm256_max_ps(m, _mm256_loadu_ps(x + i));
  alignas(32) float t[8];
  _mm256_store_ps(t, m);
  float r = *std::max_element(t, t + 8);
  for (; i < n; ++i) r = std::max(r, x[i]);
  return r;
}

// y = exp(x - shift); returns the sum of y.
MDLX_AVX2 float exp_shifted_avx2(const float* x, float* y, std::size_t n, float shift) {
  __m256 s = _mm256_set1_ps(shift), acc = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 e = avx2::exp(_mm256_sub_ps(_mm256_loadu_ps(x + i), s));
    _mm256_storeu_ps(y + i, e);
    acc = _mm256_add_ps(acc, e);
  }
  alignas(32) float t[8];
  _mm256_store_ps(t, acc);
  // The eight lane sums and the scalar tail are added in double. Only the vector lanes themselves
  // sum in float.
  double sum = 0;
  for (float v : t) sum += v;
  for (; i < n; ++i) {
    y[i] = std::exp(x[i] - shift);
    sum += y[i];
  }
  return static_cast<float>(sum);
}

// Same as exp_shifted_avx2 but stores nothing. LogSoftmax uses it because it needs only the sum.
MDLX_AVX2 float sum_exp_shifted_avx2(const float* x, std::size_t n, float shift) {
  __m256 s = _mm256_set1_ps(shift), acc = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) acc = _mm256_add_ps(acc, avx2::exp(_mm256_sub_ps(_mm256_loadu_ps(x + i), s)));
  alignas(32) float t[8];
  _mm256_store_ps(t, acc);
  double sum = 0;
  for (float v : t) sum += v;
  for (; i < n; ++i) sum += std::exp(x[i] - shift);
  return static_cast<float>(sum);
}

// Computes y = x * mul + add, with one rounding per element in the vector body. y may be x, since
// each block is loaded before it is stored.
MDLX_AVX2 void scale_add_avx2(float* y, const float* x, std::size_t n, float mul, float add) {
  __m256 m = _mm256_set1_ps(mul), a = _mm256_set1_ps(add);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(_mm256_loadu_ps(x + i), m, a));
  for (; i < n; ++i) y[i] = x[i] * mul + add;
}

// Subtracting the row max keeps every exp argument at or below 0, so no exp overflows. For
// example, x = {1000, 1001} gives exp(-1) and exp(0) instead of +inf.
void softmax_row(const float* x, float* y, std::size_t n, bool log, bool avx) {
  if (n == 0) return;
  float mx = avx ? row_max_avx2(x, n) : *std::max_element(x, x + n);
  if (log) {
    double sum = 0;
    if (avx) {
      sum = sum_exp_shifted_avx2(x, n, mx);
    } else {
      for (std::size_t i = 0; i < n; ++i) sum += std::exp(x[i] - mx);
    }
    // Gives y = x - (max + log sum). For example, x = {0, 0} gives max 0 and sum 2, so each y =
    // -log 2 ≈ -0.693.
    float shift = mx + static_cast<float>(std::log(sum));
    if (avx) {
      scale_add_avx2(y, x, n, 1.0f, -shift);
    } else {
      for (std::size_t i = 0; i < n; ++i) y[i] = x[i] - shift;
    }
    return;
  }
  float sum = 0;
  if (avx) {
    sum = exp_shifted_avx2(x, y, n, mx);
  } else {
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) {
      y[i] = std::exp(x[i] - mx);
      s += y[i];
    }
    sum = static_cast<float>(s);
  }
  // The max element adds exp(0) = 1, so for a row of finite values sum is at least 1 and inv is
  // finite.
  float inv = 1.0f / sum;
  if (avx) {
    scale_add_avx2(y, y, n, inv, 0.0f);
  } else {
    for (std::size_t i = 0; i < n; ++i) y[i] *= inv;
  }
}

void softmax_impl(const float* x, float* y, std::size_t rows, std::size_t cols, bool log, Isa isa) {
  bool avx = usable(isa) == Isa::Avx2;
  // Sizes tasks at about kChunk floats of rows. cols = 1000 gives 16 rows per grain, and cols
  // above 16384 gives 1 row. cols = 0 is treated as 1, so the division never divides by zero.
  std::size_t grain = std::max<std::size_t>(1, kChunk / std::max<std::size_t>(cols, 1));
  pool::parallel_for(0, rows, grain, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) softmax_row(x + r * cols, y + r * cols, cols, log, avx);
  });
}

}  // namespace

void exp_array(const float* x, float* y, std::size_t n, Isa isa) {
  bool avx = usable(isa) == Isa::Avx2;
  chunked(n, [&](std::size_t lo, std::size_t hi) {
    if (avx) {
      exp_avx2(x + lo, y + lo, hi - lo);
    } else {
      for (std::size_t i = lo; i < hi; ++i) y[i] = std::exp(x[i]);
    }
  });
}

void tanh_array(const float* x, float* y, std::size_t n, Isa isa) {
  bool avx = usable(isa) == Isa::Avx2;
  chunked(n, [&](std::size_t lo, std::size_t hi) {
    if (avx) {
      tanh_avx2(x + lo, y + lo, hi - lo);
    } else {
      for (std::size_t i = lo; i < hi; ++i) y[i] = std::tanh(x[i]);
    }
  });
}

void activation_array(const float* x, float* y, std::size_t n, const Activation& act, Isa isa) {
  bool avx = usable(isa) == Isa::Avx2;
  chunked(n, [&](std::size_t lo, std::size_t hi) {
    if (avx) {
      // with_activation calls the lambda with the run-time kind as its template argument K, so
      // each activation gets its own loop.
      with_activation(act.kind, [&]<ActivationKind K>() { act_avx2<K>(x + lo, y + lo, hi - lo, act); });
    } else {
      for (std::size_t i = lo; i < hi; ++i) y[i] = act.apply(x[i]);
    }
  });
}

// Softmax over each row of cols contiguous floats; rows sit back to back.
void softmax_rows(const float* x, float* y, std::size_t rows, std::size_t cols, Isa isa) {
  softmax_impl(x, y, rows, cols, false, isa);
}

void log_softmax_rows(const float* x, float* y, std::size_t rows, std::size_t cols, Isa isa) {
  softmax_impl(x, y, rows, cols, true, isa);
}

}  // namespace mdlx::kernels
