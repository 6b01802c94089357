// Each function is an object with `float scalar(float) const` (the
// portable path) and `__m256 vec(__m256) const` (AVX2/FMA, only run after
// the CPU was found to have them); math_array picks the object once and
// maps it over the array.
#include "mdlx/kernels/math_functions.h"

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "mdlx/kernels/simd_avx2.h"
#include "mdlx/pool.h"

#define MDLX_MATH_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

namespace mdlx::kernels {

namespace {

namespace lanes {

using avx2::exp;

MDLX_MATH_AVX2 __m256 splat(float v) { return _mm256_set1_ps(v); }
MDLX_MATH_AVX2 __m256 fma(__m256 a, __m256 b, __m256 c) { return _mm256_fmadd_ps(a, b, c); }
MDLX_MATH_AVX2 __m256 sign_bit() { return _mm256_set1_ps(-0.0f); }
MDLX_MATH_AVX2 __m256 abs(__m256 x) { return _mm256_andnot_ps(sign_bit(), x); }
// |m| with the sign of s.
MDLX_MATH_AVX2 __m256 copysign(__m256 m, __m256 s) {
  return _mm256_or_ps(abs(m), _mm256_and_ps(s, sign_bit()));
}
// mask ? a : b.
MDLX_MATH_AVX2 __m256 select(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }
MDLX_MATH_AVX2 __m256 less(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
MDLX_MATH_AVX2 __m256 greater(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }

// c0 x^n + c1 x^(n-1) + ... + cn by Horner's rule, the coefficients from
// the highest power down: the form of every polynomial below.
template <class... C>
MDLX_MATH_AVX2 __m256 horner(__m256 x, float c0, C... rest) {
  __m256 p = splat(c0);
  ((p = fma(p, x, splat(rest))), ...);
  return p;
}

// ---- sin, cos, tan ----

// x = n * pi/2 + r with |r| <= about pi/4. pi/2 is split in three floats
// so that with FMA the first two steps are exact (r1 is a multiple of
// 2^-23 below 2; see the callers' |x| bound).
struct Quadrant {
  __m256 r;
  __m256i n;
};
inline constexpr float kReduceLimit = 65536.0f;
MDLX_MATH_AVX2 Quadrant reduce_half_pi(__m256 x) {
  const __m256 n =
      _mm256_round_ps(_mm256_mul_ps(x, splat(0.636619747f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, splat(1.57079637f), x);
  r = _mm256_fnmadd_ps(n, splat(-4.37113883e-8f), r);
  r = _mm256_fnmadd_ps(n, splat(-1.71512451e-15f), r);
  // r is x itself in the first quadrant, -0 included.
  r = select(_mm256_cmp_ps(n, _mm256_setzero_ps(), _CMP_EQ_OQ), x, r);
  return {r, _mm256_cvtps_epi32(n)};
}
// Taylor series to r^9 and r^10: below 3e-9 relative on [-pi/4, pi/4].
MDLX_MATH_AVX2 __m256 sin_poly(__m256 r) {
  const __m256 s = _mm256_mul_ps(r, r);
  const __m256 p = horner(s, 1.0f / 362880.0f, -1.0f / 5040.0f, 1.0f / 120.0f, -1.0f / 6.0f);
  // r + (-0) would turn r = -0 into +0.
  return select(_mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_EQ_OQ), r, fma(_mm256_mul_ps(p, s), r, r));
}
MDLX_MATH_AVX2 __m256 cos_poly(__m256 r) {
  const __m256 s = _mm256_mul_ps(r, r);
  const __m256 p = horner(s, -1.0f / 3628800.0f, 1.0f / 40320.0f, -1.0f / 720.0f, 1.0f / 24.0f);
  return fma(p, _mm256_mul_ps(s, s), fma(s, splat(-0.5f), splat(1.0f)));
}
// sin(n*pi/2 + r) from sin r and cos r: quadrant n mod 4 picks the
// function and the sign. cos x is the same at n + 1.
MDLX_MATH_AVX2 __m256 by_quadrant(__m256i n, __m256 sin_r, __m256 cos_r) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256 odd = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(n, one), one));
  const __m256 v = select(odd, cos_r, sin_r);
  const __m256i neg = _mm256_slli_epi32(_mm256_and_si256(n, _mm256_set1_epi32(2)), 30);
  return _mm256_xor_ps(v, _mm256_castsi256_ps(neg));
}
// Whether any lane needs the C library (|x| beyond the exact reduction,
// infinities included; NaN stays on the fast path).
MDLX_MATH_AVX2 bool beyond_reduction(__m256 x) {
  return _mm256_movemask_ps(greater(abs(x), splat(kReduceLimit))) != 0;
}
template <class Libm>
MDLX_MATH_AVX2 __m256 each_lane(__m256 x, Libm f) {
  alignas(32) float t[8];
  _mm256_store_ps(t, x);
  for (float& v : t) v = f(v);
  return _mm256_load_ps(t);
}
MDLX_MATH_AVX2 __m256 sin(__m256 x) {
  if (beyond_reduction(x)) return each_lane(x, [](float v) { return std::sin(v); });
  const Quadrant q = reduce_half_pi(x);
  return by_quadrant(q.n, sin_poly(q.r), cos_poly(q.r));
}
MDLX_MATH_AVX2 __m256 cos(__m256 x) {
  if (beyond_reduction(x)) return each_lane(x, [](float v) { return std::cos(v); });
  const Quadrant q = reduce_half_pi(x);
  return by_quadrant(_mm256_add_epi32(q.n, _mm256_set1_epi32(1)), sin_poly(q.r), cos_poly(q.r));
}
// tan = sin r / cos r in even quadrants, -cos r / sin r in odd ones.
MDLX_MATH_AVX2 __m256 tan(__m256 x) {
  if (beyond_reduction(x)) return each_lane(x, [](float v) { return std::tan(v); });
  const Quadrant q = reduce_half_pi(x);
  const __m256 s = sin_poly(q.r), c = cos_poly(q.r);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256 odd = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(q.n, one), one));
  const __m256 num = select(odd, _mm256_xor_ps(c, sign_bit()), s);
  const __m256 den = select(odd, s, c);
  return _mm256_div_ps(num, den);
}

// ---- atan, asin, acos ----

// atan t = t + t^3 P(t^2) on [0, tan(pi/8)], least-squares fit (4e-9).
MDLX_MATH_AVX2 __m256 atan_poly(__m256 t) {
  const __m256 s = _mm256_mul_ps(t, t);
  const __m256 p = horner(s, -0.0649741963f, 0.107606173f, -0.142659977f, 0.199996278f, -0.333333313f);
  return fma(_mm256_mul_ps(p, s), t, t);
}
// atan |x| = pi/2 + atan(-1/|x|) above tan(3pi/8), pi/4 + atan((|x|-1)/(|x|+1))
// above tan(pi/8); the sign is x's.
MDLX_MATH_AVX2 __m256 atan(__m256 x) {
  const __m256 a = abs(x);
  const __m256 big = greater(a, splat(2.41421366f));
  const __m256 mid = _mm256_andnot_ps(big, greater(a, splat(0.414213568f)));
  const __m256 one = splat(1.0f);
  __m256 t = select(mid, _mm256_div_ps(_mm256_sub_ps(a, one), _mm256_add_ps(a, one)), a);
  t = select(big, _mm256_div_ps(splat(-1.0f), a), t);
  const __m256 base = select(big, splat(1.57079637f), select(mid, splat(0.785398185f), _mm256_setzero_ps()));
  return copysign(_mm256_add_ps(base, atan_poly(t)), x);
}
// asin s = s + s z P(z) with z = s^2 on [0, 1/2], least-squares fit (3e-9).
MDLX_MATH_AVX2 __m256 asin_poly(__m256 s, __m256 z) {
  const __m256 p =
      horner(z, 0.0332906954f, 0.0174112841f, 0.0310394261f, 0.0446054563f, 0.0750007182f, 0.166666672f);
  return fma(_mm256_mul_ps(s, z), p, s);
}
// asin |x| = pi/2 - 2 asin(sqrt((1 - |x|)/2)) above 1/2, so the series only
// sees [0, 1/2]; |x| > 1 makes the root NaN.
struct AsinParts {
  __m256 w;      // asin of the reduced argument
  __m256 upper;  // |x| > 1/2: w is asin(sqrt((1 - |x|)/2))
};
MDLX_MATH_AVX2 AsinParts asin_parts(__m256 a) {
  const __m256 upper = greater(a, splat(0.5f));
  const __m256 zu = _mm256_mul_ps(_mm256_sub_ps(splat(1.0f), a), splat(0.5f));
  const __m256 z = select(upper, zu, _mm256_mul_ps(a, a));
  const __m256 s = select(upper, _mm256_sqrt_ps(zu), a);
  return {asin_poly(s, z), upper};
}
// pi/2 and pi as a float and the rest, for c - v with less rounding.
inline constexpr float kHalfPiHi = 1.57079637f, kHalfPiLo = -4.37113883e-8f;
inline constexpr float kPiHi = 3.14159274f, kPiLo = -8.74227766e-8f;
MDLX_MATH_AVX2 __m256 minus_from(float hi, float lo, __m256 v) {
  return _mm256_sub_ps(splat(hi), _mm256_sub_ps(v, splat(lo)));
}
MDLX_MATH_AVX2 __m256 asin(__m256 x) {
  const AsinParts p = asin_parts(abs(x));
  const __m256 far = minus_from(kHalfPiHi, kHalfPiLo, _mm256_add_ps(p.w, p.w));
  return copysign(select(p.upper, far, p.w), x);
}
// acos x = pi/2 - asin x up to |x| = 1/2; 2 asin(sqrt((1-x)/2)) above;
// pi - 2 asin(sqrt((1+x)/2)) below -1/2.
MDLX_MATH_AVX2 __m256 acos(__m256 x) {
  const AsinParts p = asin_parts(abs(x));
  const __m256 near = minus_from(kHalfPiHi, kHalfPiLo, copysign(p.w, x));
  const __m256 twice = _mm256_add_ps(p.w, p.w);
  const __m256 neg = less(x, _mm256_setzero_ps());
  const __m256 far = select(neg, minus_from(kPiHi, kPiLo, twice), twice);
  return select(p.upper, far, near);
}

// ---- erf ----

// erf a = a E(a^2) on [0, 1], least-squares fit (9e-8 relative).
MDLX_MATH_AVX2 __m256 erf_small(__m256 a) {
  const __m256 s = _mm256_mul_ps(a, a);
  const __m256 p =
      horner(s, -5.66798728e-4f, 4.92741773e-3f, -2.67208908e-2f, 0.112805791f, -0.376123905f, 1.12837911f);
  return _mm256_mul_ps(p, a);
}
// erfc a = exp(-a^2) S(1/a) for a >= 1; S fitted on [1, 3.92] (2e-7
// relative), where erf reaches 1 in floats. a^2 comes as sq_hi + sq_lo:
// exp(-a^2) magnifies an error in it by 2a^2.
MDLX_MATH_AVX2 __m256 erfc_tail(__m256 a, __m256 sq_hi, __m256 sq_lo) {
  const __m256 u = _mm256_div_ps(splat(1.0f), a);
  const __m256 p = horner(u, -0.0174230430f, 0.118997037f, -0.351444840f, 0.573308170f, -0.504606485f,
                          0.0505991615f, 0.557808459f, 3.45154724e-4f);
  __m256 e = exp(_mm256_sub_ps(_mm256_setzero_ps(), sq_hi));
  e = _mm256_fnmadd_ps(e, sq_lo, e);
  return _mm256_mul_ps(e, p);
}
inline constexpr float kErfIsOne = 3.92f;  // erf rounds to 1 from here on
MDLX_MATH_AVX2 __m256 erf(__m256 x) {
  const __m256 a = _mm256_min_ps(abs(x), splat(kErfIsOne));
  const __m256 sq = _mm256_mul_ps(a, a);
  const __m256 big = _mm256_sub_ps(splat(1.0f), erfc_tail(a, sq, _mm256_fmsub_ps(a, a, sq)));
  const __m256 y = select(less(a, splat(1.0f)), erf_small(a), big);
  // min() sends NaN to the bound: put it back.
  return select(_mm256_cmp_ps(x, x, _CMP_UNORD_Q), x, copysign(y, x));
}

// ---- expm1 and log1p ----

// e^x - 1 for x <= 0: the Taylor series to x^8 above -0.35, where
// subtracting 1 from e^x would lose digits; e^x - 1 below.
MDLX_MATH_AVX2 __m256 expm1_neg(__m256 x) {
  const __m256 p = horner(x, 1.0f / 40320.0f, 1.0f / 5040.0f, 1.0f / 720.0f, 1.0f / 120.0f, 1.0f / 24.0f,
                          1.0f / 6.0f, 0.5f);
  const __m256 series = fma(_mm256_mul_ps(p, x), x, x);
  const __m256 direct = _mm256_sub_ps(exp(x), splat(1.0f));
  return select(greater(x, splat(-0.35f)), series, direct);
}
// log(1 + u) for u in [0, 1]: w = 1 + u is m * 2^k with m in [1, sqrt 2)
// or [sqrt 2 / 2, 1), log m = 2 atanh((m - 1)/(m + 1)) by its series, and
// the rounding of 1 + u is added back as (u - (w - 1)) / w.
MDLX_MATH_AVX2 __m256 log1p_unit(__m256 u) {
  const __m256 one = splat(1.0f);
  const __m256 w = _mm256_add_ps(one, u);
  const __m256 high = greater(w, splat(1.41421354f));
  const __m256 m = select(high, _mm256_mul_ps(w, splat(0.5f)), w);
  const __m256 z = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one));
  const __m256 s = _mm256_mul_ps(z, z);
  const __m256 p = horner(s, 2.0f / 9.0f, 2.0f / 7.0f, 2.0f / 5.0f, 2.0f / 3.0f);
  __m256 logm = fma(_mm256_mul_ps(p, s), z, _mm256_add_ps(z, z));
  logm = _mm256_add_ps(logm, _mm256_and_ps(high, splat(0.693147182f)));
  const __m256 fix = _mm256_div_ps(_mm256_sub_ps(u, _mm256_sub_ps(w, one)), w);
  return _mm256_add_ps(logm, fix);
}

}  // namespace lanes

// ---- the function objects ----

struct Sin {
  float scalar(float v) const { return std::sin(v); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const { return lanes::sin(v); }
};
struct Cos {
  float scalar(float v) const { return std::cos(v); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const { return lanes::cos(v); }
};
struct Tan {
  float scalar(float v) const { return std::tan(v); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const { return lanes::tan(v); }
};
struct Asin {
  float scalar(float v) const { return std::asin(v); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const { return lanes::asin(v); }
};
struct Acos {
  float scalar(float v) const { return std::acos(v); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const { return lanes::acos(v); }
};
struct Atan {
  float scalar(float v) const { return std::atan(v); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const { return lanes::atan(v); }
};
struct Erf {
  float scalar(float v) const { return std::erf(v); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const { return lanes::erf(v); }
};

// Floor, Ceil, and Round to nearest with ties to even.
struct Floor {
  float scalar(float v) const { return std::floor(v); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const {
    return _mm256_round_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
};
struct Ceil {
  float scalar(float v) const { return std::ceil(v); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const {
    return _mm256_round_ps(v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
  }
};
struct RoundHalfEven {
  // Spelled out rather than nearbyint so that the floating-point
  // environment's rounding mode cannot change it.
  float scalar(float v) const {
    const float f = std::floor(v);
    const float d = v - f;  // exact; NaN for infinities, which keep f
    float r = f;
    if (d > 0.5f || (d == 0.5f && std::fmod(f, 2.0f) != 0.0f)) r = f + 1.0f;
    return std::copysign(r, v);
  }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const {
    return _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
};

// x < 0 ? alpha (e^x - 1) : x.
struct Elu {
  float alpha;
  float scalar(float v) const { return v < 0.0f ? alpha * std::expm1(v) : v; }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const {
    const __m256 neg = lanes::less(v, _mm256_setzero_ps());
    const __m256 e = lanes::expm1_neg(_mm256_min_ps(v, _mm256_setzero_ps()));
    return lanes::select(neg, _mm256_mul_ps(lanes::splat(alpha), e), v);
  }
};

// log(1 + e^x) as max(x, 0) + log(1 + e^-|x|), which neither overflows
// nor loses the small values far below 0.
struct Softplus {
  float scalar(float v) const { return std::fmax(v, 0.0f) + std::log1p(std::exp(-std::fabs(v))); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const {
    const __m256 e = lanes::exp(_mm256_sub_ps(_mm256_setzero_ps(), lanes::abs(v)));
    const __m256 y = _mm256_add_ps(_mm256_max_ps(v, _mm256_setzero_ps()), lanes::log1p_unit(e));
    return lanes::select(_mm256_cmp_ps(v, v, _CMP_UNORD_Q), v, y);
  }
};

// Below this x the exact Gelu is 0 in floats, given as x * 0: -0, and NaN
// for -inf as the formula gives.
inline constexpr float kGeluIsZero = -13.0f;

// x/2 (1 + erf(x / sqrt 2)). Below -sqrt 2 the factor is erfc(|x| / sqrt 2)
// itself, so the negative tail keeps its digits; the square in its
// exponent is x^2 / 2 from x, not the square of the rounded x / sqrt 2.
struct GeluExact {
  float scalar(float v) const { return v < kGeluIsZero ? v * 0.0f : 0.5f * v * std::erfc(-v * 0.707106781f); }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const {
    const __m256 one = lanes::splat(1.0f);
    const __m256 half = lanes::splat(0.5f);
    const __m256 z = _mm256_mul_ps(v, lanes::splat(0.707106781f));
    const __m256 a = lanes::abs(z);
    // The tail's argument, at least 1 and at most where it reaches 0.
    const __m256 xt =
        _mm256_min_ps(_mm256_max_ps(lanes::abs(v), lanes::splat(1.41421354f)), lanes::splat(13.5f));
    const __m256 sq = _mm256_mul_ps(xt, xt);
    const __m256 tail =
        lanes::erfc_tail(_mm256_mul_ps(xt, lanes::splat(0.707106781f)), _mm256_mul_ps(sq, half),
                         _mm256_mul_ps(_mm256_fmsub_ps(xt, xt, sq), half));
    // 1 + erf z: 2 - erfc |z| above 1, erfc |z| below -1, 1 + erf z between.
    const __m256 mid = _mm256_add_ps(one, lanes::copysign(lanes::erf_small(a), z));
    const __m256 side =
        lanes::select(lanes::less(z, _mm256_setzero_ps()), tail, _mm256_sub_ps(lanes::splat(2.0f), tail));
    const __m256 f = lanes::select(lanes::less(a, one), mid, side);
    __m256 y = _mm256_mul_ps(_mm256_mul_ps(half, v), f);
    y = lanes::select(lanes::less(v, lanes::splat(kGeluIsZero)), _mm256_mul_ps(v, _mm256_setzero_ps()), y);
    return lanes::select(_mm256_cmp_ps(v, v, _CMP_UNORD_Q), v, y);
  }
};
// x/2 (1 + tanh(u)) with u = sqrt(2/pi) (x + 0.044715 x^3), computed as
// x / (1 + e^(-2u)), the same value without 1 + tanh u cancelling in the
// negative tail (-inf still gives NaN, as the formula does).
struct GeluTanh {
  float scalar(float v) const {
    const float u2 = 1.59576912f * (v + 0.044715f * v * v * v);
    return v / (1.0f + std::exp(-u2));
  }
  MDLX_MATH_AVX2 __m256 vec(__m256 v) const {
    const __m256 v3 = _mm256_mul_ps(_mm256_mul_ps(v, v), v);
    const __m256 u2 = _mm256_mul_ps(lanes::splat(1.59576912f), lanes::fma(v3, lanes::splat(0.044715f), v));
    const __m256 e = lanes::exp(_mm256_sub_ps(_mm256_setzero_ps(), u2));
    return _mm256_div_ps(v, _mm256_add_ps(lanes::splat(1.0f), e));
  }
};

// ---- the loop ----

template <class F>
__attribute__((target("avx2,fma"))) void map_avx2(const F& f, const float* x, float* y, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, f.vec(_mm256_loadu_ps(x + i)));
  if (i < n) {
    const __m256i m = avx2::tail_mask(n - i);
    _mm256_maskstore_ps(y + i, m, f.vec(_mm256_maskload_ps(x + i, m)));
  }
}

// Below this many elements a map runs on the calling thread.
constexpr std::size_t kParallelMin = std::size_t{1} << 16;
// Elements per parallel task.
constexpr std::size_t kGrain = std::size_t{1} << 14;

template <class F>
void map_floats(const F& f, const float* x, float* y, std::size_t n, bool use_avx2) {
  auto run = [&](std::size_t b, std::size_t e) {
    if (use_avx2) {
      map_avx2(f, x + b, y + b, e - b);
    } else {
      for (std::size_t i = b; i < e; ++i) y[i] = f.scalar(x[i]);
    }
  };
  if (n < kParallelMin)
    run(0, n);
  else
    pool::parallel_for(0, n, kGrain, [&](std::size_t b, std::size_t e) { run(b, e); });
}

}  // namespace

void math_array(MathFunction f, const float* x, float* y, std::size_t n, Isa isa) {
  if (n == 0) return;
  const bool v = usable(isa) == Isa::Avx2;
  switch (f.kind) {
    case MathKind::Sin: return map_floats(Sin{}, x, y, n, v);
    case MathKind::Cos: return map_floats(Cos{}, x, y, n, v);
    case MathKind::Tan: return map_floats(Tan{}, x, y, n, v);
    case MathKind::Asin: return map_floats(Asin{}, x, y, n, v);
    case MathKind::Acos: return map_floats(Acos{}, x, y, n, v);
    case MathKind::Atan: return map_floats(Atan{}, x, y, n, v);
    case MathKind::Erf: return map_floats(Erf{}, x, y, n, v);
    case MathKind::Floor: return map_floats(Floor{}, x, y, n, v);
    case MathKind::Ceil: return map_floats(Ceil{}, x, y, n, v);
    case MathKind::RoundHalfEven: return map_floats(RoundHalfEven{}, x, y, n, v);
    case MathKind::Elu: return map_floats(Elu{f.alpha}, x, y, n, v);
    case MathKind::Softplus: return map_floats(Softplus{}, x, y, n, v);
    case MathKind::GeluExact: return map_floats(GeluExact{}, x, y, n, v);
    case MathKind::GeluTanh: return map_floats(GeluTanh{}, x, y, n, v);
  }
}

}  // namespace mdlx::kernels

#undef MDLX_MATH_AVX2
