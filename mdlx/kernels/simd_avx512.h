// AVX-512 forms of the activations the GEMM write-outs fuse, lane for
// lane the same instructions as avx2::activate and avx2::PostAffine, so a
// block finished in 16-lane registers equals one finished 8 lanes at a time.
//
// Internal to mdlx/kernels. Every function carries the avx512f target, so
// it may only be called from code with that target, after the caller has
// checked that the CPU has AVX-512F.
#pragma once

#include <immintrin.h>

#include "mdlx/kernels/activation.h"

#define MDLX_AVX512_INLINE __attribute__((target("avx512f,avx2,fma"), always_inline)) inline

namespace mdlx::kernels::avx512 {

// Sigmoid has no 16-lane form here: its write-outs go 8 lanes at a time.
constexpr bool has_activation(ActivationKind k) { return k != ActivationKind::Sigmoid; }

// The activation's constants and its post affine step, as vectors.
struct Finish {
  __m512 alpha, beta, post_scale, post_shift;
  bool post;
  MDLX_AVX512_INLINE explicit Finish(const Activation& a)
      : alpha(_mm512_set1_ps(a.alpha)),
        beta(_mm512_set1_ps(a.beta)),
        post_scale(_mm512_set1_ps(a.post_scale)),
        post_shift(_mm512_set1_ps(a.post_shift)),
        post(a.has_post()) {}
};

// The unmasked max and min start from an undefined vector, which GCC 12
// reports as maybe-uninitialized; all-lane masks give the same results.
MDLX_AVX512_INLINE __m512 max(__m512 a, __m512 b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }
MDLX_AVX512_INLINE __m512 min(__m512 a, __m512 b) { return _mm512_maskz_min_ps(0xFFFF, a, b); }

template <ActivationKind K>
MDLX_AVX512_INLINE __m512 activate(__m512 v, const Finish& f) {
  static_assert(has_activation(K));
  const __m512 zero = _mm512_setzero_ps();
  if constexpr (K == ActivationKind::Relu) {
    v = max(v, zero);
  } else if constexpr (K == ActivationKind::Clip) {
    v = min(max(v, f.alpha), f.beta);
  } else if constexpr (K == ActivationKind::HardSigmoid) {
    v = min(max(_mm512_fmadd_ps(v, f.alpha, f.beta), zero), _mm512_set1_ps(1.0f));
  } else if constexpr (K == ActivationKind::HardSwish) {
    __m512 g = _mm512_fmadd_ps(v, _mm512_set1_ps(1.0f / 6.0f), _mm512_set1_ps(0.5f));
    g = min(max(g, zero), _mm512_set1_ps(1.0f));
    v = _mm512_mul_ps(v, g);
  } else if constexpr (K == ActivationKind::LeakyRelu) {
    v = _mm512_mask_mul_ps(v, _mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), v, f.alpha);
  }
  return f.post ? _mm512_fmadd_ps(v, f.post_scale, f.post_shift) : v;
}

}  // namespace mdlx::kernels::avx512
