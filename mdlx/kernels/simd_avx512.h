// AVX-512 forms of the activations that kernels fuse into their write-out,
// lane for lane the same instructions as avx2::activate and
// avx2::PostAffine, so a block finished in 16-lane registers equals one
// finished 8 lanes at a time.
//
// Internal to mdlx/kernels. Every function carries the avx512f target, so
// it may only be called from code with that target, after the caller has
// checked that the CPU has AVX-512F.
#pragma once

#include <immintrin.h>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/simd_avx2.h"

#define MDLX_AVX512_INLINE __attribute__((target("avx512f,avx2,fma"), always_inline)) inline

namespace mdlx::kernels::avx512 {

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

// The unmasked max, min, extract and insert (and the 512-to-256 cast) start
// from an undefined vector, which GCC 12 reports as maybe-uninitialized;
// all-lane masks give the same results without it.
MDLX_AVX512_INLINE __m512 max(__m512 a, __m512 b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }
MDLX_AVX512_INLINE __m512 min(__m512 a, __m512 b) { return _mm512_maskz_min_ps(0xFFFF, a, b); }

// The activation, then its post affine step. `f` is a Finish or any record
// with the same vector members.
template <ActivationKind K, class F>
MDLX_AVX512_INLINE __m512 activate(__m512 v, const F& f) {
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
  } else if constexpr (K == ActivationKind::Sigmoid) {
    // No 16-lane exp of our own: both halves through the 8-lane one.
    __m256 lo = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
    __m256 hi = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 1));
    lo = avx2::sigmoid(lo);
    hi = avx2::sigmoid(hi);
    v = _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, _mm512_castpd256_pd512(_mm256_castps_pd(lo)),
                                                  _mm256_castps_pd(hi), 1));
  } else if constexpr (K == ActivationKind::LeakyRelu) {
    v = _mm512_mask_mul_ps(v, _mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), v, f.alpha);
  }
  return f.post ? _mm512_fmadd_ps(v, f.post_scale, f.post_shift) : v;
}

// The same for an activation known only at run time.
template <class F>
MDLX_AVX512_INLINE __m512 activate(ActivationKind kind, __m512 v, const F& f) {
  using K = ActivationKind;
  switch (kind) {
    case K::None: return activate<K::None>(v, f);
    case K::Relu: return activate<K::Relu>(v, f);
    case K::Clip: return activate<K::Clip>(v, f);
    case K::HardSigmoid: return activate<K::HardSigmoid>(v, f);
    case K::HardSwish: return activate<K::HardSwish>(v, f);
    case K::Sigmoid: return activate<K::Sigmoid>(v, f);
    case K::LeakyRelu: return activate<K::LeakyRelu>(v, f);
  }
  return v;
}

}  // namespace mdlx::kernels::avx512
