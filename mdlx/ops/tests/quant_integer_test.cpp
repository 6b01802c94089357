// The integer GEMM against a plain triple loop (both instruction sets, the
// panel and depth-block tails, wrapping sums), and MatMulInteger and
// ConvInteger on what onnxruntime does not take: per-row zero points of A,
// per-channel zero points of w, int8 inputs, and shapes big enough to run
// on the pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mdlx/ops/conv_integer.h"
#include "mdlx/ops/integer_gemm.h"
#include "mdlx/ops/matmul_integer.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::make;
using test::run_op1;

// Draws n values uniformly over the whole range of T, which is -128..127 when T is signed and
// 0..255 otherwise. The draw goes through int because uniform_int_distribution is not defined for
// character types. A fixed seed gives each test the same data on every run.
template <class T>
std::vector<T> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(std::is_signed_v<T> ? -128 : 0, std::is_signed_v<T> ? 127 : 255);
  std::vector<T> v(n);
  for (T& x : v) x = static_cast<T>(d(rng));
  return v;
}

// Sum of (a - za[row]) * (b - zb[col]) modulo 2^32.
template <class A, class B>
std::vector<std::int32_t> reference_product(const std::vector<A>& a, const std::vector<B>& b, std::size_t m,
                                            std::size_t k, std::size_t n, const std::vector<int>& za,
                                            const std::vector<int>& zb) {
  // a is m x k and b is k x n, both row-major. za holds one value or one per row, and zb holds one
  // value or one per column, so a vector of size 1 is broadcast. The sum is kept in uint32 so that
  // overflow wraps, and the cast back gives the two's-complement value. For example, 70001 terms
  // of 255 * (-128 - 127) = -65025 add up to -4551815025, which comes out as -256847729.
  std::vector<std::int32_t> c(m * n);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      std::uint32_t s = 0;
      for (std::size_t p = 0; p < k; ++p)
        s += static_cast<std::uint32_t>((a[i * k + p] - za[za.size() == 1 ? 0 : i]) *
                                        (b[p * n + j] - zb[zb.size() == 1 ? 0 : j]));
      c[i * n + j] = static_cast<std::int32_t>(s);
    }
  return c;
}

// Describes one product shape. per_row gives A one zero point per row and per_col gives B one per
// column; otherwise each operand has a single zero point.
struct GemmCase {
  std::size_t m, k, n;
  bool per_row, per_col;
};

TEST(IntegerGemmTest, MatchesThePlainProductOnEveryTail) {
  // The sizes sit on either side of 16 and 256. They include an empty depth (k = 0, where every
  // reference entry is 0) and a 70 x 129 x 300 product. The last case sets every input to its
  // extreme value so that the sum wraps as shown in reference_product.
  const GemmCase cases[] = {
      {1, 1, 1, false, false},    {3, 5, 7, true, false},      {4, 16, 16, false, true},
      {5, 17, 17, true, true},    {9, 255, 33, true, true},    {7, 256, 15, false, false},
      {6, 257, 31, true, false},  {13, 600, 47, true, true},   {2, 0, 5, true, true},
      {70, 129, 300, true, true}, {1, 70001, 1, false, false},  // the last one's sums wrap past 2^31
  };
  for (const GemmCase& tc : cases) {
    // Each shape runs through both kernel instruction sets, and the trace names the shape and the
    // numeric Isa so a failure shows which pair broke.
    for (const kernels::Isa isa : {kernels::Isa::Portable, kernels::Isa::Avx2}) {
      SCOPED_TRACE(::testing::Message()
                   << tc.m << "x" << tc.k << "x" << tc.n << " isa " << static_cast<int>(isa));
      auto a = random_bytes<std::uint8_t>(tc.m * tc.k, 1);
      auto b = random_bytes<std::int8_t>(tc.k * tc.n, 2);
      // In the wrap case only, 255 minus zero point 0, times -128 minus zero point 127, makes each
      // of the 70001 terms -65025.
      if (tc.m == 1 && tc.k > 70000) {
        a.assign(a.size(), 255);
        b.assign(b.size(), -128);
      }
      // These are the zero points for cases that are not per row or per column: 131 and -3 in
      // general, or 0 and 127 for the wrap case.
      std::vector<int> za{tc.k > 70000 ? 0 : 131}, zb{tc.k > 70000 ? 127 : -3};
      if (tc.per_row) {
        za.clear();
        // Row zero points (i * 37) % 256 stay in 0..255, the range of uint8 A. Column zero points
        // (j * 53) % 256 - 128 stay in -128..127 for int8 B. For example, row 7 gets 259 % 256 = 3
        // and column 3 gets 159 - 128 = 31.
        for (std::size_t i = 0; i < tc.m; ++i) za.push_back(static_cast<int>((i * 37) % 256));
      }
      if (tc.per_col) {
        zb.clear();
        for (std::size_t j = 0; j < tc.n; ++j) zb.push_back(static_cast<int>((j * 53) % 256) - 128);
      }
      // The packers take zero points as int16, which is wide enough for both 0..255 and -128..127.
      const std::vector<std::int16_t> za16(za.begin(), za.end()), zb16(zb.begin(), zb.end());
      // The operand descriptor gives the data, a flag, then the row and column strides. Here A is
      // dense row-major (row stride k, column stride 1). In every call in this file the flag
      // matches whether the operand is signed.
      const auto pa =
          ops::igemm::pack_lhs({a.data(), false, static_cast<std::ptrdiff_t>(tc.k), 1}, tc.m, tc.k, za16);
      const auto pb =
          ops::igemm::pack_rhs({b.data(), true, static_cast<std::ptrdiff_t>(tc.n), 1}, tc.k, tc.n, zb16);
      // The buffer is filled with 12345 so any entry that multiply leaves unwritten shows up as a
      // mismatch, including the k = 0 case where every entry must become 0.
      std::vector<std::int32_t> c(tc.m * tc.n, 12345);
      ops::igemm::multiply(pa, pb, c.data(), tc.n, true, isa);
      EXPECT_EQ(c, reference_product(a, b, tc.m, tc.k, tc.n, za, zb));
    }
  }
}

TEST(IntegerGemmTest, ReadsStridedOperands) {
  // B read through its transpose (column stride k), A with rows wider than its depth.
  const std::size_t m = 5, k = 19, n = 21;
  // A is stored with 24 bytes per row, but only the first 19 (k) belong to the matrix, so the row
  // stride 24 must skip 5 bytes on each row.
  const auto a = random_bytes<std::int8_t>(m * 24, 3);
  const auto bt = random_bytes<std::uint8_t>(n * k, 4);  // n x k
  // These are dense copies for the reference: a_dense drops the 5 spare bytes of each row, and b
  // turns the n x k buffer bt back into k x n.
  std::vector<std::int8_t> a_dense(m * k);
  std::vector<std::uint8_t> b(k * n);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t p = 0; p < k; ++p) a_dense[i * k + p] = a[i * 24 + p];
  for (std::size_t p = 0; p < k; ++p)
    for (std::size_t j = 0; j < n; ++j) b[p * n + j] = bt[j * k + p];
  const std::vector<std::int16_t> za{-5}, zb{200};
  const auto pa = ops::igemm::pack_lhs({a.data(), true, 24, 1}, m, k, za);
  // Row stride 1 and column stride k read element (p, j) of B at bt[j * k + p], which is the same
  // value that b holds at p * n + j.
  const auto pb = ops::igemm::pack_rhs({bt.data(), false, 1, static_cast<std::ptrdiff_t>(k)}, k, n, zb);
  std::vector<std::int32_t> c(m * n);
  ops::igemm::multiply(pa, pb, c.data(), n, false);
  EXPECT_EQ(c, reference_product(a_dense, b, m, k, n, {-5}, {200}));
}

// ---- MatMulInteger ----

struct MatMulCase {
  const char* name;
  Shape a, b, za, zb;  // empty zero-point shape: none
  // signed_a chooses int8 over uint8 for A and for its zero point; signed_b does the same for B.
  bool signed_a, signed_b;
};

template <class T>
Tensor bytes_tensor(const Shape& s, std::uint32_t seed) {
  // The element count is the product of the dimensions, so an empty shape gives one element, a
  // scalar.
  std::size_t n = 1;
  for (auto d : s) n *= static_cast<std::size_t>(d);
  return make<T>(s, random_bytes<T>(n, seed));
}

Tensor random_tensor(const Shape& s, bool is_signed, std::uint32_t seed) {
  return is_signed ? bytes_tensor<std::int8_t>(s, seed) : bytes_tensor<std::uint8_t>(s, seed);
}

// Widens an int8 tensor as signed and any other dtype as uint8; the callers here pass only int8 or
// uint8 tensors.
std::vector<int> ints_of(const Tensor& t) {
  std::vector<int> v;
  if (t.dtype() == DataType::Int8) {
    for (auto x : t.to_vector<std::int8_t>()) v.push_back(x);
  } else {
    for (auto x : t.to_vector<std::uint8_t>()) v.push_back(x);
  }
  return v;
}

TEST(MatMulIntegerTest, ZeroPointsPerRowAndColumnAgainstTheDefinition) {
  // Zero points of A come as [m], [m, 1] or batched [..., m, 1]. Zero points of B come as [n], [1]
  // or [..., 1, n]. Batches are broadcast from a two-dimensional operand on either side.
  const MatMulCase cases[] = {
      {"per_row_2d", {5, 7}, {7, 6}, {5}, {}, false, false},
      {"per_row_as_column", {5, 7}, {7, 6}, {5, 1}, {6}, true, false},
      {"per_row_batched_a_2d_b", {3, 5, 7}, {7, 6}, {3, 5, 1}, {1}, false, true},
      {"per_row_batched_both", {2, 5, 7}, {2, 7, 6}, {2, 5, 1}, {2, 1, 6}, true, true},
      {"per_row_broadcast_a", {5, 7}, {3, 7, 6}, {5}, {3, 1, 6}, false, true},
      {"i8_a_i8_b_big", {2, 130, 200}, {200, 70}, {2, 130, 1}, {70}, true, true},
  };
  for (const MatMulCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Tensor a = random_tensor(tc.a, tc.signed_a, 11);
    const Tensor b = random_tensor(tc.b, tc.signed_b, 12);
    // Inputs go in the order A, B, zero point of A, zero point of B; a slot left as nullopt means
    // that zero point is absent.
    std::vector<std::optional<Value>> in{a, b, std::nullopt, std::nullopt};
    Tensor za, zb;
    // Each zero point is drawn with its operand's signedness, because the operator refuses a zero
    // point whose type differs from its matrix (see the refusal cases below).
    if (!tc.za.empty()) in[2] = za = random_tensor(tc.za, tc.signed_a, 13);
    if (!tc.zb.empty()) in[3] = zb = random_tensor(tc.zb, tc.signed_b, 14);
    auto y = run_op1(std::make_shared<ops::MatMulInteger>(), std::move(in));
    ASSERT_TRUE(y) << y.error().message();
    // Reference: every output batch item from its broadcast operands.
    const std::size_t m = static_cast<std::size_t>(tc.a[tc.a.size() - 2]),
                      k = static_cast<std::size_t>(tc.a.back()), n = static_cast<std::size_t>(tc.b.back());
    // items counts the output matrices, and a_items and b_items count those of each operand. An
    // operand holding one matrix is reused for every item. For example, per_row_broadcast_a has A
    // [5, 7] and B [3, 7, 6], so items is 3 and every t uses ia = 0 and ib = t.
    const std::size_t items = static_cast<std::size_t>(y->numel()) / (m * n);
    const std::size_t a_items = static_cast<std::size_t>(a.numel()) / (m * k);
    const std::size_t b_items = static_cast<std::size_t>(b.numel()) / (k * n);
    const std::vector<int> av = ints_of(a), bv = ints_of(b);
    // A missing zero point counts as 0, which leaves its operand unchanged.
    const std::vector<int> zav = tc.za.empty() ? std::vector<int>{0} : ints_of(za);
    const std::vector<int> zbv = tc.zb.empty() ? std::vector<int>{0} : ints_of(zb);
    std::vector<std::int32_t> want;
    for (std::size_t t = 0; t < items; ++t) {
      const std::size_t ia = a_items == 1 ? 0 : t, ib = b_items == 1 ? 0 : t;
      const std::vector<int> sub_a(av.begin() + ia * m * k, av.begin() + (ia + 1) * m * k);
      const std::vector<int> sub_b(bv.begin() + ib * k * n, bv.begin() + (ib + 1) * k * n);
      std::vector<int> sza = zav, szb = zbv;
      // A zero-point vector longer than m holds one set of m values per batch item and is sliced
      // down to the current item's set. A vector of size 1 or m is used whole. For example, in
      // per_row_batched_both za [2, 5, 1] has 10 values and item 1 takes values 5..9.
      if (zav.size() > m) sza.assign(zav.begin() + ia * m, zav.begin() + (ia + 1) * m);
      if (zbv.size() > n) szb.assign(zbv.begin() + ib * n, zbv.begin() + (ib + 1) * n);
      const auto part = reference_product(sub_a, sub_b, m, k, n, sza, szb);
      want.insert(want.end(), part.begin(), part.end());
    }
    EXPECT_EQ(y->to_vector<std::int32_t>(), want);
  }
}

TEST(MatMulIntegerTest, RefusesBadOperandsWithAClearMessage) {
  struct Bad {
    std::vector<std::optional<Value>> in;
    const char* text;
  };
  const Tensor a = bytes_tensor<std::uint8_t>({2, 3, 4}, 1);
  const Tensor b = bytes_tensor<std::uint8_t>({4, 5}, 2);
  // The cases cover a float operand, zero points of A or B in shapes the operator refuses, a zero
  // point of B whose signedness differs from B, and inner dimensions 4 and 3 that do not match.
  const Bad cases[] = {
      {{test::f32({2, 2}, {1, 2, 3, 4}), b},
       "A and B must be int8 or uint8 tensors, got float [2, 2] and uint8 [4, 5]"},
      {{a, b, bytes_tensor<std::uint8_t>({3}, 3)},
       "the zero point of A uint8 [3] must be one value or one per row ([3] or [..., 3, 1]) for uint8 [2, 3, 4]"},
      {{a, b, bytes_tensor<std::uint8_t>({1, 3, 1}, 3)},
       "the zero point of A uint8 [1, 3, 1] must be one value or one per row ([3] or [..., 3, 1]) for uint8 [2, 3, 4]"},
      {{a, b, std::nullopt, bytes_tensor<std::uint8_t>({2, 5}, 3)},
       "the zero point of B uint8 [2, 5] must be one value or one per column ([5] or [..., 1, 5]) for uint8 [4, 5]"},
      {{a, b, std::nullopt, bytes_tensor<std::int8_t>({}, 3)},
       "the zero point of B int8 [] differs in type from B uint8 [4, 5]"},
      {{a, bytes_tensor<std::uint8_t>({3, 5}, 2)},
       "inner dimensions differ: uint8 [2, 3, 4] and uint8 [3, 5]"},
  };
  for (const Bad& tc : cases) {
    auto y = run_op1(std::make_shared<ops::MatMulInteger>(), tc.in);
    ASSERT_FALSE(y) << tc.text;
    // The whole message must match, not just contain the expected text.
    EXPECT_EQ(y.error().text(), tc.text);
  }
}

// ---- ConvInteger ----

struct ConvCase {
  const char* name;
  Shape x, w;
  // per_channel gives w one zero point per output channel instead of a single value.
  bool signed_x, signed_w, per_channel;
  ops::ConvIntegerParams p;
};

// The definition: padded taps read x's zero point.
std::vector<std::int32_t> reference_conv(const std::vector<int>& x, const std::vector<int>& w,
                                         const Shape& xs, const Shape& ws, int zx, const std::vector<int>& zw,
                                         const ops::ConvIntegerParams& p, std::size_t oh, std::size_t ow) {
  // x is N x C x H x W and w is M x (C / groups) x kH x kW. Taps outside x take the zero point zx,
  // so xv - zx is 0 and padding adds nothing. Sums run in int64, and the output height and width
  // come from the operator's own result.
  const std::size_t nb = xs[0], c = xs[1], h = xs[2], wd = xs[3], m = ws[0], cg = ws[1], kh = ws[2],
                    kw = ws[3];
  const std::size_t g = p.groups, mg = m / g;
  // Empty strides or dilations mean 1 on both axes. Only pads[0] and pads[1] enter here, as the
  // start padding of rows and of columns.
  const std::size_t sh = p.strides.empty() ? 1 : p.strides[0], sw = p.strides.empty() ? 1 : p.strides[1];
  const std::size_t dh = p.dilations.empty() ? 1 : p.dilations[0],
                    dw = p.dilations.empty() ? 1 : p.dilations[1];
  const long pt = p.padding.pads.empty() ? 0 : static_cast<long>(p.padding.pads[0]);
  const long pl = p.padding.pads.empty() ? 0 : static_cast<long>(p.padding.pads[1]);
  std::vector<std::int32_t> y(nb * m * oh * ow);
  for (std::size_t n = 0; n < nb; ++n)
    for (std::size_t o = 0; o < m; ++o)
      for (std::size_t yy = 0; yy < oh; ++yy)
        for (std::size_t xx = 0; xx < ow; ++xx) {
          std::int64_t s = 0;
          // Each output channel reads only its group's cg input channels. For example, with M 6
          // and 2 groups, mg is 3 and channel 4 is in group 1, so it reads input channels 2 and 3.
          const std::size_t gi = o / mg;
          for (std::size_t ci = 0; ci < cg; ++ci)
            for (std::size_t a = 0; a < kh; ++a)
              for (std::size_t bb = 0; bb < kw; ++bb) {
                // In i8_x_u8_w, with row stride 2 and start pad 2, output row 0 reads iy = -2 (a
                // padded tap) for kernel row 0 and reads input row 0 for kernel row 2.
                const long iy = static_cast<long>(yy * sh + a * dh) - pt,
                           ix = static_cast<long>(xx * sw + bb * dw) - pl;
                const bool in = iy >= 0 && ix >= 0 && iy < static_cast<long>(h) && ix < static_cast<long>(wd);
                const int xv = in ? x[((n * c + gi * cg + ci) * h + iy) * wd + ix] : zx;
                s += static_cast<std::int64_t>(xv - zx) *
                     (w[((o * cg + ci) * kh + a) * kw + bb] - zw[zw.size() == 1 ? 0 : o]);
              }
          y[((n * m + o) * oh + yy) * ow + xx] = static_cast<std::int32_t>(s);
        }
  return y;
}

// Builds parameters from groups, pads, strides and dilations. An empty vector leaves the
// operator's default, which the reference takes as no padding and unit stride and dilation.
ops::ConvIntegerParams conv_params(std::size_t groups, std::vector<std::size_t> pads,
                                   std::vector<std::size_t> strides, std::vector<std::size_t> dilations) {
  ops::ConvIntegerParams p;
  p.groups = groups;
  p.padding.pads = std::move(pads);
  p.strides = std::move(strides);
  p.dilations = std::move(dilations);
  return p;
}

TEST(ConvIntegerTest, PerChannelZeroPointsAndInt8InputsAgainstTheDefinition) {
  // The cases vary signedness, per-channel zero points of w, groups (2 in i8_both_groups, one per
  // channel in depthwise_per_channel), uneven padding, a row stride of 2 and a row dilation of 2.
  const ConvCase cases[] = {
      {"per_channel_u8",
       {1, 3, 6, 7},
       {4, 3, 3, 3},
       false,
       false,
       true,
       conv_params(1, {1, 1, 1, 1}, {}, {})},
      {"i8_x_u8_w", {2, 2, 5, 5}, {3, 2, 3, 3}, true, false, false, conv_params(1, {2, 0, 1, 1}, {2, 1}, {})},
      {"i8_both_groups",
       {1, 4, 6, 6},
       {6, 2, 3, 3},
       true,
       true,
       true,
       conv_params(2, {1, 1, 1, 1}, {}, {2, 1})},
      {"depthwise_per_channel",
       {1, 5, 7, 7},
       {5, 1, 3, 3},
       false,
       true,
       true,
       conv_params(5, {1, 1, 1, 1}, {}, {})},
      // Few tasks, each spread over the pool.
      {"big_one_image",
       {1, 16, 40, 40},
       {24, 16, 3, 3},
       false,
       true,
       true,
       conv_params(1, {1, 1, 1, 1}, {}, {})},
      // Many tasks, one per thread at a time.
      {"many_small_tasks",
       {8, 8, 20, 20},
       {8, 2, 3, 3},
       true,
       false,
       true,
       conv_params(4, {1, 1, 1, 1}, {}, {})},
      // Columns beyond one scratch chunk.
      {"several_chunks",
       {1, 64, 50, 50},
       {4, 64, 5, 5},
       false,
       false,
       false,
       conv_params(1, {2, 2, 2, 2}, {}, {})},
  };
  for (const ConvCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Tensor x = random_tensor(tc.x, tc.signed_x, 21);
    const Tensor w = random_tensor(tc.w, tc.signed_w, 22);
    // The zero point of x is always a single value; the zero point of w has M values when
    // per_channel is set.
    const Tensor zx = random_tensor({}, tc.signed_x, 23);
    const Tensor zw = random_tensor(tc.per_channel ? Shape{tc.w[0]} : Shape{}, tc.signed_w, 24);
    // Inputs go in the order x, w, zero point of x, zero point of w.
    auto y = run_op1(std::make_shared<ops::ConvInteger>(tc.p), {x, w, zx, zw});
    ASSERT_TRUE(y) << y.error().message();
    ASSERT_EQ(y->rank(), 4u);
    // The output's own height and width are handed to the reference, so here only the rank is
    // checked on its own.
    const auto want =
        reference_conv(ints_of(x), ints_of(w), tc.x, tc.w, ints_of(zx)[0], ints_of(zw), tc.p,
                       static_cast<std::size_t>(y->dim(2)), static_cast<std::size_t>(y->dim(3)));
    EXPECT_EQ(y->to_vector<std::int32_t>(), want);
  }
}

TEST(ConvIntegerTest, RefusesBadOperandsWithAClearMessage) {
  struct Bad {
    std::vector<std::optional<Value>> in;
    ops::ConvIntegerParams p;
    const char* text;
  };
  const Tensor x = bytes_tensor<std::uint8_t>({1, 2, 5, 5}, 1);
  const Tensor w = bytes_tensor<std::uint8_t>({3, 2, 3, 3}, 2);
  // The cases cover a non-scalar zero point of x, a zero point of w with neither 1 nor 3 values, a
  // zero point of w of the other signedness, a float x, zero groups, 2 groups not dividing 3
  // output channels, a w needing 2 x 2 = 4 input channels against x's 2, and 5-D operands.
  const Bad cases[] = {
      {{x, w, bytes_tensor<std::uint8_t>({2}, 3)},
       {},
       "the zero point of x must be one value, got uint8 [2]"},
      {{x, w, std::nullopt, bytes_tensor<std::uint8_t>({2}, 3)},
       {},
       "the zero point of w must be one value or one per output channel (3), got uint8 [2]"},
      {{x, w, std::nullopt, bytes_tensor<std::int8_t>({}, 3)},
       {},
       "the zero point of w int8 [] differs in type from w uint8 [3, 2, 3, 3]"},
      {{test::f32({1, 1, 1, 1}, {1}), w},
       {},
       "x and w must be int8 or uint8 tensors, got float [1, 1, 1, 1] and uint8 [3, 2, 3, 3]"},
      {{x, w}, conv_params(0, {}, {}, {}), "groups must be at least 1"},
      {{x, w}, conv_params(2, {}, {}, {}), "groups 2 do not divide the 3 output channels"},
      {{x, bytes_tensor<std::uint8_t>({4, 2, 3, 3}, 2)},
       conv_params(2, {}, {}, {}),
       "x has 2 channels, w expects 4 (2 per group x 2 groups)"},
      {{bytes_tensor<std::uint8_t>({1, 2, 3, 3, 3}, 1), bytes_tensor<std::uint8_t>({1, 2, 1, 1, 1}, 1)},
       {},
       "convolution over more than 2 spatial axes is not supported"},
  };
  for (const Bad& tc : cases) {
    auto y = run_op1(std::make_shared<ops::ConvInteger>(tc.p), tc.in);
    ASSERT_FALSE(y) << tc.text;
    EXPECT_EQ(y.error().text(), tc.text);
  }
}

TEST(IntegerPrepackTest, PackedWeightsGiveTheSameResultsAndYieldToOtherZeroPoints) {
  // Each case: the operator, its inputs, which of them are constants when
  // packing, and the run inputs (the zero point may differ from the packed one).
  struct Case {
    const char* name;
    std::shared_ptr<const Operator> op;
    std::vector<Tensor> in;
    std::vector<bool> constant;
    // packs says whether prepack must return a packed operator for the given constants.
    bool packs;
  };
  // The MatMulInteger operands are A uint8 [2, 9, 37] and B int8 [37, 20], with one zero point per
  // column of B. The ConvInteger runs 2 groups over x [2, 4, 9, 9] and w [6, 2, 3, 3], with pads
  // {1, 0, 1, 2}, strides {1, 2} and one zero point per output channel.
  const Tensor a = bytes_tensor<std::uint8_t>({2, 9, 37}, 31);
  const Tensor b = bytes_tensor<std::int8_t>({37, 20}, 32);
  const Tensor za = bytes_tensor<std::uint8_t>({}, 33);
  const Tensor zb = bytes_tensor<std::int8_t>({20}, 34);
  const Tensor x = bytes_tensor<std::uint8_t>({2, 4, 9, 9}, 35);
  const Tensor w = bytes_tensor<std::int8_t>({6, 2, 3, 3}, 36);
  const Tensor zx = bytes_tensor<std::uint8_t>({}, 37);
  const Tensor zw = bytes_tensor<std::int8_t>({6}, 38);
  const auto matmul = std::make_shared<ops::MatMulInteger>();
  const auto conv = std::make_shared<ops::ConvInteger>(conv_params(2, {1, 0, 1, 2}, {1, 2}, {}));
  // In the _only cases the zero point is not a constant at packing time, so the packed operator
  // must use the one handed in at run time. A B with a leading batch axis of 1 must be declined.
  const Case cases[] = {
      {"matmul_b_and_zero_point", matmul, {a, b, za, zb}, {false, true, false, true}, true},
      {"matmul_b_only", matmul, {a, b, za, zb}, {false, true, false, false}, true},  // run zero point differs
      {"matmul_batched_b_is_not_packed",
       matmul,
       {a, bytes_tensor<std::int8_t>({1, 37, 20}, 32)},
       {false, true},
       false},
      {"conv_w_and_zero_point", conv, {x, w, zx, zw}, {false, true, false, true}, true},
      {"conv_w_only", conv, {x, w, zx, zw}, {false, true, false, false}, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<const Tensor*> consts;
    // One entry per input: the tensor when it counts as a constant, or nullptr when it arrives
    // only at run time.
    for (std::size_t i = 0; i < tc.in.size(); ++i) consts.push_back(tc.constant[i] ? &tc.in[i] : nullptr);
    const auto packed = tc.op->prepack(consts);
    // prepack signals a refusal with nullptr, and whether it packs must match the case.
    ASSERT_EQ(packed != nullptr, tc.packs);
    if (!packed) continue;
    std::vector<std::optional<Value>> in(tc.in.begin(), tc.in.end());
    // The unpacked operator gives the expected output, and the packed one must come within
    // tensors_near of it on the same inputs.
    auto want = run_op1(tc.op, in);
    auto got = run_op1(packed, in);
    ASSERT_TRUE(want) << want.error().message();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(test::tensors_near(*got, *want));
  }
}

}  // namespace
}  // namespace mdlx
