// The loops the element-wise operators share: a two-input broadcasting
// loop spread over the inference pool, a unary loop likewise, the
// type dispatch over the four element types, and the checks that pick
// the output buffer.
//
// Everything here is a pure function of its arguments; the loops write
// only `out`, which may be one of the inputs when that input is packed
// with the output's shape (each element is read before it is written).
// Safe to call from several threads on different outputs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mdlx/broadcast.h"
#include "mdlx/kernels/activation.h"
#include "mdlx/kernels/math_functions.h"
#include "mdlx/operator.h"
#include "mdlx/pool.h"
#include "mdlx/tensor.h"

namespace mdlx::ops::detail {

// Below this many elements a loop runs on the calling thread.
inline constexpr std::int64_t kParallelMin = std::int64_t{1} << 16;
// Elements per parallel task.
inline constexpr std::size_t kGrain = std::size_t{1} << 14;

// Calls body(b, e) over [0, n), in parallel when n is large.
template <class Body>
void split_range(std::int64_t n, Body&& body) {
  if (n <= 0) return;
  if (n < kParallelMin) {
    body(std::size_t{0}, static_cast<std::size_t>(n));
    return;
  }
  pool::parallel_for(0, static_cast<std::size_t>(n), kGrain,
                     [&](std::size_t b, std::size_t e) { body(b, e); });
}

#define MDLX_OPS_INLINE __attribute__((always_inline)) inline
#define MDLX_OPS_AVX2 __attribute__((target("avx2,fma")))

// po[k] = gen(k) for k in [0, len), in blocks staged through a local array
// so the compiler vectorises the block without alias checks (po may be an
// input: each block is read before it is written).
template <class O, class Gen>
MDLX_OPS_INLINE void blocked(O* po, std::int64_t len, Gen& gen) {
  constexpr std::int64_t kBlock = 32;
  std::int64_t i = 0;
  for (; i + kBlock <= len; i += kBlock) {
    O t[kBlock];
    for (std::int64_t j = 0; j < kBlock; ++j) t[j] = gen(i + j);
    for (std::int64_t j = 0; j < kBlock; ++j) po[i + j] = t[j];
  }
  for (; i < len; ++i) po[i] = gen(i);
}

template <class X, class Y, class F>
MDLX_OPS_INLINE void unary_run_body(const X* x, Y* y, std::int64_t len, F& f) {
  auto gen = [&](std::int64_t k) { return f(x[k]); };
  blocked(y, len, gen);
}
template <class X, class Y, class F>
MDLX_OPS_AVX2 void unary_run_avx2(const X* x, Y* y, std::int64_t len, F& f) {
  unary_run_body(x, y, len, f);
}
template <class X, class Y, class F>
void unary_run_portable(const X* x, Y* y, std::int64_t len, F& f) {
  unary_run_body(x, y, len, f);
}

// y[i] = f(x[i]) for i in [0, n); y may be x.
template <class X, class Y, class F>
void unary_loop(const X* x, Y* y, std::int64_t n, F f) {
  const bool avx2 = kernels::native_isa() == kernels::Isa::Avx2;
  split_range(n, [&](std::size_t b, std::size_t e) {
    const auto len = static_cast<std::int64_t>(e - b);
    if (avx2)
      unary_run_avx2(x + b, y + b, len, f);
    else
      unary_run_portable(x + b, y + b, len, f);
  });
}

// One run of the inner axis: len outputs from strided inputs.
template <class A, class B, class O, class F>
MDLX_OPS_INLINE void binary_run_body(const A* xa, std::int64_t sa, const B* xb, std::int64_t sb, O* po,
                                     std::int64_t len, F& f) {
  if (sa == 1 && sb == 1) {
    auto gen = [&](std::int64_t k) { return f(xa[k], xb[k]); };
    blocked(po, len, gen);
  } else if (sa == 1 && sb == 0) {
    const B vb = *xb;
    auto gen = [&](std::int64_t k) { return f(xa[k], vb); };
    blocked(po, len, gen);
  } else if (sa == 0 && sb == 1) {
    const A va = *xa;
    auto gen = [&](std::int64_t k) { return f(va, xb[k]); };
    blocked(po, len, gen);
  } else {
    for (std::int64_t i = 0; i < len; ++i) po[i] = f(xa[i * sa], xb[i * sb]);
  }
}
template <class A, class B, class O, class F>
MDLX_OPS_AVX2 void binary_run_avx2(const A* xa, std::int64_t sa, const B* xb, std::int64_t sb, O* po,
                                   std::int64_t len, F& f) {
  binary_run_body(xa, sa, xb, sb, po, len, f);
}
template <class A, class B, class O, class F>
void binary_run_portable(const A* xa, std::int64_t sa, const B* xb, std::int64_t sb, O* po, std::int64_t len,
                         F& f) {
  binary_run_body(xa, sa, xb, sb, po, len, f);
}

// out[i] = f(a[...], b[...]) over the packed `out`, whose shape is the
// broadcast of a's and b's (a or b may be broadcast views of any
// strides). Large outputs are split over the pool by flat element range.
template <class A, class B, class O, class F>
void binary_loop(const Tensor& a, const Tensor& b, Tensor& out, F f) {
  const std::int64_t total = out.numel();
  if (total == 0) return;
  const BroadcastLoop loop = plan_broadcast(a, b, out.shape());
  const A* pa = a.data<A>();
  const B* pb = b.data<B>();
  O* po = out.mutable_data<O>();
  const std::size_t r = loop.sizes.size();
  const std::int64_t n = loop.sizes[r - 1];
  const std::int64_t sa = loop.a_strides[r - 1];
  const std::int64_t sb = loop.b_strides[r - 1];
  const bool avx2 = kernels::native_isa() == kernels::Isa::Avx2;
  split_range(total, [&](std::size_t begin, std::size_t end) {
    auto e0 = static_cast<std::int64_t>(begin);
    const auto e1 = static_cast<std::int64_t>(end);
    std::int64_t row = e0 / n;
    std::int64_t col = e0 % n;
    // The outer index of `row`, and the input offsets there.
    std::vector<std::int64_t> idx(r, 0);
    std::int64_t off_a = 0, off_b = 0;
    for (std::size_t ax = r - 1; ax-- > 0;) {
      idx[ax] = row % loop.sizes[ax];
      row /= loop.sizes[ax];
      off_a += idx[ax] * loop.a_strides[ax];
      off_b += idx[ax] * loop.b_strides[ax];
    }
    while (e0 < e1) {
      const std::int64_t len = std::min(n - col, e1 - e0);
      const A* xa = pa + off_a + col * sa;
      const B* xb = pb + off_b + col * sb;
      if (avx2)
        binary_run_avx2(xa, sa, xb, sb, po + e0, len, f);
      else
        binary_run_portable(xa, sa, xb, sb, po + e0, len, f);
      e0 += len;
      col = 0;
      for (std::size_t ax = r - 1; ax-- > 0;) {
        off_a += loop.a_strides[ax];
        off_b += loop.b_strides[ax];
        if (++idx[ax] < loop.sizes[ax]) break;
        off_a -= loop.a_strides[ax] * loop.sizes[ax];
        off_b -= loop.b_strides[ax] * loop.sizes[ax];
        idx[ax] = 0;
      }
    }
  });
}

// Calls f(T{}) with a value of the C++ type of `t`.
template <class F>
decltype(auto) visit_type(DataType t, F&& f) {
  switch (t) {
    case DataType::Int32: return f(std::int32_t{});
    case DataType::Int8: return f(std::int8_t{});
    case DataType::UInt8: return f(std::uint8_t{});
    case DataType::Float: break;
  }
  return f(float{});
}

// Whether `t` is one of `allowed`.
inline bool type_in(DataType t, std::initializer_list<DataType> allowed) {
  for (DataType a : allowed)
    if (a == t) return true;
  return false;
}

inline RunError unsupported_type(const Tensor& t) {
  return RunError::unsupported(std::string(data_type_name(t.dtype())) + " inputs are not supported");
}

inline RunError types_differ(const Tensor& a, const Tensor& b) {
  return RunError::invalid("input types differ: " + a.describe() + " and " + b.describe());
}

// Integer arithmetic that wraps instead of overflowing (int8/uint8
// results are narrowed from int, which wraps too).
template <class T>
T wrap_add(T a, T b) {
  if constexpr (std::is_same_v<T, std::int32_t>)
    return static_cast<T>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  else
    return static_cast<T>(a + b);
}
template <class T>
T wrap_sub(T a, T b) {
  if constexpr (std::is_same_v<T, std::int32_t>)
    return static_cast<T>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  else
    return static_cast<T>(a - b);
}
template <class T>
T wrap_mul(T a, T b) {
  if constexpr (std::is_same_v<T, std::int32_t>)
    return static_cast<T>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
  else
    return static_cast<T>(a * b);
}

// Max and Min that return NaN when either operand is NaN.
template <class T>
bool is_nan(T v) {
  if constexpr (std::is_floating_point_v<T>)
    return std::isnan(v);
  else
    return false;
}
template <class T>
T nan_max(T a, T b) {
  return (a > b || is_nan(a)) ? a : b;
}
template <class T>
T nan_min(T a, T b) {
  return (a < b || is_nan(a)) ? a : b;
}

// One output tensor as the operator's result.
inline OpOutputs one_output(Tensor t) {
  OpOutputs out;
  out.push_back(std::move(t));
  return out;
}

// A binary element-wise operation on inputs 0 and 1 of one element type
// (checked against `allowed`), broadcast, the output of type `out_type`
// (the inputs' type when nullopt) and f(T{}) giving the per-element
// function for element type T.
template <class MakeF>
RunResult<OpOutputs> run_binary(OpInputs& inputs, std::initializer_list<DataType> allowed,
                                std::optional<DataType> out_type, MakeF make_f) {
  Tensor a = SUPPORT_TRY(inputs.take_tensor(0));
  Tensor b = SUPPORT_TRY(inputs.take_tensor(1));
  if (a.dtype() != b.dtype()) return support::err(types_differ(a, b));
  if (!type_in(a.dtype(), allowed)) return support::err(unsupported_type(a));
  const DataType ot = out_type.value_or(a.dtype());
  const Shape shape = SUPPORT_TRY(broadcast_shapes(a.shape(), b.shape()));
  Tensor out = SUPPORT_TRY(reuse_or_allocate(a, b, ot, shape));
  visit_type(a.dtype(), [&](auto tag) {
    using T = decltype(tag);
    auto f = make_f(tag);
    using O = std::invoke_result_t<decltype(f)&, T, T>;
    binary_loop<T, T, O>(a, b, out, f);
  });
  return one_output(std::move(out));
}

// The output buffer for a unary operation on `x` producing `out_type`:
// x itself when it can be overwritten, else a new packed tensor.
inline RunResult<Tensor> unary_output(const Tensor& x, DataType out_type) {
  if (x.dtype() == out_type && x.can_write_in_place()) return x;
  return Tensor::empty(out_type, x.shape());
}

// A unary element-wise operation on input 0 (type checked against
// `allowed`), the result of the input's type; f(T{}) gives the per-element
// function for element type T. Runs in place when the input can be taken.
template <class MakeF>
RunResult<OpOutputs> run_unary(OpInputs& inputs, std::initializer_list<DataType> allowed, MakeF make_f) {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (!type_in(x.dtype(), allowed)) return support::err(unsupported_type(x));
  x = x.contiguous();
  Tensor out = SUPPORT_TRY(unary_output(x, x.dtype()));
  visit_type(x.dtype(), [&](auto tag) {
    using T = decltype(tag);
    unary_loop(x.data<T>(), out.mutable_data<T>(), x.numel(), make_f(tag));
  });
  return one_output(std::move(out));
}

// A float-only unary operation done by an array kernel k(x, y, n) (which
// may run in place and spreads its own work over the pool).
template <class Kernel>
RunResult<OpOutputs> run_float_kernel(OpInputs& inputs, Kernel k) {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (x.dtype() != DataType::Float) return support::err(unsupported_type(x));
  x = x.contiguous();
  Tensor out = SUPPORT_TRY(unary_output(x, DataType::Float));
  if (x.numel() > 0) k(x.data<float>(), out.mutable_data<float>(), static_cast<std::size_t>(x.numel()));
  return one_output(std::move(out));
}

// The operator body for a float-only math function.
inline RunResult<OpOutputs> run_math_function(OpInputs& inputs, kernels::MathFunction f) {
  return run_float_kernel(inputs,
                          [f](const float* x, float* y, std::size_t n) { kernels::math_array(f, x, y, n); });
}

}  // namespace mdlx::ops::detail

#undef MDLX_OPS_INLINE
#undef MDLX_OPS_AVX2
