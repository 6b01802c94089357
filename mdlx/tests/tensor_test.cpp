/*
 * Tests the mdlx Tensor factories, views and ownership rules, plus Value conversion errors.
 * Factories must refuse a value count that does not fill the shape, negative sizes and overflowing
 * shapes before allocating. Slice, permute, reshape and broadcast_to return views over shared
 * storage where the layout allows, and a copy otherwise. Results are read back in logical order
 * through tensor_equals, so strides, not memory layout, decide the expected values. Errors are
 * checked by kind and often by exact message text, so rewording a message breaks these tests.
 */
#include "mdlx/tensor.h"

#include <gtest/gtest.h>

#include <limits>

#include "mdlx/tests/op_test_util.h"
#include "mdlx/value.h"

namespace mdlx {
namespace {

using test::f32;
using test::tensor_equals;
// Extreme bounds stand in for open slice ends and huge steps, which slicing must clamp without
// overflowing.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(TensorTest, FactoriesCheckShapesAndSizes) {
  EXPECT_EQ(Tensor::zeros(DataType::Int32, {2, 3})->to_vector<std::int32_t>(),
            std::vector<std::int32_t>(6, 0));
  EXPECT_EQ(Tensor::scalar<float>(2.5f).rank(), 0u);
  EXPECT_EQ(Tensor::scalar<float>(2.5f).numel(), 1);

  auto mismatch = Tensor::from_vector<float>({2, 2}, {1, 2, 3});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "3 values do not fill shape [2, 2]");

  auto negative = Tensor::empty(DataType::Float, {2, -1});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().kind(), RunError::Kind::InvalidArgument);

  // Element counts that overflow, or bytes beyond the cap, are refused
  // before anything is allocated.
  for (const Shape& huge : {Shape{std::int64_t{1} << 40, std::int64_t{1} << 40}, Shape{kMax, 2},
                            Shape{std::int64_t{1} << 33}, Shape{std::int64_t{1} << 32, 2}}) {
    // Both an int64 overflow in the element count and a byte size past the cap report TooLarge.
    // For example, {1<<32, 2} fits in int64 but is still refused.
    auto r = Tensor::empty(DataType::Float, huge);
    ASSERT_FALSE(r) << shape_text(huge);
    EXPECT_EQ(r.error().kind(), RunError::Kind::TooLarge) << shape_text(huge);
  }
  // A zero size makes the tensor empty; the other sizes must still be
  // within the cap, or its strides would overflow.
  auto none = Tensor::empty(DataType::Float, {0, std::int64_t{1} << 20, 3});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->numel(), 0);
  // numel is 0 here, but 2^32 * 2^32 * 4 = 2^66 overflows int64 while computing strides, so the
  // shape is still refused.
  auto wild = Tensor::empty(DataType::Float, {0, std::int64_t{1} << 32, std::int64_t{1} << 32, 4});
  ASSERT_FALSE(wild);
  EXPECT_EQ(wild.error().kind(), RunError::Kind::TooLarge);
}

TEST(TensorTest, SliceFollowsOnnxClamping) {
  struct Case {
    std::int64_t start, end, step;
    std::vector<float> want;
  };
  // On the 5-element axis, {-2, kMax, 1} maps start to 3 and clamps end to 5, giving {3, 4}. {-1,
  // kMin, -1} starts at 4 and runs past index 0, reversing the axis. {kMax, kMin, kMin} clamps
  // start to 4, and one step leaves the range, so only {4} is taken.
  const Case cases[] = {
      {1, 3, 1, {1, 2}},  {-2, kMax, 1, {3, 4}},   {0, 5, 2, {0, 2, 4}}, {-1, kMin, -1, {4, 3, 2, 1, 0}},
      {3, 0, -2, {3, 1}}, {kMax, kMin, kMin, {4}}, {10, 20, 1, {}},      {3, 1, 1, {}},
      {0, 5, kMax, {0}},
  };
  const Tensor t = f32({5}, {0, 1, 2, 3, 4});
  for (const Case& c : cases) {
    auto s = t.slice(0, c.start, c.end, c.step);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_TRUE(tensor_equals<float>(*s, {static_cast<std::int64_t>(c.want.size())}, c.want))
        << c.start << ":" << c.end << ":" << c.step;
  }
  EXPECT_EQ(t.slice(0, 0, 5, 0).error().message(), "slice step must not be 0");
  EXPECT_EQ(t.slice(1, 0, 1).error().message(), "slice axis 1 is out of range for rank 1");
}

TEST(TensorTest, ViewsShareStorageAndReadInLogicalOrder) {
  const Tensor t = f32({2, 3}, {0, 1, 2, 3, 4, 5});

  auto col = t.slice(1, 1, 3);
  ASSERT_TRUE(col);
  EXPECT_FALSE(col->is_contiguous());
  EXPECT_TRUE(tensor_equals<float>(*col, {2, 2}, {1, 2, 4, 5}));

  auto tr = t.permute({1, 0});
  ASSERT_TRUE(tr);
  // permute only swaps shape and strides, so the data pointer is unchanged.
  EXPECT_EQ(tr->raw_data(), t.raw_data());
  EXPECT_TRUE(tensor_equals<float>(*tr, {3, 2}, {0, 3, 1, 4, 2, 5}));

  // Reshape of contiguous data is a view; of a transposed view, a copy in
  // the view's order.
  auto flat = t.reshape({6});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->raw_data(), t.raw_data());
  auto tr_flat = tr->reshape({6});
  ASSERT_TRUE(tr_flat);
  EXPECT_NE(tr_flat->raw_data(), t.raw_data());
  EXPECT_TRUE(tensor_equals<float>(*tr_flat, {6}, {0, 3, 1, 4, 2, 5}));

  auto rows = f32({3}, {7, 8, 9}).broadcast_to({2, 3});
  ASSERT_TRUE(rows);
  // The new leading axis gets stride 0, so both rows read the same three floats.
  EXPECT_EQ(rows->strides()[0], 0);
  EXPECT_TRUE(tensor_equals<float>(*rows, {2, 3}, {7, 8, 9, 7, 8, 9}));
  auto cols = f32({2, 1}, {1, 2}).broadcast_to({2, 3});
  ASSERT_TRUE(cols);
  EXPECT_TRUE(tensor_equals<float>(*cols, {2, 3}, {1, 1, 1, 2, 2, 2}));

  // A reversed, then transposed view packs correctly.
  auto rev = t.slice(0, -1, kMin, -1);
  ASSERT_TRUE(rev);
  auto rev_t = rev->permute({1, 0});
  ASSERT_TRUE(rev_t);
  // rev is [[3,4,5],[0,1,2]] with a negative row stride, and its transpose is [[3,0],[4,1],[5,2]].
  // contiguous() must walk the negative stride to pack 3,0,4,1,5,2.
  EXPECT_TRUE(tensor_equals<float>(rev_t->contiguous(), {3, 2}, {3, 0, 4, 1, 5, 2}));
}

TEST(TensorTest, BadViewArgumentsAreErrors) {
  const Tensor t = f32({2, 3}, {0, 1, 2, 3, 4, 5});
  // Each case is refused: the wrong length, a repeated axis, an axis out of range, a negative
  // axis, or too many axes.
  for (const Shape& perm : {Shape{0}, Shape{0, 0}, Shape{0, 2}, Shape{-1, 0}, Shape{0, 1, 2}})
    EXPECT_FALSE(t.permute(perm)) << shape_text(perm);
  EXPECT_EQ(t.reshape({4, 2}).error().message(), "cannot reshape [2, 3] (6 elements) to [4, 2]");
  EXPECT_FALSE(t.reshape({-2, -3}));
  EXPECT_EQ(t.broadcast_to({2, 4}).error().message(), "cannot broadcast [2, 3] to [2, 4]");
  EXPECT_FALSE(t.broadcast_to({3}));
  auto huge = t.broadcast_to({std::int64_t{1} << 40, 2, 3});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), RunError::Kind::TooLarge);
}

TEST(TensorTest, BorrowedDataIsReadOnlyAndKeptAlive) {
  auto bytes = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, 4});
  std::weak_ptr<std::vector<float>> watch = bytes;
  auto t = Tensor::borrowed(DataType::Float, {2, 2}, bytes->data(), bytes);
  ASSERT_TRUE(t);
  // After reset, only the tensor's keep-alive handle holds the vector, so it lives until t is
  // replaced.
  bytes.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_FALSE(t->is_owned());
  EXPECT_FALSE(t->can_write_in_place());
  EXPECT_TRUE(tensor_equals<float>(*t, {2, 2}, {1, 2, 3, 4}));
  Tensor own = t->clone();
  EXPECT_TRUE(own.can_write_in_place());
  t = Tensor();
  EXPECT_TRUE(watch.expired());

  // raw + 1 is one byte off a 4-aligned array, so int32 data is refused while 1-byte int8 data is
  // accepted. A null owner is accepted for static data.
  alignas(4) static const unsigned char raw[9] = {};
  auto misaligned = Tensor::borrowed(DataType::Int32, {2}, raw + 1, nullptr);
  ASSERT_FALSE(misaligned);
  EXPECT_EQ(misaligned.error().message(), "borrowed int32 data is not aligned to its element size");
  EXPECT_TRUE(Tensor::borrowed(DataType::Int8, {2}, raw + 1, nullptr));
}

TEST(TensorTest, WritableInPlaceOnlyWhenUnshared) {
  Tensor t = f32({2}, {1, 2});
  EXPECT_TRUE(t.can_write_in_place());
  {
    // A copy shares storage, so in-place writes are refused until the copy is destroyed.
    Tensor copy = t;
    EXPECT_FALSE(t.can_write_in_place());
  }
  EXPECT_TRUE(t.can_write_in_place());
  // The broadcast view repeats elements through stride 0, so it never reports in-place writes as
  // allowed.
  EXPECT_FALSE(t.broadcast_to({3, 2})->can_write_in_place());
}

TEST(ValueTest, ConversionErrorsNameWhatWasFound) {
  auto wrong = Value(test::i32({2, 3}, {1, 2, 3, 4, 5, 6})).into_tensor(DataType::Float);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), RunError::Kind::WrongType);
  EXPECT_EQ(wrong.error().message(), "expected a float tensor, got int32 [2, 3]");
  auto seq = Value(Sequence{DataType::Float, {}}).into_tensor();
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error().message(), "expected a tensor, got sequence of 0 float");
}

}  // namespace
}  // namespace mdlx
