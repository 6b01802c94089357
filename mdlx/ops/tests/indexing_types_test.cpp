// Indexing operators: element types onnxruntime has no kernel for (so the
// fixtures cannot show them), integer wrap-around, NaN ordering, writing
// into a taken input and leaving a shared one alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "mdlx/ops/cum_sum.h"
#include "mdlx/ops/depth_to_space.h"
#include "mdlx/ops/eye_like.h"
#include "mdlx/ops/gather_elements.h"
#include "mdlx/ops/gather_nd.h"
#include "mdlx/ops/non_zero.h"
#include "mdlx/ops/one_hot.h"
#include "mdlx/ops/scatter_elements.h"
#include "mdlx/ops/scatter_nd.h"
#include "mdlx/ops/top_k.h"
#include "mdlx/ops/trilu.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;

// Builds an int8 tensor of the given shape through test::make, so the cases below can write int8
// inputs and expected values inline; the uint8 helper that follows does the same for uint8.
Tensor i8(Shape shape, const std::vector<std::int8_t>& v) {
  return test::make<std::int8_t>(std::move(shape), v);
}
Tensor u8(Shape shape, const std::vector<std::uint8_t>& v) {
  return test::make<std::uint8_t>(std::move(shape), v);
}

// Each case runs one single-output operator and compares its result with tensors_near. Every
// expected value is traced by hand. For example, OneHot with depth 3 and values {-1, 5} turns
// index 200, which lies outside [-3, 3), into a row of all off values. ScatterElements adds 3 and
// 4 onto 250 to reach 257, which wraps to 1 in uint8.
TEST(IndexingTypesTest, OneByteAndInt32Elements) {
  // kMax and kMin are the int32 limits that the CumSum and ScatterND cases step across: kMax plus
  // 1 becomes kMin, and kMax plus 2 becomes kMin plus 1.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  using ops::ScatterReduction;
  struct Case {
    const char* what;
    std::shared_ptr<const Operator> op;
    // Optional entries would let a case leave an input out, but every case here fills all of its
    // inputs.
    std::vector<std::optional<Value>> inputs;
    Tensor want;
  };
  // More traces. ScatterND mul gives 100 * 3 = 300, which wraps to 44 in int8. ScatterND add with
  // index -1 reaches the last element. GatherElements index -2 on an axis of 2 reads column 0.
  // OneHot float index -2.9 truncates to -2, which depth 3 maps to 1. EyeLike with k -1 puts ones
  // at (1, 0) and (2, 1). GatherND with index shape [3, 0] selects the whole data three times,
  // giving [3, 2].
  const Case cases[] = {
      {"NonZero of int8",
       std::make_shared<ops::NonZero>(),
       {i8({2, 2}, {0, -3, 0, 5})},
       i32({2, 2}, {0, 1, 1, 1})},
      {"OneHot uint8 indices, int8 values",
       std::make_shared<ops::OneHot>(),
       {u8({3}, {2, 0, 200}), u8({}, {3}), i8({2}, {-1, 5})},
       i8({3, 3}, {-1, -1, 5, 5, -1, -1, -1, -1, -1})},
      {"OneHot int8 negative index, uint8 values on axis 0",
       std::make_shared<ops::OneHot>(ops::OneHotParams{0}),
       {i8({2}, {-1, 1}), i8({}, {2}), u8({2}, {0, 9})},
       u8({2, 2}, {0, 0, 9, 9})},
      // ONNX casts float indices to integers (truncating); onnxruntime differs here.
      {"OneHot float indices truncate",
       std::make_shared<ops::OneHot>(),
       {f32({4}, {0.7f, -0.5f, 2.99f, -2.9f}), f32({}, {3}), f32({2}, {0, 1})},
       f32({4, 3}, {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0})},
      {"Trilu of int8",
       std::make_shared<ops::Trilu>(),
       {i8({2, 3}, {1, 2, 3, 4, 5, 6})},
       i8({2, 3}, {1, 2, 3, 0, 5, 6})},
      {"Trilu lower of uint8",
       std::make_shared<ops::Trilu>(ops::TriluParams{false}),
       {u8({2, 3}, {1, 2, 3, 4, 5, 6})},
       u8({2, 3}, {1, 0, 0, 4, 5, 0})},
      {"EyeLike keeps uint8",
       std::make_shared<ops::EyeLike>(),
       {u8({2, 3}, {7, 7, 7, 7, 7, 7})},
       u8({2, 3}, {1, 0, 0, 0, 1, 0})},
      {"EyeLike int8 from float, k -1",
       std::make_shared<ops::EyeLike>(ops::EyeLikeParams{DataType::Int8, -1}),
       {f32({3, 2}, std::vector<float>(6))},
       i8({3, 2}, {0, 0, 1, 0, 0, 1})},
      {"DepthToSpace of int32",
       std::make_shared<ops::DepthToSpace>(ops::DepthToSpaceParams{{}, 2}),
       {i32({1, 4, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7})},
       i32({1, 1, 2, 4}, {0, 2, 1, 3, 4, 6, 5, 7})},
      {"CumSum int32 wraps",
       std::make_shared<ops::CumSum>(),
       {i32({3}, {kMax, 1, 1}), i32({}, {0})},
       i32({3}, {kMax, kMin, kMin + 1})},
      {"ScatterElements uint8 add wraps",
       std::make_shared<ops::ScatterElements>(ops::ScatterElementsParams{0, ScatterReduction::Add}),
       {u8({2}, {250, 1}), i32({2}, {0, 0}), u8({2}, {3, 4})},
       u8({2}, {1, 1})},
      {"ScatterElements int8 max",
       std::make_shared<ops::ScatterElements>(ops::ScatterElementsParams{0, ScatterReduction::Max}),
       {i8({2}, {-5, 3}), i32({3}, {0, 1, 0}), i8({3}, {-7, 4, -6})},
       i8({2}, {-5, 4})},
      {"ScatterND int8 mul wraps",
       std::make_shared<ops::ScatterND>(ops::ScatterNDParams{ScatterReduction::Mul}),
       {i8({2}, {100, 2}), i32({1, 1}, {0}), i8({1}, {3})},
       i8({2}, {44, 2})},
      {"ScatterND int32 add wraps",
       std::make_shared<ops::ScatterND>(ops::ScatterNDParams{ScatterReduction::Add}),
       {i32({2}, {kMax, 0}), i32({2, 1}, {0, -1}), i32({2}, {2, 5})},
       i32({2}, {kMin + 1, 5})},
      {"GatherElements of int8",
       std::make_shared<ops::GatherElements>(ops::GatherElementsParams{1}),
       {i8({2, 2}, {-1, -2, -3, -4}), i32({2, 1}, {1, -2})},
       i8({2, 1}, {-2, -3})},
      {"GatherND of int32 with m 0",
       std::make_shared<ops::GatherND>(),
       {i32({2}, {5, 6}), i32({3, 0}, {})},
       i32({3, 2}, {5, 6, 5, 6, 5, 6})},
  };
  for (const Case& c : cases) {
    auto out = test::run_op1(c.op, c.inputs);
    // ASSERT ends the test at the first failing case, so error() is read only when the run failed
    // and *out is never reached on an empty result.
    ASSERT_TRUE(out) << c.what << ": " << out.error().message();
    EXPECT_TRUE(test::tensors_near(*out, c.want)) << c.what;
  }
}

// Runs TopK with two outputs, checking values approximately and int32 indices exactly. The traces
// show ties taking the lower index first: the two int8 -128 entries at 1 and 4 come out as indices
// 1 then 4. With largest set, the NaNs at 1 and 3 come first, ahead of the 3 at index 2.
TEST(IndexingTypesTest, TopKOfOneByteDataAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    ops::TopKParams p;
    Tensor x;
    // A negative k means the case passes no k input, so TopK must take k from its parameters, as
    // in the last case where the params carry 2.
    std::int32_t k;
    Tensor values;
    std::vector<std::int32_t> indices;
  };
  const Case cases[] = {
      {"int8 smallest",
       {-1, false, true, {}},
       i8({5}, {0, -128, 127, -1, -128}),
       3,
       i8({3}, {-128, -128, -1}),
       {1, 4, 3}},
      {"uint8 largest", {-1, true, true, {}}, u8({4}, {3, 255, 0, 255}), 2, u8({2}, {255, 255}), {1, 3}},
      // NaN ranks above every number, so the order stays strict and total.
      {"NaN largest",
       {-1, true, true, {}},
       f32({4}, {1, nan, 3, nan}),
       3,
       f32({3}, {nan, nan, 3}),
       {1, 3, 2}},
      {"NaN smallest",
       {-1, false, true, {}},
       f32({4}, {1, nan, 3, nan}),
       3,
       f32({3}, {1, 3, nan}),
       {0, 2, 1}},
      {"k as a parameter", {0, true, true, 2}, f32({3}, {1, 3, 2}), -1, f32({2}, {3, 2}), {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<Value>> in{c.x};
    // k goes in as the second input, a one-element int32 tensor.
    if (c.k >= 0) in.emplace_back(i32({1}, {c.k}));
    auto out = test::run_op(std::make_shared<ops::TopK>(c.p), in, 2);
    ASSERT_TRUE(out) << c.what << ": " << out.error().message();
    EXPECT_TRUE(test::tensors_near(*(*out)[0].as_tensor(), c.values)) << c.what;
    // Indices are compared exactly and must have the same shape as the values.
    EXPECT_TRUE(test::tensor_equals<std::int32_t>(*(*out)[1].as_tensor(), c.values.shape(), c.indices))
        << c.what;
  }
}

// Operators that may write into their data input: the result takes over a
// taken input's buffer, and a shared input is left as it was.
TEST(IndexingTypesTest, WritesIntoTakenInputOnly) {
  using ops::ScatterReduction;
  struct Case {
    const char* what;
    std::shared_ptr<const Operator> op;
    std::vector<Tensor> rest;  // inputs after the data
    std::vector<float> want;
  };
  // The same 2 x 2 data feeds every case in both runs. ScatterElements writes 9 to row 1 and 8 to
  // row 0 in column 0, giving {8, 2, 9, 4}. ScatterND adds {10, 20} to row 1, giving {1, 2, 13,
  // 24}.
  const std::vector<float> data = {1, 2, 3, 4};
  const Case cases[] = {
      {"ScatterElements",
       std::make_shared<ops::ScatterElements>(),
       {i32({2, 1}, {1, 0}), f32({2, 1}, {9, 8})},
       {8, 2, 9, 4}},
      {"ScatterND",
       std::make_shared<ops::ScatterND>(ops::ScatterNDParams{ScatterReduction::Add}),
       {i32({1, 1}, {1}), f32({1, 2}, {10, 20})},
       {1, 2, 13, 24}},
      {"Trilu", std::make_shared<ops::Trilu>(), {}, {1, 2, 0, 4}},
      {"CumSum", std::make_shared<ops::CumSum>(), {i32({}, {0})}, {1, 2, 4, 6}},
  };
  for (const Case& c : cases) {
    // Taken: the output is the input's own buffer.
    Tensor x = f32({2, 2}, data);
    // The address is taken before the move; after the move x no longer holds the tensor, so this
    // pointer is the only way to check where the result lives.
    const void* buffer = x.raw_data();
    std::vector<std::optional<Value>> in;
    in.emplace_back(std::move(x));
    // The remaining inputs are copied from the const case, so only the data input is handed over.
    for (const Tensor& t : c.rest) in.emplace_back(t);
    auto out = test::run_op1(c.op, std::move(in));
    ASSERT_TRUE(out) << c.what << ": " << out.error().message();
    EXPECT_TRUE(test::tensor_equals<float>(*out, {2, 2}, c.want)) << c.what;
    // Comparing addresses shows the result reuses the moved buffer rather than holding equal
    // values elsewhere.
    EXPECT_EQ(out->raw_data(), buffer) << c.what << " did not write in place";

    // Shared: a copy elsewhere still holds the original values.
    const Tensor kept = f32({2, 2}, data);
    std::vector<std::optional<Value>> shared{kept};
    for (const Tensor& t : c.rest) shared.emplace_back(t);
    auto out2 = test::run_op1(c.op, std::move(shared));
    ASSERT_TRUE(out2) << c.what << ": " << out2.error().message();
    EXPECT_TRUE(test::tensor_equals<float>(*out2, {2, 2}, c.want)) << c.what;
    // Checked after the op ran: had the op written into data kept shares, kept would read the
    // results instead of {1, 2, 3, 4}.
    EXPECT_TRUE(test::tensor_equals<float>(kept, {2, 2}, data)) << c.what << " wrote into a shared input";
  }
}

}  // namespace
}  // namespace mdlx
