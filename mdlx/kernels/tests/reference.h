// Naive reference computations and helpers shared by the kernel tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdlx/kernels/activation.h"

namespace mdlx::kernels::testing {

inline std::vector<float> random_floats(std::size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

inline const char* isa_name(Isa isa) { return isa == Isa::Avx2 ? "avx2" : "portable"; }

// Both paths, the fast one only where the CPU has it.
inline std::vector<Isa> isas() {
  std::vector<Isa> v{Isa::Portable};
  if (native_isa() == Isa::Avx2) v.push_back(Isa::Avx2);
  return v;
}

inline const Activation kActivations[] = {
    Activation::none(),
    Activation::relu(),
    Activation::clip(-0.3f, 0.4f),
    Activation::hard_sigmoid(),
    Activation::hard_swish(),
    Activation::sigmoid(),
    Activation::leaky_relu(0.1f),
    // with a post affine step, as the optimiser fuses it
    Activation{ActivationKind::HardSwish, 0.0f, 0.0f, 0.5f, 2.0f},
    Activation{ActivationKind::Relu, 0.0f, 0.0f, -0.5f, 0.0f},
};

// Compares with a tolerance scaled by the magnitude of the sum's terms.
inline void expect_close(const std::vector<float>& got, const std::vector<double>& want, double tol,
                         const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  std::size_t bad = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    double err = std::fabs(static_cast<double>(got[i]) - want[i]);
    if (!(err <= tol * (1.0 + std::fabs(want[i])))) {
      if (bad++ < 5) ADD_FAILURE() << what << " at " << i << ": got " << got[i] << " want " << want[i];
    }
  }
  EXPECT_EQ(bad, 0u) << what;
}

}  // namespace mdlx::kernels::testing
