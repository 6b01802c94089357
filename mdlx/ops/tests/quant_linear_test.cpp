// QuantizeLinear, DequantizeLinear and DynamicQuantizeLinear on what the
// fixtures cannot show: int32 inputs, NaN, tensors big enough to be split
// over the pool (checked against the scalar definition), and the messages
// of refused operands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "mdlx/ops/dequantize_linear.h"
#include "mdlx/ops/dynamic_quantize_linear.h"
#include "mdlx/ops/quantize_linear.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::make;
using test::run_op1;

// Uniform floats in [lo, hi); a fixed seed makes every run see the same data.
std::vector<float> random_floats(std::size_t n, float lo, float hi, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Divides in float, rounds with nearbyint (halves go to even in the default rounding mode), adds
// the zero point and clamps to T's range, with NaN going to T's lowest value. For example, x -300,
// s 0.7 and z -9 give -429 - 9 = -438, which clamps to -128 for int8.
template <class T>
T quantize_ref(float x, float s, int z) {
  const float q = std::nearbyint(x / s) + static_cast<float>(z);
  const float lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  return static_cast<T>(std::isnan(q) ? lo : std::min(hi, std::max(lo, q)));
}

TEST(QuantizeLinearTest, BigTensorsMatchTheScalarDefinition) {
  // Per tensor, then per axis over the middle axis: long runs split into
  // pieces, vector bodies and tails.
  const std::vector<float> x = random_floats(3 * 5 * 20011, -300, 300, 1);
  {
    // One scale of 0.7 and one int8 zero point of -9 apply to every element, so the output is
    // int8.
    auto y = run_op1(std::make_shared<ops::QuantizeLinear>(),
                     {make<float>({3, 5, 20011}, x), f32({}, {0.7f}), make<std::int8_t>({}, {-9})});
    ASSERT_TRUE(y) << y.error().message();
    std::vector<std::int8_t> want;
    for (float v : x) want.push_back(quantize_ref<std::int8_t>(v, 0.7f, -9));
    EXPECT_EQ(y->to_vector<std::int8_t>(), want);
  }
  {
    // The expected values take the middle axis, of size 5, as the quantization axis, with one
    // scale and zero point per slice of it.
    const std::vector<float> s{0.5f, 1.25f, 2.0f, 0.9f, 3.0f};
    const std::vector<std::uint8_t> z{0, 10, 128, 200, 255};
    auto y = run_op1(std::make_shared<ops::QuantizeLinear>(),
                     {make<float>({3, 5, 20011}, x), f32({5}, s), make<std::uint8_t>({5}, z)});
    ASSERT_TRUE(y) << y.error().message();
    std::vector<std::uint8_t> want;
    for (std::size_t i = 0; i < x.size(); ++i) {
      // This finds the axis-1 index of flat element i in [3, 5, 20011]. For example, i = 100000
      // gives 100000 / 20011 = 4, so channel 4. i = 100055 gives 5 % 5 = 0, the first channel of
      // the next outer slice.
      const std::size_t c = (i / 20011) % 5;
      want.push_back(quantize_ref<std::uint8_t>(x[i], s[c], z[c]));
    }
    EXPECT_EQ(y->to_vector<std::uint8_t>(), want);
  }
}

TEST(QuantizeLinearTest, NanGoesToTheLowestValueOnEveryPath) {
  // Nine values: eight through the vector body, one through the tail.
  std::vector<float> x(9, std::numeric_limits<float>::quiet_NaN());
  // Scale 0.1 and zero point 3 play no part here: every NaN must become -128, the int8 minimum.
  auto y = run_op1(std::make_shared<ops::QuantizeLinear>(),
                   {f32({9}, x), f32({}, {0.1f}), make<std::int8_t>({}, {3})});
  ASSERT_TRUE(y) << y.error().message();
  EXPECT_EQ(y->to_vector<std::int8_t>(), std::vector<std::int8_t>(9, -128));
}

TEST(QuantizeLinearTest, Int32InputsDivideInDoublePrecision) {
  // 557030385 / 17139396 is 32.5000009: 33, where the input rounded to a
  // float would give exactly 32.5 and round to 32.
  auto y = run_op1(
      std::make_shared<ops::QuantizeLinear>(),
      {i32({3}, {557030385, -557030385, 2147483647}), f32({}, {17139396.0f}), make<std::int8_t>({}, {1})});
  ASSERT_TRUE(y) << y.error().message();
  // Its negative gives -33 + 1 = -32. 2147483647 / 17139396 is about 125.3, which rounds to 125
  // and gives 126 with the zero point.
  EXPECT_TRUE(test::tensor_equals<std::int8_t>(*y, {3}, {34, -32, 126}));
}

TEST(QuantizeLinearTest, RefusesBadOperandsWithAClearMessage) {
  struct Bad {
    ops::QuantizeLinearParams p;
    std::vector<std::optional<Value>> in;
    const char* text;
  };
  const Tensor x = f32({2, 3}, {1, 2, 3, 4, 5, 6});
  ops::QuantizeLinearParams to_i32;
  to_i32.output_dtype = DataType::Int32;
  ops::QuantizeLinearParams to_i8;
  to_i8.output_dtype = DataType::Int8;
  ops::QuantizeLinearParams blocked;
  blocked.block_size = 2;
  // The cases cover a uint8 x and int32 requested as the output type, either directly or through
  // an int32 zero point. They also cover output_dtype disagreeing with the zero point and an int32
  // scale. The rest are a zero point shaped unlike the scale, a per-axis scale of 2 values against
  // axis 1 of size 3, and a blocked scale of 1 block where block_size 2 over 3 values needs 2, the
  // count rounded up.
  const Bad cases[] = {
      {{}, {make<std::uint8_t>({1}, {1}), f32({}, {1})}, "x must be a float or int32 tensor, got uint8 [1]"},
      {to_i32, {x, f32({}, {1})}, "QuantizeLinear produces int8 or uint8, not int32"},
      {{}, {x, f32({}, {1}), i32({}, {0})}, "QuantizeLinear produces int8 or uint8, not int32"},
      {to_i8,
       {x, f32({}, {1}), make<std::uint8_t>({}, {0})},
       "output_dtype int8 differs from the zero point's type uint8 []"},
      {{}, {x, i32({}, {1})}, "the scale must be a float tensor, got int32 []"},
      {{},
       {x, f32({3}, {1, 2, 3}), make<std::uint8_t>({1, 3}, {0, 0, 0})},
       "the zero point uint8 [1, 3] differs in shape from the scale float [3]"},
      {{}, {x, f32({2}, {1, 2})}, "a per-axis scale must hold 3 values for axis 1, got float [2]"},
      {blocked,
       {x, f32({2, 1}, {1, 2})},
       "a blocked scale for float [2, 3] with block_size 2 on axis 1 must have 2 blocks there, got float [2, 1]"},
  };
  for (const Bad& tc : cases) {
    auto y = run_op1(std::make_shared<ops::QuantizeLinear>(tc.p), tc.in);
    ASSERT_FALSE(y) << tc.text;
    EXPECT_EQ(y.error().text(), tc.text);
  }
}

TEST(DequantizeLinearTest, BigTensorsMatchTheScalarDefinition) {
  // Seven rows of 30011 bytes are dequantized along axis 0, with one scale and zero point per row,
  // including zero points 0 and 255 at both ends of the uint8 range.
  std::mt19937 rng(5);
  std::vector<std::uint8_t> x(7 * 30011);
  for (auto& v : x) v = static_cast<std::uint8_t>(rng());
  const std::vector<float> s = random_floats(7, 0.01f, 2.0f, 6);
  const std::vector<std::uint8_t> z{0, 1, 77, 128, 200, 254, 255};
  ops::DequantizeLinearParams p;
  p.axis = 0;
  auto y = run_op1(std::make_shared<ops::DequantizeLinear>(p),
                   {make<std::uint8_t>({7, 30011}, x), f32({7}, s), make<std::uint8_t>({7}, z)});
  ASSERT_TRUE(y) << y.error().message();
  const std::vector<float> got = y->to_vector<float>();
  ASSERT_EQ(got.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::size_t c = i / 30011;
    // The comparison is exact. x[i] - z[c] is computed in int, so 0 - 255 gives -255 instead of
    // wrapping in uint8, and the operator must reproduce the float product bit for bit.
    ASSERT_EQ(got[i], static_cast<float>(x[i] - z[c]) * s[c]) << i;
  }
}

TEST(DequantizeLinearTest, Int32InputsKeepTheirRange) {
  auto y = run_op1(
      std::make_shared<ops::DequantizeLinear>(),
      {i32({3}, {std::numeric_limits<std::int32_t>::min(), -1, std::numeric_limits<std::int32_t>::max()}),
       f32({}, {0.5f})});
  ASSERT_TRUE(y) << y.error().message();
  // With no zero point the values are just halved. INT32_MIN gives exactly -1073741824, and
  // INT32_MAX gives 1073741823.5, whose nearest float is 1073741824.
  EXPECT_TRUE(test::tensor_equals<float>(*y, {3}, {-1073741824.0f, -0.5f, 1073741824.0f}));
}

TEST(DequantizeLinearTest, RefusesBadOperandsWithAClearMessage) {
  struct Bad {
    ops::DequantizeLinearParams p;
    std::vector<std::optional<Value>> in;
    const char* text;
  };
  const Tensor x = make<std::int8_t>({2, 3}, {1, 2, 3, 4, 5, 6});
  ops::DequantizeLinearParams axis2;
  axis2.axis = 2;
  // The cases cover a float x, a zero point of a different signedness from x, axis 2 on a rank-2
  // x, and zero points whose shape or element count disagrees with the scale.
  const Bad cases[] = {
      {{}, {f32({1}, {1}), f32({}, {1})}, "x must be an int8, uint8 or int32 tensor, got float [1]"},
      {{},
       {x, f32({}, {1}), make<std::uint8_t>({}, {0})},
       "the zero point uint8 [] differs in type from x int8 [2, 3]"},
      {axis2, {x, f32({3}, {1, 2, 3})}, "axis 2 is out of range for rank 2"},
      {{},
       {x, f32({3}, {1, 2, 3}), make<std::int8_t>({2}, {0, 0})},
       "the zero point int8 [2] differs in shape from the scale float [3]"},
      {{},
       {x, f32({}, {1}), make<std::int8_t>({2}, {0, 0})},
       "the zero point int8 [2] must have one element like the scale float []"},
  };
  for (const Bad& tc : cases) {
    auto y = run_op1(std::make_shared<ops::DequantizeLinear>(tc.p), tc.in);
    ASSERT_FALSE(y) << tc.text;
    EXPECT_EQ(y.error().text(), tc.text);
  }
}

TEST(DynamicQuantizeLinearTest, BigTensorsMatchTheScalarDefinition) {
  // Several range chunks; the minimum sits in the last one.
  std::vector<float> x = random_floats(300007, -1.5f, 2.5f, 7);
  x.back() = -3.0f;
  // run_op asks for all three outputs: the quantized values, the scale and the zero point.
  auto out = test::run_op(std::make_shared<ops::DynamicQuantizeLinear>(), {f32({300007}, x)}, 3);
  ASSERT_TRUE(out) << out.error().message();
  const float scale = (*out)[1].as_tensor()->to_vector<float>()[0];
  const std::uint8_t zp = (*out)[2].as_tensor()->to_vector<std::uint8_t>()[0];
  // hi starts at 0 because the range always includes 0. The minimum is the planted -3, so the
  // scale is (hi + 3) / 255 and the zero point is nearbyint(3 / scale). For example, hi near 2.5
  // gives a scale of about 0.0216 and a zero point of 139.
  float hi = 0;
  for (float v : x) hi = std::max(hi, v);
  EXPECT_EQ(scale, (hi + 3.0f) / 255.0f);
  EXPECT_EQ(zp, static_cast<std::uint8_t>(std::nearbyint(3.0f / scale)));
  std::vector<std::uint8_t> want;
  for (float v : x) want.push_back(quantize_ref<std::uint8_t>(v, scale, zp));
  EXPECT_EQ((*out)[0].as_tensor()->to_vector<std::uint8_t>(), want);
}

TEST(DynamicQuantizeLinearTest, NonFiniteInputsGiveDefinedOutputs) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> x;
    float scale;
    std::uint8_t zp;
  };
  // In the first case, leaving NaN out gives a range of -1..254, so the scale is 255 / 255 = 1 and
  // the zero point is nearbyint(1 / 1) = 1. With inf in the range the scale is inf, and 0 / inf
  // gives zero point 0.
  const Case cases[] = {
      {{nan, 254.0f, -1.0f, nan}, 1.0f, 1},  // NaN takes no part in the range
      {{inf, 1.0f}, inf, 0},
      {{-inf, inf}, inf, 255},  // -inf / inf has no value: the clamp's NaN end
      {{}, 1.0f, 0},            // no elements: an empty range
  };
  for (const Case& tc : cases) {
    const std::int64_t n = static_cast<std::int64_t>(tc.x.size());
    auto out = test::run_op(std::make_shared<ops::DynamicQuantizeLinear>(), {f32({n}, tc.x)}, 3);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ((*out)[1].as_tensor()->to_vector<float>()[0], tc.scale);
    EXPECT_EQ((*out)[2].as_tensor()->to_vector<std::uint8_t>()[0], tc.zp);
    // For these inputs only the element count of the quantized output is checked.
    EXPECT_EQ((*out)[0].as_tensor()->numel(), n);
  }
}

}  // namespace
}  // namespace mdlx
