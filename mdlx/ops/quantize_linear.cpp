/*
 * Quantises a float or int32 tensor into int8 or uint8. run picks the output type from the zero
 * point or output_dtype, resolves the scale layout, and makes the input, scale and zero point
 * contiguous. It then sends each run piece down one of three paths. Float pieces with one scale go
 * through quantize_run, which uses AVX2 or a portable loop. Float pieces with a scale per element
 * are done element by element. Int32 pieces are divided in double precision.
 */
#include "mdlx/ops/quantize_linear.h"

#include <immintrin.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/quantize.h"
#include "mdlx/ops/quant_layout.h"

namespace mdlx::ops {

namespace {

using kernels::quantize_one;

// The clamp bounds are the type's range shifted by the zero point, so adding the zero point
// afterwards stays in range. For uint8 with zero point 128: lo -128, hi 127.
template <class T>
void quantize_portable(const float* x, std::size_t n, float scale, std::int32_t zero_point, T* y) {
  const float lo = static_cast<float>(std::numeric_limits<T>::min() - zero_point);
  const float hi = static_cast<float>(std::numeric_limits<T>::max() - zero_point);
  for (std::size_t i = 0; i < n; ++i) y[i] = quantize_one<T>(x[i] / scale, lo, hi, zero_point);
}

// Handles eight floats per step: divide, clamp, round to nearest with ties to even, convert, and
// add the zero point. The tail of fewer than 8 goes to the portable loop.
template <class T>
__attribute__((target("avx2"))) void quantize_avx2(const float* x, std::size_t n, float scale,
                                                   std::int32_t zero_point, T* y) {
  const __m256 vs = _mm256_set1_ps(scale);
  const __m256 lo = _mm256_set1_ps(static_cast<float>(std::numeric_limits<T>::min() - zero_point));
  const __m256 hi = _mm256_set1_ps(static_cast<float>(std::numeric_limits<T>::max() - zero_point));
  const __m256i vz = _mm256_set1_epi32(zero_point);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_div_ps(_mm256_loadu_ps(x + i), vs);
    // max_ps returns its second operand when either operand is NaN, so a NaN becomes lo and ends
    // at the type's lowest value.
    v = _mm256_min_ps(_mm256_max_ps(v, lo), hi);
    v = _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // The value is already integral after rounding, so the truncating conversion is exact.
    const __m256i q = _mm256_add_epi32(_mm256_cvttps_epi32(v), vz);
    // After the clamp each lane lies within T's range, so the saturating packs to 16 and then 8
    // bits only narrow the values.
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    const __m128i bytes =
        std::is_signed_v<T> ? _mm_packs_epi16(words, words) : _mm_packus_epi16(words, words);
    // Only the low 8 bytes hold the eight results.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + i), bytes);
  }
  quantize_portable(x + i, n - i, scale, zero_point, y + i);
}

// The scale and zero point are read at i * scale_step, so step 0 reuses the first ones. The bounds
// are recomputed per element because the zero point can change. Double keeps int32 values above
// 2^24 exact in the division.
template <class T>
void quantize_int32(const std::int32_t* x, std::size_t n, const float* scale, std::size_t scale_step,
                    const T* zp, T* y) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t s = i * scale_step;
    const std::int32_t z = zp ? zp[s] : 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::min() - z);
    const double hi = static_cast<double>(std::numeric_limits<T>::max() - z);
    y[i] = quantize_one<T>(static_cast<double>(x[i]) / static_cast<double>(scale[s]), lo, hi, z);
  }
}

template <class X, class T>
void quantize(const QuantLayout& l, const X* x, const float* scale, const T* zp, T* y) {
  for_quant_runs(l, [&](std::size_t first, std::size_t n, std::size_t so) {
    if constexpr (std::is_same_v<X, std::int32_t>) {
      quantize_int32(x + first, n, scale + so, l.scale_step, zp ? zp + so : nullptr, y + first);
    } else if (l.scale_step == 0) {
      quantize_run(x + first, n, scale[so], zp ? zp[so] : 0, y + first);
    } else {
      // A scale per element, so each element is quantised alone with its own scale and zero point.
      for (std::size_t i = 0; i < n; ++i)
        quantize_portable(x + first + i, 1, scale[so + i], zp ? zp[so + i] : 0, y + first + i);
    }
  });
}

template <class T>
void dispatch_input(const QuantLayout& l, const Tensor& x, const float* scale, const Tensor* zp, Tensor& y) {
  // The zero point has the output type T, which run picked from its dtype.
  const T* z = zp ? zp->data<T>() : nullptr;
  if (x.dtype() == DataType::Float) {
    quantize(l, x.data<float>(), scale, z, y.mutable_data<T>());
  } else {
    quantize(l, x.data<std::int32_t>(), scale, z, y.mutable_data<T>());
  }
}

}  // namespace

template <class T>
void quantize_run(const float* x, std::size_t n, float scale, std::int32_t zero_point, T* y) {
  // The ISA is checked on each call; both paths give the same results.
  if (kernels::native_isa() == kernels::Isa::Avx2) {
    quantize_avx2(x, n, scale, zero_point, y);
  } else {
    quantize_portable(x, n, scale, zero_point, y);
  }
}

// Explicit instantiations, because the header only declares the template and other operators call
// it.
template void quantize_run<std::uint8_t>(const float*, std::size_t, float, std::int32_t, std::uint8_t*);
template void quantize_run<std::int8_t>(const float*, std::size_t, float, std::int32_t, std::int8_t*);

RunResult<OpOutputs> QuantizeLinear::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* scale = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* zp = SUPPORT_TRY(inputs.optional_tensor(2));
  if (x->dtype() != DataType::Float && x->dtype() != DataType::Int32)
    return support::err(RunError::wrong_type("x must be a float or int32 tensor, got " + x->describe()));
  // With neither a zero point nor output_dtype, the output is uint8.
  DataType out_type = DataType::UInt8;
  if (zp != nullptr) {
    out_type = zp->dtype();
    // The zero point's type fixes the output, so an output_dtype that differs from it is refused.
    if (p_.output_dtype && *p_.output_dtype != out_type)
      return support::err(RunError::invalid("output_dtype " + std::string(data_type_name(*p_.output_dtype)) +
                                            " differs from the zero point's type " + zp->describe()));
  } else if (p_.output_dtype) {
    out_type = *p_.output_dtype;
  }
  if (out_type != DataType::UInt8 && out_type != DataType::Int8)
    return support::err(RunError::wrong_type("QuantizeLinear produces int8 or uint8, not " +
                                             std::string(data_type_name(out_type))));
  // The layout is resolved before the output is allocated, so a bad shape costs no allocation.
  const QuantLayout l = SUPPORT_TRY(resolve_quant_layout(*x, *scale, zp, p_.axis, p_.block_size));
  Tensor y = SUPPORT_TRY(Tensor::empty(out_type, x->shape()));
  // The layout indexes in row-major order, so the input, scale and zero point are made contiguous.
  const Tensor xc = x->contiguous();
  const Tensor sc = scale->contiguous();
  // An empty tensor when there is no zero point; only its address is passed when zp exists.
  const Tensor zc = zp ? zp->contiguous() : Tensor();
  if (out_type == DataType::UInt8) {
    dispatch_input<std::uint8_t>(l, xc, sc.data<float>(), zp ? &zc : nullptr, y);
  } else {
    dispatch_input<std::int8_t>(l, xc, sc.data<float>(), zp ? &zc : nullptr, y);
  }
  OpOutputs out;
  out.emplace_back(std::move(y));
  return out;
}

}  // namespace mdlx::ops
