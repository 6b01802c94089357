#include "mdlx/kernels/quantize.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "mdlx/kernels/activation.h"
#include "mdlx/pool.h"

namespace mdlx::kernels {

namespace {

constexpr std::size_t kChunk = 65536;

// Comparisons written so that NaN never replaces a bound.
void range_portable(const float* x, std::size_t n, QuantRange& r) {
  for (std::size_t i = 0; i < n; ++i) {
    r.lo = x[i] < r.lo ? x[i] : r.lo;
    r.hi = x[i] > r.hi ? x[i] : r.hi;
  }
}

__attribute__((target("avx2"))) void range_avx2(const float* x, std::size_t n, QuantRange& r) {
  // Two accumulators each, so that the loop is not bound by the latency of
  // one min / max chain.
  __m256 lo0 = _mm256_set1_ps(r.lo), hi0 = _mm256_set1_ps(r.hi);
  __m256 lo1 = lo0, hi1 = hi0;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 v0 = _mm256_loadu_ps(x + i);
    const __m256 v1 = _mm256_loadu_ps(x + i + 8);
    lo0 = _mm256_min_ps(v0, lo0);  // a NaN in v yields the second operand
    hi0 = _mm256_max_ps(v0, hi0);
    lo1 = _mm256_min_ps(v1, lo1);
    hi1 = _mm256_max_ps(v1, hi1);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    lo0 = _mm256_min_ps(v, lo0);
    hi0 = _mm256_max_ps(v, hi0);
  }
  alignas(32) float l[16], h[16];
  _mm256_store_ps(l, lo0);
  _mm256_store_ps(l + 8, lo1);
  _mm256_store_ps(h, hi0);
  _mm256_store_ps(h + 8, hi1);
  range_portable(l, 16, r);
  range_portable(h, 16, r);
  range_portable(x + i, n - i, r);
}

}  // namespace

QuantRange quant_range(const float* x, std::size_t n) {
  const bool avx2 = native_isa() == Isa::Avx2;
  const auto one = [&](const float* p, std::size_t m, QuantRange& r) {
    if (avx2) {
      range_avx2(p, m, r);
    } else {
      range_portable(p, m, r);
    }
  };
  QuantRange total;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  if (chunks < 2) {
    one(x, n, total);
    return total;
  }
  std::vector<QuantRange> parts(chunks);
  pool::parallel_for(0, chunks, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c) one(x + c * kChunk, std::min(kChunk, n - c * kChunk), parts[c]);
  });
  for (const QuantRange& p : parts) {
    range_portable(&p.lo, 1, total);
    range_portable(&p.hi, 1, total);
  }
  return total;
}

DynamicQuant dynamic_quant(QuantRange r) {
  DynamicQuant q;
  q.scale = r.hi == r.lo ? 1.0f : (r.hi - r.lo) / 255.0f;
  // std::min/max in this order send a NaN (infinite bounds) to 255.
  const float zp_real = std::max(0.0f, std::min(255.0f, 0.0f - r.lo / q.scale));
  q.zero_point = static_cast<std::uint8_t>(std::nearbyint(zp_real));
  return q;
}

}  // namespace mdlx::kernels
