// The float functions of the element-wise math operators (trigonometry,
// Erf, Gelu, Elu, Softplus, rounding) over contiguous f32 arrays, on the
// portable path (the C library's functions, one value at a time) or on
// eight lanes with AVX2/FMA.
//
// The eight-lane versions stay within about 2 units in the last place of
// the exact result (Gelu within 3e-6 relative and 6e-7 absolute, where its
// float formula is that sensitive to rounding); Sin, Cos and Tan reduce
// their argument exactly up to |x| = 65536 and hand larger arguments to the
// C library. NaN gives NaN everywhere. Floor, Ceil and RoundHalfEven are
// exact on both paths; RoundHalfEven ignores the floating-point
// environment's rounding mode.
//
// math_array reads n floats from x and writes n floats to y; y may be x
// (in place) but must not otherwise overlap it. Large arrays are split over
// the inference pool. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mdlx/kernels/activation.h"

namespace mdlx::kernels {

enum class MathKind : std::uint8_t {
  Sin,
  Cos,
  Tan,
  Asin,
  Acos,
  Atan,
  Erf,
  Floor,
  Ceil,
  RoundHalfEven,  // to nearest, ties to even
  Elu,            // x < 0 ? alpha (e^x - 1) : x
  Softplus,       // log(1 + e^x)
  GeluExact,      // x/2 (1 + erf(x / sqrt 2))
  GeluTanh,       // x/2 (1 + tanh(sqrt(2/pi) (x + 0.044715 x^3)))
};

struct MathFunction {
  MathKind kind;
  float alpha = 1.0f;  // Elu's
};

// y[i] = f(x[i]) for i in [0, n), on the given path (Portable when the CPU
// lacks the one asked for).
void math_array(MathFunction f, const float* x, float* y, std::size_t n, Isa isa = native_isa());

}  // namespace mdlx::kernels
