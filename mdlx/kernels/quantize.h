// Per-tensor dynamic quantisation to uint8 as ONNX DynamicQuantizeLinear
// defines it, in the pieces that the operator and the fused int8
// convolution share, so that both quantise a tensor to the same bytes:
//   range  [min(0, min x), max(0, max x)], NaN elements skipped;
//   scale  (hi - lo) / 255, or 1 when the range is empty (all zeros, or no
//          elements), so that nothing divides by zero;
//   zero point  round(clamp(-lo / scale, 0, 255)), halves to even;
//   q      saturate(round(x / scale) + zero point), halves to even, NaN to
//          the type's lowest value (quantize_one).
// Plain functions over caller-owned buffers; safe from any thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace mdlx::kernels {

struct QuantRange {
  float lo = 0.0f, hi = 0.0f;  // starts at 0: the range always holds zero
};

// The range of x[0..n), chunks of it spread over the inference pool when n
// is large (min and max are exact, so the split changes nothing).
QuantRange quant_range(const float* x, std::size_t n);

struct DynamicQuant {
  float scale = 1.0f;
  std::uint8_t zero_point = 0;
};

// The scale and zero point of a range.
DynamicQuant dynamic_quant(QuantRange r);

// One value already divided by the scale, quantised to T: clamped to the
// type's range shifted by the zero point (lo, hi; NaN going to lo, as a
// vector max does), rounded to nearest even, shifted. The bounds are whole
// numbers, so clamping before rounding changes nothing else.
template <class T, class F>
T quantize_one(F v, F lo, F hi, std::int32_t zero_point) {
  v = v > lo ? v : lo;
  v = v < hi ? v : hi;
  return static_cast<T>(static_cast<std::int32_t>(std::nearbyint(v)) + zero_point);
}

}  // namespace mdlx::kernels
