// Shape and indexing operators: what the onnxruntime fixtures cannot show
// (big and strided copies, views, one-byte elements, error texts).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>

#include "mdlx/ops/concat.h"
#include "mdlx/ops/constant_of_shape.h"
#include "mdlx/ops/gather.h"
#include "mdlx/ops/range.h"
#include "mdlx/ops/reshape.h"
#include "mdlx/ops/slice.h"
#include "mdlx/ops/split.h"
#include "mdlx/ops/tile.h"
#include "mdlx/ops/transpose.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::f32;
using test::i32;
using test::run_op1;
using test::tensor_equals;

// A float tensor holding 0, 1, 2, ... in row-major order.
Tensor iota(Shape shape) {
  // Filled through mutable_data, so the tensor is contiguous and element k holds k, which makes
  // each copied value show where it came from.
  Tensor t = std::move(Tensor::empty(DataType::Float, std::move(shape))).value();
  float* p = t.mutable_data<float>();
  std::iota(p, p + t.numel(), 0.0f);
  return t;
}

// The transposed copy element by element, for comparison.
template <class T>
std::vector<T> naive_permute(const Tensor& x, const Shape& perm) {
  // permute gives a strided view over x's buffer, so the loop reads from x's base pointer through
  // the view's strides.
  const Tensor v = *x.permute(perm);
  std::vector<T> out;
  // idx counts through the view's shape in row-major order, so out holds elements in the order a
  // contiguous transposed copy would.
  std::vector<std::int64_t> idx(v.rank(), 0);
  const T* base = x.data<T>();
  for (std::int64_t n = 0; n < v.numel(); ++n) {
    std::int64_t off = 0;
    for (std::size_t a = 0; a < v.rank(); ++a) off += idx[a] * v.strides()[a];
    out.push_back(base[off]);
    // The last axis is bumped first and carries into the one before on wrap; e.g. {2, 3} seen as a
    // {3, 2} view with strides {1, 3} reads offsets 0, 3, 1, 4, 2, 5.
    for (std::size_t a = v.rank(); a-- > 0;) {
      if (++idx[a] < v.dim(a)) break;
      idx[a] = 0;
    }
  }
  return out;
}

TEST(TransposeTest, TiledCopiesMatchElementwisePermutation) {
  struct Case {
    Shape shape;
    std::vector<std::uint64_t> perm;
  };
  // (N, C, T) -> (T, N, C) at the recognition output's size (threaded,
  // tile edges not multiples of 16), inner axis kept, and a 4-D shuffle.
  const Case cases[] = {
      {{20, 97, 125}, {2, 0, 1}},
      {{3, 5, 7}, {1, 0, 2}},
      {{2, 3, 17, 19}, {0, 3, 1, 2}},
      {{33, 1, 65}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    const Tensor x = iota(c.shape);
    // The params take unsigned axes while permute takes a Shape, so the same order is copied into
    // one.
    Shape perm(c.perm.begin(), c.perm.end());
    auto out = run_op1(std::make_shared<ops::Transpose>(ops::TransposeParams{c.perm}), {x});
    ASSERT_TRUE(out) << out.error().message();
    // The result must be a contiguous tensor, not a strided view like the one permute returns.
    EXPECT_TRUE(out->is_contiguous());
    EXPECT_TRUE(tensor_equals<float>(*out, x.permute(perm)->shape(), naive_permute<float>(x, perm)))
        << shape_text(c.shape);
  }
  // One-byte elements, and a strided (sliced) input.
  Tensor bytes = std::move(Tensor::empty(DataType::UInt8, {40, 24})).value();
  // i * 7 wraps modulo 256 in the cast, so the bytes vary across the whole buffer.
  for (std::int64_t i = 0; i < bytes.numel(); ++i)
    bytes.mutable_data<std::uint8_t>()[i] = static_cast<std::uint8_t>(i * 7);
  // With no permutation given the axes are reversed, turning {40, 24} into {24, 40}.
  auto tb = run_op1(std::make_shared<ops::Transpose>(), {bytes});
  ASSERT_TRUE(tb);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*tb, {24, 40}, naive_permute<std::uint8_t>(bytes, {1, 0})));
  const Tensor sliced = *iota({6, 8}).slice(1, 7, -100, -2);  // columns 7, 5, 3, 1
  auto ts = run_op1(std::make_shared<ops::Transpose>(), {sliced});
  ASSERT_TRUE(ts);
  // The reference is taken from a contiguous clone, so it does not rest on how the slice's
  // negative stride is stored.
  EXPECT_TRUE(tensor_equals<float>(*ts, {4, 6}, naive_permute<float>(sliced.clone(), {1, 0})));
}

TEST(TransposeTest, RejectsBadPermutations) {
  // A repeated axis, an axis past the rank and a permutation shorter than the rank must all be
  // refused.
  for (const std::vector<std::uint64_t>& perm : {std::vector<std::uint64_t>{0, 0}, {0, 2}, {0}}) {
    auto out = run_op1(std::make_shared<ops::Transpose>(ops::TransposeParams{perm}), {iota({2, 3})});
    EXPECT_FALSE(out);
  }
}

TEST(SliceTest, SaturatedBoundsAndViews) {
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const Tensor x = iota({2, 5});
  auto op = std::make_shared<ops::Slice>();
  // To the end forwards, and the whole axis backwards.
  auto fwd = run_op1(op, {x, i32({1}, {3}), i32({1}, {kMax}), i32({1}, {1})});
  ASSERT_TRUE(fwd);
  EXPECT_TRUE(tensor_equals<float>(*fwd, {2, 2}, {3, 4, 8, 9}));
  // A step-1 slice must come back as a view starting three floats into x.
  EXPECT_EQ(fwd->raw_data(), x.data<float>() + 3);  // a view, no copy
  // With step -1 a start of INT32_MAX clamps to the last index 4 and an end of INT32_MIN to before
  // index 0, so the whole axis comes back reversed.
  auto back = run_op1(op, {x, i32({1}, {kMax}), i32({1}, {kMin}), i32({1}, {1}), i32({1}, {-1})});
  ASSERT_TRUE(back);
  EXPECT_TRUE(tensor_equals<float>(*back, {2, 5}, {4, 3, 2, 1, 0, 9, 8, 7, 6, 5}));

  // Axes 1 and -1 name the same axis of a rank-2 input.
  auto twice = run_op1(op, {x, i32({2}, {0, 0}), i32({2}, {1, 1}), i32({2}, {1, -1})});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "axis -1 is given twice");
  // Two starts against one end cannot be paired, so the run must fail.
  auto lengths = run_op1(op, {x, i32({2}, {0, 0}), i32({1}, {1})});
  ASSERT_FALSE(lengths);
}

TEST(SplitTest, PiecesAreViewsOfTheInput) {
  const Tensor x = iota({2, 7});
  // Three outputs over 7 columns give pieces of 3, 3 and 1, so the last piece is column 6 of each
  // row.
  auto out = test::run_op(std::make_shared<ops::Split>(ops::SplitParams{1, 3, std::nullopt}), {x}, 3);
  ASSERT_TRUE(out) << out.error().message();
  const Tensor* last = (*out)[2].as_tensor();
  EXPECT_TRUE(tensor_equals<float>(*last, {2, 1}, {6, 13}));
  // The last piece must point into x's own buffer, six floats in.
  EXPECT_EQ(last->raw_data(), x.data<float>() + 6);
  // num_outputs larger than the axis cannot give every output a piece.
  auto bad =
      test::run_op(std::make_shared<ops::Split>(ops::SplitParams{1, 3, std::nullopt}), {iota({2, 1})}, 3);
  EXPECT_FALSE(bad);
}

TEST(GatherTest, ByteDataAndBoundsMessages) {
  Tensor data = std::move(Tensor::from_vector<std::uint8_t>({2, 3}, {1, 2, 3, 4, 5, 6})).value();
  auto op = std::make_shared<ops::Gather>(ops::GatherParams{1});
  // Indices {{2, 0}, {-1, 1}} on axis 1, with -1 read as 2, give shape {2} + {2, 2}; row {1, 2, 3}
  // yields 3, 1, 3, 2 and row {4, 5, 6} yields 6, 4, 6, 5.
  auto out = run_op1(op, {data, i32({2, 2}, {2, 0, -1, 1})});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*out, {2, 2, 2}, {3, 1, 3, 2, 6, 4, 6, 5}));
  auto bad = run_op1(op, {data, i32({1}, {3})});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "index 3 is out of bounds for size 3 on axis 1");
  // Indices saturated from int64 are out of bounds too, never wrapped.
  EXPECT_FALSE(run_op1(op, {data, i32({1}, {std::numeric_limits<std::int32_t>::min()})}));
}

TEST(ConcatTest, StridedInputsAndTypeMismatch) {
  // The transposed view is strided, so Concat cannot copy it as one block.
  const Tensor a = *iota({3, 2}).permute({1, 0});  // [[0, 2, 4], [1, 3, 5]]
  auto op = std::make_shared<ops::Concat>(ops::ConcatParams{-1});
  auto out = run_op1(op, {a, f32({2, 1}, {9, 9})});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(tensor_equals<float>(*out, {2, 4}, {0, 2, 4, 9, 1, 3, 5, 9}));
  // A float and an int32 input cannot be joined.
  EXPECT_FALSE(run_op1(op, {a, i32({2, 1}, {9, 9})}));
}

// Blocks of a megabyte and more are copied in pieces on the pool, the
// last piece of each a part one.
TEST(ConcatTest, LargeBlocksKeepEveryValue) {
  // 300001 floats are just over 1.2 MB and 262145 floats are 4 bytes past 1 MB, so both blocks end
  // in a partial piece.
  const std::int64_t first = 300001, second = 262145;
  auto out = run_op1(std::make_shared<ops::Concat>(ops::ConcatParams{0}), {iota({first}), iota({second})});
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->shape(), (Shape{first + second}));
  const float* v = out->data<float>();
  std::int64_t wrong = 0;
  // Mismatches are counted rather than asserted one by one, so a failure is reported once; every
  // value is below 2^24 and so exact as a float.
  for (std::int64_t i = 0; i < first + second; ++i) wrong += v[i] != float(i < first ? i : i - first);
  EXPECT_EQ(wrong, 0);
}

TEST(ReshapeTest, RejectsImpossibleShapes) {
  struct Case {
    bool allow_zero;
    std::vector<std::int32_t> shape;
  };
  const Case cases[] = {
      {false, {2, 0, 0}},  // 0 copies an axis the input lacks
      {true, {0, -1}},     // -1 next to a real 0
      {false, {-2, 3}},    // negative size
      {false, {5, -1}},    // 6 elements do not divide into 5 rows
  };
  for (const Case& c : cases) {
    // The target shape goes in as an int32 tensor whose length is the target rank.
    auto out = run_op1(std::make_shared<ops::Reshape>(ops::ReshapeParams{c.allow_zero}),
                       {iota({2, 3}), i32({static_cast<std::int64_t>(c.shape.size())}, c.shape)});
    EXPECT_FALSE(out) << ::testing::PrintToString(c.shape);
  }
}

TEST(TileTest, ZeroRepeatsAndByteElements) {
  auto op = std::make_shared<ops::Tile>();
  // Repeats {0, 2} give axis 0 size 0 and axis 1 size 6, a valid empty result.
  auto none = run_op1(op, {iota({2, 3}), i32({2}, {0, 2})});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->shape(), (Shape{0, 6}));
  Tensor b = std::move(Tensor::from_vector<std::int8_t>({2}, {-1, 2})).value();
  auto out = run_op1(op, {b, i32({1}, {3})});
  ASSERT_TRUE(out);
  EXPECT_TRUE(tensor_equals<std::int8_t>(*out, {6}, {-1, 2, -1, 2, -1, 2}));
  // A negative repeat count is refused.
  EXPECT_FALSE(run_op1(op, {b, i32({1}, {-1})}));
}

TEST(RangeAndConstantOfShapeTest, RejectBadSizes) {
  auto range = std::make_shared<ops::Range>();
  auto zero = run_op1(range, {f32({}, {0}), f32({}, {1}), f32({}, {0})});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text(), "delta must not be 0");
  // Counting from 0 to 1e30 by 1 needs about 1e30 elements, which must fail with TooLarge.
  auto huge = run_op1(range, {f32({}, {0}), f32({}, {1e30f}), f32({}, {1})});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), RunError::Kind::TooLarge);
  // Start, limit and delta must share one element type.
  EXPECT_FALSE(run_op1(range, {f32({}, {0}), i32({}, {3}), f32({}, {1})}));
  // From -2 up to but not including 3 by 2 gives ceil(5 / 2) = 3 values.
  auto ints = run_op1(range, {i32({}, {-2}), i32({}, {3}), i32({}, {2})});
  ASSERT_TRUE(ints);
  EXPECT_TRUE(tensor_equals<std::int32_t>(*ints, {3}, {-2, 0, 2}));

  // The fill value 300 does not fit uint8 and saturates to 255.
  auto fill = std::make_shared<ops::ConstantOfShape>(ops::ConstantOfShapeParams{DataType::UInt8, 300});
  auto sat = run_op1(fill, {i32({1}, {2})});
  ASSERT_TRUE(sat);
  EXPECT_TRUE(tensor_equals<std::uint8_t>(*sat, {2}, {255, 255}));
  EXPECT_FALSE(run_op1(fill, {i32({2}, {2, -1})}));
  // Three axes of 2^30 ask for 2^90 elements.
  auto big = run_op1(fill, {i32({3}, {1 << 30, 1 << 30, 1 << 30})});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), RunError::Kind::TooLarge);
}

}  // namespace
}  // namespace mdlx
