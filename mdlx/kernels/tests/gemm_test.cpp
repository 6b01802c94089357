#include "mdlx/kernels/gemm.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mdlx/blas/gemm_blas.h"
#include "mdlx/kernels/gemm_driver.h"
#include "mdlx/kernels/tests/reference.h"

namespace mdlx::kernels {
namespace {

using testing::expect_close;
using testing::isa_name;
using testing::random_floats;

struct Shape {
  std::size_t m, n, k;
};
// Tails in every dimension, the k-block edge (256), one-element and
// zero-depth products, and a few network-like shapes.
const Shape kShapes[] = {{1, 1, 1},       {1, 17, 3},    {7, 1, 5},      {6, 16, 8},
                         {5, 15, 257},    {13, 33, 256}, {24, 100, 864}, {61, 47, 31},
                         {240, 150, 240}, {3, 5, 0},     {96, 513, 40},  {250, 20, 600}};

std::vector<double> reference(const Shape& s, const std::vector<float>& a, bool a_t,
                              const std::vector<float>& b, bool b_t, const Epilogue& ep) {
  std::vector<double> c(s.m * s.n);
  for (std::size_t i = 0; i < s.m; ++i)
    for (std::size_t j = 0; j < s.n; ++j) {
      double acc = 0;
      for (std::size_t p = 0; p < s.k; ++p) {
        double av = a_t ? a[p * s.m + i] : a[i * s.k + p];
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
    unsigned seed = 1;
    for (const Shape& s : kShapes) {
      for (int variant = 0; variant < 4; ++variant) {
        bool a_t = variant & 1, b_t = variant & 2;
        auto a = random_floats(s.m * s.k, seed++);
        auto b = random_floats(s.k * s.n, seed++);
        auto row_bias = random_floats(s.m, seed++);
        auto col_bias = random_floats(s.n, seed++);
        const Activation& act = testing::kActivations[(seed / 4) % std::size(testing::kActivations)];
        Epilogue ep;
        ep.activation = act;
        ep.scale = variant == 3 ? 0.5f : 1.0f;
        if (variant == 1) ep = {BiasKind::PerRow, row_bias.data(), act, 1.0f};
        if (variant == 2) ep = {BiasKind::PerColumn, col_bias.data(), act, 1.0f};
        MatrixView av = a_t ? MatrixView::transposed(a.data(), s.m) : MatrixView::row_major(a.data(), s.k);
        MatrixView bv = b_t ? MatrixView::transposed(b.data(), s.k) : MatrixView::row_major(b.data(), s.n);
        auto want = reference(s, a, a_t, b, b_t, ep);
        std::string what = std::string(isa_name(isa)) + " m=" + std::to_string(s.m) +
                           " n=" + std::to_string(s.n) + " k=" + std::to_string(s.k) +
                           " variant=" + std::to_string(variant);

        // A padded ldc: the columns beyond n must stay untouched.
        std::size_t ldc = s.n + 3;
        std::vector<float> c(s.m * ldc, 42.0f);
        sgemm(s.m, s.n, s.k, av, bv, c.data(), ldc, ep, isa);
        std::vector<float> dense(s.m * s.n);
        for (std::size_t i = 0; i < s.m; ++i)
          for (std::size_t j = 0; j < ldc; ++j) {
            if (j < s.n)
              dense[i * s.n + j] = c[i * ldc + j];
            else
              ASSERT_EQ(c[i * ldc + j], 42.0f) << what;
          }
        expect_close(dense, want, 1e-5, what + " strided");

        PackedA pa = PackedA::pack(av, s.m, s.k);
        std::vector<float> c2(s.m * s.n, 7.0f);
        sgemm(pa, bv, s.n, c2.data(), s.n, ep, isa);
        expect_close(c2, want, 1e-5, what + " packed A");

        PackedB pb = PackedB::pack(bv, s.k, s.n);
        std::vector<float> c3(s.m * s.n, 7.0f);
        sgemm(av, s.m, pb, c3.data(), s.n, ep, isa);
        expect_close(c3, want, 1e-5, what + " packed B");

        if (isa == Isa::Avx2) {
          std::vector<float> c4(s.m * s.n, 7.0f);
          sgemm_blas(s.m, s.n, s.k, av, bv, c4.data(), s.n, ep);
          expect_close(c4, want, 1e-5, what + " blas");
        }
      }
    }
  }
}

// The micro-kernels that read B rows in place, called directly, the AVX2
// ones too, which a CPU with AVX-512 does not use. B rows sit at scattered
// offsets in a buffer that ends right after the last row's nr floats, so a
// read past nr shows under the sanitizer; partial tiles, accumulation and
// the epilogue (scale, row and column bias, every activation) are covered.
// The AVX-512 kernels write their rows from 16-lane registers: they must
// give the AVX2 kernel's values exactly, since all sum in the same order.
TEST(MicroKernels, InPlaceBRowsMatchTheReference) {
  using namespace detail;
  struct Case {
    std::size_t kc, mr, nr;
    bool accumulate, epilogue, col_bias;
    float scale;
  };
  const Case cases[] = {{1, 12, 32, false, true, false, 1.0f}, {37, 12, 32, true, true, true, 0.5f},
                        {256, 7, 19, false, true, true, 1.0f}, {5, 6, 16, true, false, false, 1.0f},
                        {9, 1, 1, false, true, false, 2.0f},   {64, 11, 17, true, true, true, 1.0f},
                        {3, 12, 31, false, false, false, 1.0f}};
  unsigned seed = 900;
  for (const Case& c : cases)
    for (const Activation& act : testing::kActivations) {
      SCOPED_TRACE("kc=" + std::to_string(c.kc) + " mr=" + std::to_string(c.mr) + " nr=" +
                   std::to_string(c.nr) + " activation " + std::to_string(static_cast<int>(act.kind)));
      // Two 6-row A panels [kc][6]; rows beyond mr hold junk that must not show.
      auto a = random_floats(2 * kMR * c.kc, seed++);
      const std::size_t width = 2 * kNR;
      std::vector<std::ptrdiff_t> offs(c.kc);
      for (std::size_t p = 0; p < c.kc; ++p)
        offs[p] = static_cast<std::ptrdiff_t>(((p * 7) % c.kc) * (width + 3));
      const std::size_t last = static_cast<std::size_t>(*std::max_element(offs.begin(), offs.end()));
      auto b = random_floats(last + c.nr, seed++);
      auto row_bias = random_floats(2 * kMR, seed++);
      // The column bias ends at nr, so a read past it shows too.
      auto col_bias = random_floats(c.nr, seed++);
      const float* cb = c.col_bias ? col_bias.data() : nullptr;
      const TileEpilogue te{row_bias.data(), cb, act, c.scale};
      const std::size_t ldc = width + 5;
      auto c0 = random_floats(2 * kMR * ldc, seed++);
      std::vector<double> want(2 * kMR * ldc);
      for (std::size_t r = 0; r < 2 * kMR; ++r)
        for (std::size_t j = 0; j < ldc; ++j) {
          double v = c0[r * ldc + j];
          if (r < c.mr && j < c.nr) {
            double acc = c.accumulate ? v : 0.0;
            const float* ap = a.data() + (r < kMR ? 0 : kMR * c.kc) + r % kMR;
            for (std::size_t p = 0; p < c.kc; ++p) acc += double(ap[p * kMR]) * b[offs[p] + j];
            v = c.epilogue ? act.apply(static_cast<float>(acc * c.scale + row_bias[r] + (cb ? cb[j] : 0.0f)))
                           : acc;
          }
          want[r * ldc + j] = v;
        }
      // Narrow kernels take at most kMR x kNR: run them on each quarter.
      const auto run_narrow = [&](Isa isa, bool avx512) {
        std::vector<float> got = c0;
        const IndirectMicroKernel mk = indirect_micro_kernel(isa, avx512);
        // The narrow kernels read kNR floats of each row and of the column
        // bias: give them padded copies instead of the tight buffers.
        std::vector<float> padded(b.size() + width, 0.0f);
        std::copy(b.begin(), b.end(), padded.begin());
        std::vector<float> padded_cb(col_bias.size() + kNR, 0.0f);
        std::copy(col_bias.begin(), col_bias.end(), padded_cb.begin());
        for (std::size_t r0 = 0; r0 < c.mr; r0 += kMR)
          for (std::size_t j0 = 0; j0 < c.nr; j0 += kNR) {
            const TileEpilogue part{row_bias.data() + r0, cb ? padded_cb.data() + j0 : nullptr, act, c.scale};
            mk(c.kc, a.data() + (r0 ? kMR * c.kc : 0), padded.data() + j0, offs.data(),
               got.data() + r0 * ldc + j0, ldc, std::min(kMR, c.mr - r0), std::min(kNR, c.nr - j0),
               c.accumulate, c.epilogue ? &part : nullptr);
          }
        return got;
      };
      for (Isa isa : testing::isas())
        expect_close(run_narrow(isa, true), want, 1e-5, std::string("narrow ") + isa_name(isa));
      EXPECT_EQ(wide_indirect_micro_kernel(Isa::Portable), nullptr);
      if (native_isa() != Isa::Avx2) continue;
      const std::vector<float> narrow_avx2 = run_narrow(Isa::Avx2, false);
      expect_close(narrow_avx2, want, 1e-5, "narrow AVX2 alone");
      const std::vector<float> narrow = run_narrow(Isa::Avx2, true);
      for (std::size_t i = 0; i < narrow.size(); ++i) ASSERT_EQ(narrow[i], narrow_avx2[i]) << "element " << i;
      if (const WideIndirectMicroKernel wide = wide_indirect_micro_kernel(Isa::Avx2)) {
        std::vector<float> got = c0;
        wide(c.kc, a.data(), a.data() + kMR * c.kc, b.data(), offs.data(), got.data(), ldc, c.mr, c.nr,
             c.accumulate, c.epilogue ? &te : nullptr);
        expect_close(got, want, 1e-5, "wide");
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], narrow_avx2[i]) << "element " << i;
      }
    }
}

}  // namespace
}  // namespace mdlx::kernels
