/*
 * Checks every sgemm entry point against a double-precision reference for each ISA that
 * testing::isas() lists, over shapes that hit tails in every dimension, the 256 k-block edge and
 * zero depth. For each shape, four variants pair transposition of A and B with one epilogue form
 * each: plain, per-row bias, per-column bias, or scale 0.5. The strided call writes into a C
 * padded with three extra columns preset to 42, and those columns must be left alone. The
 * packed-A, packed-B and, on AVX2 only, BLAS calls must match the same reference within 1e-5.
 */
#include "mdlx/kernels/gemm.h"

#include <gtest/gtest.h>

#include "mdlx/tests/kernels_reference.h"

namespace mdlx::kernels {
namespace {

using testing::expect_close;
using testing::isa_name;
using testing::random_floats;

// C is m by n, and k is the shared depth, so A holds m*k floats and B holds k*n.
struct Shape {
  std::size_t m, n, k;
};
// Tails in every dimension, the k-block edge (256), one-element and
// zero-depth products, and a few network-like shapes.
const Shape kShapes[] = {{1, 1, 1},    {1, 17, 3},    {7, 1, 5},     {6, 16, 8},   {5, 15, 257},
                         {13, 33, 256}, {24, 100, 864}, {61, 47, 31}, {240, 150, 240}, {3, 5, 0},
                         {96, 513, 40}, {250, 20, 600}};

// Accumulates each dot product in double, then applies scale, then at most one bias, then the
// activation. The activation is applied to the value after it is rounded to float, as the kernel
// would see it. With k = 0 the sum stays 0, so the output is the activation of the bias alone.
std::vector<double> reference(const Shape& s, const std::vector<float>& a, bool a_t,
                              const std::vector<float>& b, bool b_t, const Epilogue& ep) {
  std::vector<double> c(s.m * s.n);
  for (std::size_t i = 0; i < s.m; ++i)
    for (std::size_t j = 0; j < s.n; ++j) {
      double acc = 0;
      for (std::size_t p = 0; p < s.k; ++p) {
        // A transposed is stored k by m, so element (i, p) lives at p*m + i. Untransposed, it
        // lives at i*k + p.
        double av = a_t ? a[p * s.m + i] : a[i * s.k + p];
        // B transposed is stored n by k, so element (p, j) lives at j*k + p.
        double bv = b_t ? b[j * s.k + p] : b[p * s.n + j];
        acc += av * bv;
      }
      acc *= ep.scale;
      if (ep.bias_kind == BiasKind::PerRow) acc += ep.bias[i];
      if (ep.bias_kind == BiasKind::PerColumn) acc += ep.bias[j];
      c[i * s.n + j] = ep.activation.apply(static_cast<float>(acc));
    }
  return c;
}

TEST(Sgemm, MatchesReference) {
  for (Isa isa : testing::isas()) {
    // The seed restarts for each ISA, so every ISA gets identical inputs and activations.
    unsigned seed = 1;
    for (const Shape& s : kShapes) {
      // Bit 0 transposes A and bit 1 transposes B. Variant 0 is plain and variant 3 transposes
      // both.
      for (int variant = 0; variant < 4; ++variant) {
        bool a_t = variant & 1, b_t = variant & 2;
        auto a = random_floats(s.m * s.k, seed++);
        auto b = random_floats(s.k * s.n, seed++);
        auto row_bias = random_floats(s.m, seed++);
        auto col_bias = random_floats(s.n, seed++);
        // The seed advances by 4 per variant, so seed / 4 steps through the activation list once
        // per variant. For example, seed 5 gives index 1 and seed 9 gives index 2.
        const Activation& act = testing::kActivations[(seed / 4) % std::size(testing::kActivations)];
        Epilogue ep;
        ep.activation = act;
        // Variants 1 and 2 then replace the whole epilogue, including the scale, which they set to
        // 1.
        ep.scale = variant == 3 ? 0.5f : 1.0f;
        if (variant == 1) ep = {BiasKind::PerRow, row_bias.data(), act, 1.0f};
        if (variant == 2) ep = {BiasKind::PerColumn, col_bias.data(), act, 1.0f};
        // The view's second argument is the leading dimension of the stored layout: m for the
        // transposed k-by-m A, and k for a row-major A.
        MatrixView av = a_t ? MatrixView::transposed(a.data(), s.m) : MatrixView::row_major(a.data(), s.k);
        MatrixView bv = b_t ? MatrixView::transposed(b.data(), s.k) : MatrixView::row_major(b.data(), s.n);
        auto want = reference(s, a, a_t, b, b_t, ep);
        std::string what = std::string(isa_name(isa)) + " m=" + std::to_string(s.m) +
                           " n=" + std::to_string(s.n) + " k=" + std::to_string(s.k) +
                           " variant=" + std::to_string(variant);

        // A padded ldc: the columns beyond n must stay untouched.
        std::size_t ldc = s.n + 3;
        // Rows are ldc = n + 3 apart, and every slot starts at 42, so any write past column n
        // shows up.
        std::vector<float> c(s.m * ldc, 42.0f);
        sgemm(s.m, s.n, s.k, av, bv, c.data(), ldc, ep, isa);
        std::vector<float> dense(s.m * s.n);
        for (std::size_t i = 0; i < s.m; ++i)
          for (std::size_t j = 0; j < ldc; ++j) {
            // Copies the first n columns of each row into a dense m-by-n buffer so it can be
            // compared with the reference.
            if (j < s.n) dense[i * s.n + j] = c[i * ldc + j];
            else ASSERT_EQ(c[i * ldc + j], 42.0f) << what;
          }
        expect_close(dense, want, 1e-5, what + " strided");

        PackedA pa = PackedA::pack(av, s.m, s.k);
        // C starts at 7 rather than zero, so an entry point that adds to C instead of overwriting
        // it fails the comparison.
        std::vector<float> c2(s.m * s.n, 7.0f);
        sgemm(pa, bv, s.n, c2.data(), s.n, ep, isa);
        expect_close(c2, want, 1e-5, what + " packed A");

        PackedB pb = PackedB::pack(bv, s.k, s.n);
        std::vector<float> c3(s.m * s.n, 7.0f);
        sgemm(av, s.m, pb, c3.data(), s.n, ep, isa);
        expect_close(c3, want, 1e-5, what + " packed B");

        // The BLAS path takes no ISA argument, so it is run once, under the AVX2 pass.
        if (isa == Isa::Avx2) {
          std::vector<float> c4(s.m * s.n, 7.0f);
          sgemm_blas(s.m, s.n, s.k, av, bv, c4.data(), s.n, ep);
          expect_close(c4, want, 1e-5, what + " blas");
        }
      }
    }
  }
}

}  // namespace
}  // namespace mdlx::kernels
