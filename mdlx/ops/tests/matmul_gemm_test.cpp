// MatMul and Gemm beyond the fixtures: prepacked B agrees with B read in
// place (and other B tensors still work), MatMul's bias input and fused
// activation, Gemm's full C with an activation, and a batched product big
// enough to spread over the pool.
#include <gtest/gtest.h>

#include "mdlx/ops/gemm.h"
#include "mdlx/ops/matmul.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::random_tensor;
using test::run_op1;

// Reference: y[b][i][j] = sum_p a[b][i][p] * w[p][j] + bias[j].
std::vector<float> reference(const Tensor& a, const Tensor& w, const std::vector<float>& bias) {
  // Flattens a into rows of length k, so leading batch dimensions become extra rows. For a [3, 7,
  // 37] by w [37, 45] that is 21 rows of 37 and a 21 x 45 result.
  const std::vector<float> av = a.to_vector<float>(), wv = w.to_vector<float>();
  const std::size_t k = static_cast<std::size_t>(w.dim(0)), n = static_cast<std::size_t>(w.dim(1));
  const std::size_t rows = av.size() / k;
  std::vector<float> y(rows * n);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      // An empty bias means no bias. Sums are built in double so the reference is more precise
      // than the float kernels under test.
      double s = bias.empty() ? 0.0 : bias[j];
      for (std::size_t p = 0; p < k; ++p) s += static_cast<double>(av[i * k + p]) * wv[p * n + j];
      y[i * n + j] = static_cast<float>(s);
    }
  return y;
}

// prepack gets one pointer per input: nullptr marks A as not constant, while w and bias are
// offered for packing. Both the plain and the packed operator must match the ReLU'd reference
// within 1e-4.
TEST(MatMul, PrepackedBiasAndActivation) {
  const Tensor a = random_tensor({3, 7, 37}, 1);
  const Tensor w = random_tensor({37, 45}, 2);
  const Tensor bias = random_tensor({45}, 3);
  ops::MatMulParams p;
  p.activation = kernels::Activation::relu();
  auto plain = std::make_shared<ops::MatMul>(p);
  const Tensor* consts[] = {nullptr, &w, &bias};
  auto packed = plain->prepack(consts);
  ASSERT_TRUE(packed);
  std::vector<float> want = reference(a, w, bias.to_vector<float>());
  for (float& v : want) v = v > 0 ? v : 0;
  for (auto op : {std::shared_ptr<const Operator>(plain), packed}) {
    auto r = run_op1(op, {Value(a), Value(w), Value(bias)});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(test::tensor_equals<float>(*r, {3, 7, 45}, want, 1e-4));
  }
  // The packed operator is then run with a different B and no bias, so it must use the B it is
  // given rather than the packed one, and add no bias.
  const Tensor w2 = random_tensor({37, 45}, 4);
  auto r = run_op1(packed, {Value(a), Value(w2)});
  ASSERT_TRUE(r);
  std::vector<float> want2 = reference(a, w2, {});
  for (float& v : want2) v = v > 0 ? v : 0;
  EXPECT_TRUE(test::tensor_equals<float>(*r, {3, 7, 45}, want2, 1e-4));
}

// Checks all 4 x 16 x 5 x 17 outputs against a double-precision sum; B's batch of 16 is broadcast
// across A's leading 4.
TEST(MatMul, ManyBatchesAndTransposedViews) {
  // 64 batches of 5 x 33 by 33 x 17, B given as a permuted (non-contiguous) view.
  const Tensor a = random_tensor({4, 16, 5, 33}, 5);
  const Tensor bt = random_tensor({16, 17, 33}, 6);
  const Tensor b = bt.permute({0, 2, 1}).value();
  auto r = run_op1(std::make_shared<ops::MatMul>(), {Value(a), Value(b)});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->shape(), (Shape{4, 16, 5, 17}));
  const std::vector<float> got = r->to_vector<float>();
  const std::vector<float> av = a.to_vector<float>(), bv = bt.to_vector<float>();
  double worst = 0;
  for (std::size_t o = 0; o < 4; ++o)
    for (std::size_t h = 0; h < 16; ++h)
      for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 17; ++j) {
          double s = 0;
          for (std::size_t p = 0; p < 33; ++p)
            s += av[((o * 16 + h) * 5 + i) * 33 + p] * bv[(h * 17 + j) * 33 + p];
          worst = std::max(worst, std::abs(s - got[((o * 16 + h) * 5 + i) * 17 + j]));
        }
  EXPECT_LT(worst, 1e-4);
}

// With transpose_b set, the [13, 20] tensor acts as B transposed, so the product is 9 x 13. The
// reference is clip(0.5 * A times B transposed + 2 * C, -0.2, 0.3), with C a full 9 x 13 matrix.
TEST(Gemm, PrepackedTransposedBWithFullCAndActivation) {
  const Tensor a = random_tensor({9, 20}, 1);
  const Tensor bt = random_tensor({13, 20}, 2);
  const Tensor c = random_tensor({9, 13}, 3);
  ops::GemmParams p;
  p.transpose_b = true;
  p.alpha = 0.5f;
  p.beta = 2.0f;
  p.activation = kernels::Activation::clip(-0.2f, 0.3f);
  auto plain = std::make_shared<ops::Gemm>(p);
  const Tensor* consts[] = {nullptr, &bt, &c};
  auto packed = plain->prepack(consts);
  ASSERT_TRUE(packed);
  const std::vector<float> av = a.to_vector<float>(), bv = bt.to_vector<float>(), cv = c.to_vector<float>();
  std::vector<float> want(9 * 13);
  for (std::size_t i = 0; i < 9; ++i)
    for (std::size_t j = 0; j < 13; ++j) {
      double s = 0;
      for (std::size_t q = 0; q < 20; ++q) s += av[i * 20 + q] * bv[j * 20 + q];
      want[i * 13 + j] = std::min(std::max(static_cast<float>(0.5 * s + 2.0 * cv[i * 13 + j]), -0.2f), 0.3f);
    }
  for (auto op : {std::shared_ptr<const Operator>(plain), packed}) {
    auto r = run_op1(op, {Value(a), Value(bt), Value(c)});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(test::tensor_equals<float>(*r, {9, 13}, want, 1e-5));
  }
}

// A [2, 3] by [4, 5] fails because 3 differs from 4. A C of [3, 5] cannot broadcast to the [2, 5]
// result. A rank-3 A is refused, and only its failure is checked.
TEST(Gemm, BadShapesAreErrors) {
  auto op = std::make_shared<ops::Gemm>();
  auto r1 = run_op1(op, {Value(random_tensor({2, 3}, 1)), Value(random_tensor({4, 5}, 2))});
  ASSERT_FALSE(r1);
  EXPECT_NE(r1.error().message().find("inner dimensions differ"), std::string::npos);
  auto r2 = run_op1(op, {Value(random_tensor({2, 3}, 1)), Value(random_tensor({3, 5}, 2)),
                         Value(random_tensor({3, 5}, 3))});
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error().message().find("does not broadcast"), std::string::npos);
  auto r3 = run_op1(op, {Value(random_tensor({2, 3, 1}, 1)), Value(random_tensor({3, 5}, 2))});
  ASSERT_FALSE(r3);
}

}  // namespace
}  // namespace mdlx
