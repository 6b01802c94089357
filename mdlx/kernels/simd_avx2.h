// AVX2/FMA building blocks shared by the kernels' fast paths: exp, tanh,
// sigmoid and the activations on eight floats at a time.
//
// Internal to mdlx/kernels. Every function carries the avx2,fma target, so
// it may only be called from code with the same target, after the caller
// has checked that the CPU has AVX2 and FMA.
#pragma once

#include <immintrin.h>

#include "mdlx/kernels/activation.h"

#define MDLX_AVX2 __attribute__((target("avx2,fma")))
#define MDLX_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace mdlx::kernels::avx2 {

// e^x with about 1 ulp error; +inf above ~88.72, 0 below ~-103.9, NaN kept.
MDLX_AVX2_INLINE __m256 exp(__m256 x) {
  const __m256 hi = _mm256_set1_ps(89.0f);
  const __m256 lo = _mm256_set1_ps(-104.0f);
  __m256 nan_mask = _mm256_cmp_ps(x, x, _CMP_UNORD_Q);
  x = _mm256_min_ps(_mm256_max_ps(x, lo), hi);
  __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                             _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // r = x - n*ln2 in two steps, so r keeps its low bits.
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  __m256 r2 = _mm256_mul_ps(r, r);
  p = _mm256_fmadd_ps(p, r2, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // 2^n as two factors so that n up to 128 and down to -150 stays exact.
  __m256i ni = _mm256_cvtps_epi32(n);
  __m256i n1 = _mm256_srai_epi32(ni, 1);
  __m256i n2 = _mm256_sub_epi32(ni, n1);
  const __m256i bias = _mm256_set1_epi32(127);
  __m256 s1 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n1, bias), 23));
  __m256 s2 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n2, bias), 23));
  __m256 y = _mm256_mul_ps(_mm256_mul_ps(p, s1), s2);
  return _mm256_blendv_ps(y, _mm256_set1_ps(__builtin_nanf("")), nan_mask);
}

MDLX_AVX2_INLINE __m256 sigmoid(__m256 x) {
  __m256 e = exp(_mm256_sub_ps(_mm256_setzero_ps(), x));
  return _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_add_ps(_mm256_set1_ps(1.0f), e));
}

// tanh: an odd polynomial below 0.625, else 1 - 2/(e^{2|x|} + 1).
MDLX_AVX2_INLINE __m256 tanh(__m256 x) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 ax = _mm256_andnot_ps(sign, x);
  __m256 s = _mm256_mul_ps(x, x);
  __m256 p = _mm256_set1_ps(-5.70498872745e-3f);
  p = _mm256_fmadd_ps(p, s, _mm256_set1_ps(2.06390887954e-2f));
  p = _mm256_fmadd_ps(p, s, _mm256_set1_ps(-5.37397155531e-2f));
  p = _mm256_fmadd_ps(p, s, _mm256_set1_ps(1.33314422036e-1f));
  p = _mm256_fmadd_ps(p, s, _mm256_set1_ps(-3.33332819422e-1f));
  __m256 small = _mm256_fmadd_ps(_mm256_mul_ps(p, s), x, x);
  __m256 e = exp(_mm256_add_ps(ax, ax));
  __m256 big = _mm256_sub_ps(_mm256_set1_ps(1.0f),
                             _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(e, _mm256_set1_ps(1.0f))));
  big = _mm256_or_ps(big, _mm256_and_ps(x, sign));
  __m256 use_small = _mm256_cmp_ps(ax, _mm256_set1_ps(0.625f), _CMP_LT_OQ);
  __m256 y = _mm256_blendv_ps(big, small, use_small);
  // NaN in, NaN out (the comparison above sends NaN to `big`).
  return _mm256_blendv_ps(y, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

template <ActivationKind K>
MDLX_AVX2_INLINE __m256 activate(__m256 v, __m256 alpha, __m256 beta) {
  if constexpr (K == ActivationKind::None) {
    return v;
  } else if constexpr (K == ActivationKind::Relu) {
    return _mm256_max_ps(v, _mm256_setzero_ps());
  } else if constexpr (K == ActivationKind::Clip) {
    return _mm256_min_ps(_mm256_max_ps(v, alpha), beta);
  } else if constexpr (K == ActivationKind::HardSigmoid) {
    return _mm256_min_ps(_mm256_max_ps(_mm256_fmadd_ps(v, alpha, beta), _mm256_setzero_ps()),
                         _mm256_set1_ps(1.0f));
  } else if constexpr (K == ActivationKind::HardSwish) {
    __m256 g = _mm256_fmadd_ps(v, _mm256_set1_ps(1.0f / 6.0f), _mm256_set1_ps(0.5f));
    g = _mm256_min_ps(_mm256_max_ps(g, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_mul_ps(v, g);
  } else if constexpr (K == ActivationKind::Sigmoid) {
    return sigmoid(v);
  } else {
    static_assert(K == ActivationKind::LeakyRelu);
    return _mm256_blendv_ps(v, _mm256_mul_ps(v, alpha), _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
  }
}

// The post affine step of an activation, as vectors; apply() is a no-op
// when the activation has none.
struct PostAffine {
  __m256 scale, shift;
  bool on;
  MDLX_AVX2_INLINE explicit PostAffine(const Activation& a)
      : scale(_mm256_set1_ps(a.post_scale)), shift(_mm256_set1_ps(a.post_shift)), on(a.has_post()) {}
  MDLX_AVX2_INLINE __m256 apply(__m256 v) const { return on ? _mm256_fmadd_ps(v, scale, shift) : v; }
};

// Mask of the first n (0..8) lanes, for tail loads and stores.
MDLX_AVX2_INLINE __m256i tail_mask(std::size_t n) {
  alignas(32) static constexpr int table[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8 - n));
}

}  // namespace mdlx::kernels::avx2
