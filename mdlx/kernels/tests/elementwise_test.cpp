/*
 * Tests exp_array, tanh_array, sigmoid through activation_array, and softmax_rows with
 * log_softmax_rows for each ISA from testing::isas(). Results are checked against the C library in
 * double precision, against fixed results for overflowing, infinite, NaN and signed-zero inputs,
 * and against Activation::apply element by element. In-place calls, with source equal to
 * destination, are checked too.
 */
#include "mdlx/kernels/elementwise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mdlx/kernels/tests/reference.h"

namespace mdlx::kernels {
namespace {

using testing::isa_name;
using testing::random_floats;

// Relative error against the C library, with a floor for values near 0.
void expect_relative(const std::vector<float>& got, const std::vector<float>& x, double (*want)(double),
                     double rel, double abs_floor, const std::string& what) {
  // The test is written as !(err <= bound) so that a NaN result or reference fails. All failures
  // are counted, but only the first five are reported.
  std::size_t bad = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    double w = want(x[i]);
    double err = std::fabs(got[i] - w);
    if (!(err <= rel * std::fabs(w) + abs_floor) && bad++ < 5)
      ADD_FAILURE() << what << " x=" << x[i] << " got " << got[i] << " want " << w;
  }
  EXPECT_EQ(bad, 0u) << what;
}

double sigmoid_ref(double v) { return 1.0 / (1.0 + std::exp(-v)); }

TEST(Elementwise, ExpTanhSigmoidAccuracy) {
  // Sizes with tails; values spread over the useful range and near 0.
  for (std::size_t n : {1u, 7u, 8u, 9u, 1000u, 40001u}) {
    // -87 to 88 keeps exp inside the finite, normal float range, so a purely relative bound
    // applies.
    auto wide = random_floats(n, 11 + n, -87.0f, 88.0f);
    auto small = random_floats(n, 12 + n, -1.0f, 1.0f);
    // Every third small value is scaled down to about 1e-3 of its size, testing tanh near zero
    // where it is close to x.
    for (std::size_t i = 0; i < n; i += 3) small[i] *= 1e-3f;
    for (Isa isa : testing::isas()) {
      std::string tag = std::string(isa_name(isa)) + " n=" + std::to_string(n);
      std::vector<float> y(n);
      exp_array(wide.data(), y.data(), n, isa);
      expect_relative(
          y, wide, [](double v) { return std::exp(v); }, 1e-6, 0, "exp " + tag);
      tanh_array(small.data(), y.data(), n, isa);
      expect_relative(
          y, small, [](double v) { return std::tanh(v); }, 1e-6, 1e-30, "tanh " + tag);
      auto mid = random_floats(n, 13 + n, -12.0f, 12.0f);
      tanh_array(mid.data(), y.data(), n, isa);
      expect_relative(
          y, mid, [](double v) { return std::tanh(v); }, 1e-6, 1e-30, "tanh mid " + tag);
      activation_array(mid.data(), y.data(), n, Activation::sigmoid(), isa);
      expect_relative(y, mid, sigmoid_ref, 1e-6, 1e-30, "sigmoid " + tag);
      // In place.
      std::vector<float> z = mid;
      exp_array(z.data(), z.data(), n, isa);
      expect_relative(
          z, mid, [](double v) { return std::exp(v); }, 1e-6, 0, "exp in place " + tag);
    }
  }
}

// 88.8 is past where float exp overflows, so it must give inf. -200 underflows to 0. tanh of ±30
// rounds to ±1 in float, and sigmoid of 0 is exactly 0.5.
TEST(Elementwise, ExtremeInputs) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> x = {100.0f, 88.8f, -200.0f, -inf, inf, std::nanf(""), 0.0f, -0.0f, 30.0f, -30.0f};
  for (Isa isa : testing::isas()) {
    std::vector<float> e(x.size()), t(x.size()), s(x.size());
    exp_array(x.data(), e.data(), x.size(), isa);
    tanh_array(x.data(), t.data(), x.size(), isa);
    activation_array(x.data(), s.data(), x.size(), Activation::sigmoid(), isa);
    EXPECT_EQ(e[0], inf) << isa_name(isa);
    EXPECT_EQ(e[1], inf);
    EXPECT_EQ(e[2], 0.0f);
    EXPECT_EQ(e[3], 0.0f);
    EXPECT_EQ(e[4], inf);
    EXPECT_TRUE(std::isnan(e[5]));
    EXPECT_EQ(e[6], 1.0f);
    EXPECT_EQ(t[4], 1.0f);
    EXPECT_EQ(t[3], -1.0f);
    EXPECT_TRUE(std::isnan(t[5]));
    EXPECT_EQ(t[8], 1.0f);
    EXPECT_EQ(t[9], -1.0f);
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[2], 0.0f);
    EXPECT_EQ(s[6], 0.5f);
  }
}

// x[0] is set to 0 so the switch point of Relu and LeakyRelu is included. The tolerance is 1e-6 *
// (1 + |y|).
TEST(Elementwise, ActivationsMatchScalarDefinition) {
  auto x = random_floats(1037, 5, -8.0f, 8.0f);
  x[0] = 0.0f;
  for (const Activation& act : testing::kActivations) {
    for (Isa isa : testing::isas()) {
      std::vector<float> y(x.size());
      activation_array(x.data(), y.data(), x.size(), act, isa);
      for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], act.apply(x[i]), 1e-6 * (1 + std::fabs(y[i])))
            << isa_name(isa) << " kind " << int(act.kind) << " x=" << x[i];
    }
  }
}

TEST(Softmax, MatchesReference) {
  struct Case {
    std::size_t rows, cols;
  };
  for (Case c : {Case{1, 1}, Case{3, 7}, Case{40, 97}, Case{5, 8}, Case{2, 1000}}) {
    auto x = random_floats(c.rows * c.cols, 21 + c.cols, -30.0f, 30.0f);
    x[0] = 80.0f;  // a large value must not overflow
    for (Isa isa : testing::isas()) {
      std::vector<float> s(x.size()), l(x.size());
      softmax_rows(x.data(), s.data(), c.rows, c.cols, isa);
      log_softmax_rows(x.data(), l.data(), c.rows, c.cols, isa);
      for (std::size_t r = 0; r < c.rows; ++r) {
        const float* xr = x.data() + r * c.cols;
        double mx = *std::max_element(xr, xr + c.cols), sum = 0;
        // The reference subtracts the row maximum before exp and sums in double.
        for (std::size_t j = 0; j < c.cols; ++j) sum += std::exp(double(xr[j]) - mx);
        for (std::size_t j = 0; j < c.cols; ++j) {
          // Log-softmax as x - max - log(sum); the softmax reference is exp of it.
          double ls = double(xr[j]) - mx - std::log(sum);
          EXPECT_NEAR(s[r * c.cols + j], std::exp(ls), 1e-6 * (1 + std::exp(ls))) << isa_name(isa);
          EXPECT_NEAR(l[r * c.cols + j], ls, 1e-5 * (1 + std::fabs(ls))) << isa_name(isa);
        }
      }
      // In place gives the same.
      std::vector<float> z = x;
      log_softmax_rows(z.data(), z.data(), c.rows, c.cols, isa);
      // operator== on the vectors is exact, so in place must match the separate output bit for
      // bit.
      EXPECT_EQ(z, l);
    }
  }
}

}  // namespace
}  // namespace mdlx::kernels
