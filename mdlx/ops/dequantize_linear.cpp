/*
 * Resolves how the scale and zero point map onto x, then walks x in runs. for_quant_runs hands
 * each run its start, length and scale offset. Runs with one scale use a scalar loop, or an AVX2
 * vector loop for 8-bit x when the machine supports it. Other runs index the scale and zero point
 * element by element. run() checks the types, makes the operands contiguous and dispatches on x's
 * type.
 */
#include "mdlx/ops/dequantize_linear.h"

#include <immintrin.h>

#include <string>
#include <type_traits>

#include "mdlx/kernels/activation.h"
#include "mdlx/ops/quant_layout.h"

namespace mdlx::ops {

namespace {

// A run with one scale and zero point: y[i] = float(x[i] - z) * s.
template <class T>
void run_uniform_portable(const T* x, std::size_t n, float s, std::int64_t z, float* y) {
  // The int64 difference stays exact even for int32 values, for example 2^31-1 minus -2^31.
  for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<float>(static_cast<std::int64_t>(x[i]) - z) * s;
}

template <class T>
__attribute__((target("avx2"))) void run_uniform_avx2(const T* x, std::size_t n, float s, std::int64_t z,
                                                      float* y) {
  // Each step handles eight elements: 8 bytes are sign- or zero-extended to int32, the zero point
  // is subtracted, and the result is converted and scaled. This is exact because 8-bit values and
  // their zero points fit int32. A tail of fewer than 8 elements goes to the portable loop.
  const __m256 vs = _mm256_set1_ps(s);
  const __m256i vz = _mm256_set1_epi32(static_cast<std::int32_t>(z));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i));
    const __m256i wide = std::is_signed_v<T> ? _mm256_cvtepi8_epi32(bytes) : _mm256_cvtepu8_epi32(bytes);
    _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(wide, vz)), vs));
  }
  run_uniform_portable(x + i, n - i, s, z, y + i);
}

template <class T>
void dequantize(const QuantLayout& l, const T* x, const float* scale, const T* zp, float* y, bool avx2) {
  for_quant_runs(l, [&](std::size_t first, std::size_t n, std::size_t so) {
    // With scale_step 0 the whole run shares scale[so] and zp[so]; otherwise element i of the run
    // uses index so + i.
    if (l.scale_step == 0) {
      // Without a zero point, z is 0.
      const std::int64_t z = zp ? static_cast<std::int64_t>(zp[so]) : 0;
      // Only 1-byte types reach the vector loop, so it is never instantiated for int32.
      if constexpr (sizeof(T) == 1) {
        if (avx2) return run_uniform_avx2(x + first, n, scale[so], z, y + first);
      }
      return run_uniform_portable(x + first, n, scale[so], z, y + first);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t z = zp ? static_cast<std::int64_t>(zp[so + i]) : 0;
      y[first + i] = static_cast<float>(static_cast<std::int64_t>(x[first + i]) - z) * scale[so + i];
    }
  });
}

}  // namespace

RunResult<OpOutputs> DequantizeLinear::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* scale = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* zp = SUPPORT_TRY(inputs.optional_tensor(2));
  // Float is refused here, which leaves three types for the switch below.
  if (x->dtype() == DataType::Float)
    return support::err(
        RunError::wrong_type("x must be an int8, uint8 or int32 tensor, got " + x->describe()));
  if (zp != nullptr && zp->dtype() != x->dtype())
    return support::err(RunError::wrong_type("the zero point " + zp->describe() + " differs in type from x " +
                                             x->describe()));
  const QuantLayout l = SUPPORT_TRY(resolve_quant_layout(*x, *scale, zp, p_.axis, p_.block_size));
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, x->shape()));
  // Contiguous copies make the flat run indices match the element layout.
  const Tensor xc = x->contiguous();
  const Tensor sc = scale->contiguous();
  const Tensor zc = zp ? zp->contiguous() : Tensor();
  // The ISA is checked once per run, not once per run of elements.
  const bool avx2 = kernels::native_isa() == kernels::Isa::Avx2;
  float* py = y.mutable_data<float>();
  switch (x->dtype()) {
    case DataType::UInt8:
      dequantize(l, xc.data<std::uint8_t>(), sc.data<float>(), zp ? zc.data<std::uint8_t>() : nullptr, py,
                 avx2);
      break;
    case DataType::Int8:
      dequantize(l, xc.data<std::int8_t>(), sc.data<float>(), zp ? zc.data<std::int8_t>() : nullptr, py,
                 avx2);
      break;
    case DataType::Int32:
      dequantize(l, xc.data<std::int32_t>(), sc.data<float>(), zp ? zc.data<std::int32_t>() : nullptr, py,
                 avx2);
      break;
    case DataType::Float: break;
  }
  OpOutputs out;
  out.emplace_back(std::move(y));
  return out;
}

}  // namespace mdlx::ops
