#include "mdlx/ops/dynamic_quantize_linear.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mdlx/kernels/activation.h"
#include "mdlx/ops/quantize_linear.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

constexpr std::size_t kChunk = 65536;

struct Range {
  float lo = 0.0f, hi = 0.0f;  // starts at 0: the range always holds zero
};

// Comparisons written so that NaN never replaces a bound.
void range_portable(const float* x, std::size_t n, Range& r) {
  for (std::size_t i = 0; i < n; ++i) {
    r.lo = x[i] < r.lo ? x[i] : r.lo;
    r.hi = x[i] > r.hi ? x[i] : r.hi;
  }
}

__attribute__((target("avx2"))) void range_avx2(const float* x, std::size_t n, Range& r) {
  __m256 lo = _mm256_set1_ps(r.lo), hi = _mm256_set1_ps(r.hi);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    lo = _mm256_min_ps(v, lo);  // a NaN in v yields the second operand
    hi = _mm256_max_ps(v, hi);
  }
  alignas(32) float l[8], h[8];
  _mm256_store_ps(l, lo);
  _mm256_store_ps(h, hi);
  range_portable(l, 8, r);
  range_portable(h, 8, r);
  range_portable(x + i, n - i, r);
}

Range range_of(const float* x, std::size_t n) {
  const bool avx2 = kernels::native_isa() == kernels::Isa::Avx2;
  const auto one = [&](const float* p, std::size_t m, Range& r) {
    if (avx2) {
      range_avx2(p, m, r);
    } else {
      range_portable(p, m, r);
    }
  };
  Range total;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  if (chunks < 2) {
    one(x, n, total);
    return total;
  }
  std::vector<Range> parts(chunks);
  pool::parallel_for(0, chunks, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c) one(x + c * kChunk, std::min(kChunk, n - c * kChunk), parts[c]);
  });
  for (const Range& p : parts) {
    range_portable(&p.lo, 1, total);
    range_portable(&p.hi, 1, total);
  }
  return total;
}

}  // namespace

RunResult<OpOutputs> DynamicQuantizeLinear::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  if (x->dtype() != DataType::Float)
    return support::err(RunError::wrong_type("x must be a float tensor, got " + x->describe()));
  const Tensor xc = x->contiguous();
  const std::size_t n = static_cast<std::size_t>(xc.numel());
  const float* px = xc.data<float>();
  const Range r = range_of(px, n);
  const float scale = r.hi == r.lo ? 1.0f : (r.hi - r.lo) / 255.0f;
  // std::min/max in this order send a NaN (infinite bounds) to 255.
  const float zp_real = std::max(0.0f, std::min(255.0f, 0.0f - r.lo / scale));
  const auto zp = static_cast<std::uint8_t>(std::nearbyint(zp_real));
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::UInt8, x->shape()));
  std::uint8_t* py = y.mutable_data<std::uint8_t>();
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  const auto part = [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c)
      quantize_run(px + c * kChunk, std::min(kChunk, n - c * kChunk), scale, zp, py + c * kChunk);
  };
  if (chunks < 2) {
    part(0, chunks);
  } else {
    pool::parallel_for(0, chunks, 1, part);
  }
  OpOutputs out;
  out.emplace_back(std::move(y));
  out.emplace_back(Tensor::scalar(scale));
  out.emplace_back(Tensor::scalar(zp));
  return out;
}

}  // namespace mdlx::ops
