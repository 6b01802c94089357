// The float functions of the math operators on both code paths, against
// double-precision references over dense sweeps of their domains: argument
// reduction, the branch points between approximations, special values,
// array tails and the split over the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mdlx/kernels/math_functions.h"

namespace mdlx {
namespace {

using kernels::Isa;
using kernels::MathKind;

using Mapper = std::function<void(const float*, float*, std::size_t, Isa)>;

// Binds the kind and alpha into one call shape. Only the Elu case passes an alpha, 0.7.
Mapper mapper(MathKind kind, float alpha = 1.0f) {
  return [=](const float* x, float* y, std::size_t n, Isa isa) {
    kernels::math_array({kind, alpha}, x, y, n, isa);
  };
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// erfc(-x/√2) equals 1 + erf(x/√2) but keeps its precision for large negative x, where 1 + erf
// would cancel.
double gelu_exact(double x) { return 0.5 * x * std::erfc(-x / std::sqrt(2.0)); }
double gelu_tanh(double x) {
  return 0.5 * x * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x)));
}
// For x > 0 the function is rewritten as x + log1p(exp(-x)), so exp never grows with x.
double softplus(double x) { return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x)); }
// alpha is 0.7 here, the same value the Elu mapper is built with.
double elu(double x) { return x < 0 ? 0.7 * std::expm1(x) : x; }

// n points that include both ends, so n must be at least 2. The spacing divides by n - 1.
struct Sweep {
  float lo, hi;
  std::size_t n;
};

struct Case {
  const char* name;
  Mapper run;
  std::function<double(double)> ref;
  std::vector<Sweep> sweeps;
  double rel;  // allowed |got - want| is abs + rel * |want|
  double abs;
};

// Evenly spaced points of every sweep, then the special values. The count
// is odd so that the last block of eight is partial.
std::vector<float> inputs(const Case& c) {
  std::vector<float> x;
  for (const Sweep& s : c.sweeps)
    for (std::size_t i = 0; i < s.n; ++i)
      x.push_back(s.lo + (s.hi - s.lo) * static_cast<float>(i) / static_cast<float>(s.n - 1));
  // -1e-40f is subnormal in float, and ±3e38 sit near the float limit.
  for (float v : {0.0f, -0.0f, 1e-30f, -1e-40f, 0.5f, -0.5f, 1.0f, -1.0f, 3e38f, -3e38f, kInf, -kInf, kNaN})
    x.push_back(v);
  // For example, erf has 40001 + 13 = 40014 points, so 0.25 is appended to make 40015.
  if (x.size() % 2 == 0) x.push_back(0.25f);
  return x;
}

::testing::AssertionResult close(float got, double want, const Case& c) {
  // A NaN reference needs a NaN result and an infinite one needs the same infinity. A NaN result
  // against a finite reference fails the <= test.
  if (std::isnan(want)) {
    if (std::isnan(got)) return ::testing::AssertionSuccess();
  } else if (std::isinf(want)) {
    if (static_cast<double>(got) == want) return ::testing::AssertionSuccess();
  } else if (std::fabs(static_cast<double>(got) - want) <= c.abs + c.rel * std::fabs(want)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

TEST(MathKernelsTest, BothPathsMatchDoublePrecision) {
  // About 4.8e-7, i.e. four float steps at 1.0.
  const double ulps = 4 * std::numeric_limits<float>::epsilon();
  // The last round sweep steps by 0.5 across 2^23 = 8388608. Below that point float halves exist,
  // and above it every float is an integer.
  const Case cases[] = {
      {"sin",
       mapper(MathKind::Sin),
       [](double v) { return std::sin(v); },
       {{-7, 7, 20001}, {-70000, 70000, 20001}},
       ulps,
       1e-30},
      {"cos",
       mapper(MathKind::Cos),
       [](double v) { return std::cos(v); },
       {{-7, 7, 20001}, {-70000, 70000, 20001}},
       ulps,
       1e-30},
      {"tan",
       mapper(MathKind::Tan),
       [](double v) { return std::tan(v); },
       {{-7, 7, 20001}, {-70000, 70000, 20001}},
       ulps,
       1e-30},
      {"asin",
       mapper(MathKind::Asin),
       [](double v) { return std::asin(v); },
       {{-1.1f, 1.1f, 40001}},
       ulps,
       1e-30},
      {"acos",
       mapper(MathKind::Acos),
       [](double v) { return std::acos(v); },
       {{-1.1f, 1.1f, 40001}},
       ulps,
       1e-30},
      {"atan",
       mapper(MathKind::Atan),
       [](double v) { return std::atan(v); },
       {{-3, 3, 20001}, {-1e4f, 1e4f, 20001}},
       ulps,
       1e-30},
      {"erf", mapper(MathKind::Erf), [](double v) { return std::erf(v); }, {{-6, 6, 40001}}, ulps, 1e-7},
      {"gelu", mapper(MathKind::GeluExact), gelu_exact, {{-20, 20, 40001}}, ulps, 2e-7},
      {"gelu tanh", mapper(MathKind::GeluTanh), gelu_tanh, {{-20, 20, 40001}}, ulps, 2e-7},
      {"elu", mapper(MathKind::Elu, 0.7f), elu, {{-20, 5, 40001}, {-0.4f, 0, 4001}}, ulps, 1e-30},
      {"softplus", mapper(MathKind::Softplus), softplus, {{-100, 100, 40001}}, ulps, 1e-30},
      {"floor", mapper(MathKind::Floor), [](double v) { return std::floor(v); }, {{-100, 100, 40001}}, 0, 0},
      {"ceil", mapper(MathKind::Ceil), [](double v) { return std::ceil(v); }, {{-100, 100, 40001}}, 0, 0},
      // 1601 points on [-100, 100] land on every multiple of 1/8, halves included.
      {"round",
       mapper(MathKind::RoundHalfEven),
       [](double v) { return std::nearbyint(v); },
       {{-100, 100, 1601}, {-3, 3, 40001}, {8388600, 8388620, 41}},
       0,
       0},
  };
  for (Isa isa : {Isa::Portable, Isa::Avx2}) {
    // Skips AVX2 on a CPU where it is not usable.
    if (kernels::usable(isa) != isa) continue;
    for (const Case& c : cases) {
      const std::vector<float> x = inputs(c);
      std::vector<float> y(x.size());
      c.run(x.data(), y.data(), x.size(), isa);
      int failures = 0;
      // At most five failures are reported for each case and ISA.
      for (std::size_t i = 0; i < x.size() && failures < 5; ++i) {
        const auto r = close(y[i], c.ref(static_cast<double>(x[i])), c);
        if (!r) {
          ++failures;
          ADD_FAILURE() << c.name << (isa == Isa::Avx2 ? " (avx2)" : " (portable)") << " at x = " << x[i]
                        << ": " << r.message();
        }
      }
    }
  }
}

TEST(MathKernelsTest, SignedZerosAndRoundingTiesAreKept) {
  struct Case {
    const char* name;
    Mapper run;
    std::vector<float> x, want;
  };
  const Case cases[] = {
      {"round",
       mapper(MathKind::RoundHalfEven),
       {-0.5f, -0.3f, 0.5f, 2.5f, -2.5f, 3.5f, 0.49999997f},
       {-0.0f, -0.0f, 0.0f, 2.0f, -2.0f, 4.0f, 0.0f}},
      {"ceil", mapper(MathKind::Ceil), {-0.5f}, {-0.0f}},
      {"sin", mapper(MathKind::Sin), {-0.0f}, {-0.0f}},
      {"atan", mapper(MathKind::Atan), {-0.0f}, {-0.0f}},
      {"asin", mapper(MathKind::Asin), {-0.0f}, {-0.0f}},
      {"erf", mapper(MathKind::Erf), {-0.0f}, {-0.0f}},
  };
  for (Isa isa : {Isa::Portable, Isa::Avx2}) {
    for (const Case& c : cases) {
      std::vector<float> y(c.x.size());
      c.run(c.x.data(), y.data(), c.x.size(), isa);
      for (std::size_t i = 0; i < y.size(); ++i) {
        EXPECT_EQ(y[i], c.want[i]) << c.name << " of " << c.x[i];
        // -0.0 == 0.0 holds, so EXPECT_EQ alone cannot see the sign. signbit is what checks it.
        EXPECT_EQ(std::signbit(y[i]), std::signbit(c.want[i])) << c.name << " of " << c.x[i];
      }
    }
  }
}

// Large enough to be split over the pool, computed in place.
TEST(MathKernelsTest, LargeArraysInPlaceMatchTheScalarPath) {
  // 300007 is 7 more than a multiple of 8, so the last block is partial.
  const std::size_t n = 300007;
  std::vector<float> x(n);
  // The inputs run from -15 up to 300006 * 1e-4 - 15 = 15.0006.
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(static_cast<double>(i) * 1e-4 - 15.0);
  std::vector<float> y = x;
  // The ISA argument is left to its default, and the output aliases the input.
  kernels::math_array({MathKind::Sin}, y.data(), y.data(), n);
  // std::sin of a float uses the float overload, so this is an absolute 4e-7 bound against a
  // float-precision reference.
  for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], std::sin(x[i]), 4e-7) << "at " << i;
}

}  // namespace
}  // namespace mdlx
