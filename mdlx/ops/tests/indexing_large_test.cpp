// Indexing operators on shapes big enough to take the threaded paths and
// the selection algorithms' long runs, checked against plain references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "mdlx/ops/cum_sum.h"
#include "mdlx/ops/gather_elements.h"
#include "mdlx/ops/gather_nd.h"
#include "mdlx/ops/top_k.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using test::i32;

// Floats drawn from few values, so that ties are common.
Tensor random_floats(Shape shape, int levels, std::uint32_t seed) {
  Tensor t = std::move(Tensor::empty(DataType::Float, std::move(shape))).value();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, levels - 1);
  float* p = t.mutable_data<float>();
  // Values are multiples of 0.25 below levels * 0.25, exact in float, so equal draws compare
  // equal.
  for (std::int64_t i = 0; i < t.numel(); ++i) p[i] = static_cast<float>(d(rng)) * 0.25f;
  return t;
}

Tensor random_indices(Shape shape, std::int32_t lo, std::int32_t hi, std::uint32_t seed) {
  Tensor t = std::move(Tensor::empty(DataType::Int32, std::move(shape))).value();
  std::mt19937 rng(seed);
  // Draws are in [lo, hi] inclusive, so negative indices are produced when lo is below 0.
  std::uniform_int_distribution<std::int32_t> d(lo, hi);
  std::int32_t* p = t.mutable_data<std::int32_t>();
  for (std::int64_t i = 0; i < t.numel(); ++i) p[i] = d(rng);
  return t;
}

// The k best (value, index) pairs of one slice by a full stable sort.
std::vector<std::pair<float, std::int32_t>> reference_top(const std::vector<float>& v, std::int64_t k,
                                                          bool largest) {
  std::vector<std::int32_t> order(v.size());
  std::iota(order.begin(), order.end(), 0);
  // A stable sort keeps equal values in index order, so the reference breaks ties toward the lower
  // index and TopK is expected to do the same.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t a, std::int32_t b) { return largest ? v[a] > v[b] : v[a] < v[b]; });
  std::vector<std::pair<float, std::int32_t>> out;
  // Needs k at most v.size(); every case has k no larger than its axis.
  for (std::int64_t j = 0; j < k; ++j) out.emplace_back(v[order[j]], order[j]);
  return out;
}

TEST(IndexingLargeTest, TopKMatchesAFullSort) {
  struct Case {
    Shape shape;
    std::int64_t axis;
    std::int64_t k;
    bool largest;
    bool sorted;
  };
  const Case cases[] = {
      {{64, 5000}, 1, 37, true, true},    // small k: the heap scan, threaded
      {{3000, 40}, 0, 5, false, true},    // strided slices along axis 0
      {{50, 1000}, 1, 300, false, true},  // large k: the partition
      {{8, 700, 9}, 1, 700, true, true},  // k equal to the axis: a full sort
      {{64, 5000}, 1, 37, true, false},   // unsorted: the same set
      {{50, 1000}, 1, 300, true, false}, {{200, 301}, -1, 1, false, true},  // k 1
  };
  for (const Case& c : cases) {
    const Tensor x = random_floats(c.shape, 50, 7);
    // The first three parameters come from the case's axis, largest and sorted; k is a one-element
    // int32 input and two outputs are requested.
    auto out = test::run_op(std::make_shared<ops::TopK>(ops::TopKParams{c.axis, c.largest, c.sorted, {}}),
                            {x, i32({1}, {static_cast<std::int32_t>(c.k)})}, 2);
    ASSERT_TRUE(out) << out.error().message();
    const Tensor& values = *(*out)[0].as_tensor();
    const Tensor& indices = *(*out)[1].as_tensor();
    const auto rank = static_cast<std::int64_t>(c.shape.size());
    // A negative axis counts from the end: -1 on [200, 301] is axis 1, giving outer 200, inner 1
    // and n 301.
    const auto axis = static_cast<std::size_t>(c.axis < 0 ? c.axis + rank : c.axis);
    std::int64_t outer = 1, inner = 1;
    for (std::size_t a = 0; a < axis; ++a) outer *= c.shape[a];
    // outer multiplies the axes before the selected one and inner those after it; for [8, 700, 9]
    // on axis 1 that is 8 and 9.
    for (std::size_t a = axis + 1; a < c.shape.size(); ++a) inner *= c.shape[a];
    const std::int64_t n = c.shape[axis];
    ASSERT_EQ(values.numel(), outer * c.k * inner);
    const float* xv = x.data<float>();
    const float* vv = values.data<float>();
    const std::int32_t* iv = indices.data<std::int32_t>();
    // At most three differing slices are reported, then the loops stop.
    int bad = 0;
    for (std::int64_t o = 0; o < outer && bad < 3; ++o)
      for (std::int64_t i = 0; i < inner && bad < 3; ++i) {
        std::vector<float> slice;
        // Element j of slice (o, i) sits at (o * n + j) * inner + i, so the slice is strided by
        // inner along the axis.
        for (std::int64_t j = 0; j < n; ++j) slice.push_back(xv[(o * n + j) * inner + i]);
        auto want = reference_top(slice, c.k, c.largest);
        std::vector<std::pair<float, std::int32_t>> got;
        for (std::int64_t j = 0; j < c.k; ++j) {
          // The output has k in place of n on the axis, so the same layout uses k.
          const std::int64_t at = (o * c.k + j) * inner + i;
          got.emplace_back(vv[at], iv[at]);
        }
        if (!c.sorted) {
          // Any order of the same chosen elements.
          std::sort(got.begin(), got.end(), [&](auto a, auto b) {
            return c.largest ? (a.first > b.first || (a.first == b.first && a.second < b.second))
                             : (a.first < b.first || (a.first == b.first && a.second < b.second));
          });
        }
        if (got != want) {
          ++bad;
          ADD_FAILURE() << shape_text(c.shape) << " axis " << c.axis << " slice " << o << "," << i
                        << " differs";
        }
      }
  }
}

TEST(IndexingLargeTest, GathersMatchElementwiseReferences) {
  // GatherElements along axis 1 of [300, 400] with [300, 500] indices.
  const Tensor data = random_floats({300, 400}, 1000, 3);
  // Indices from -400 to 399 cover every column of the 400-wide rows, counted from either end.
  const Tensor idx = random_indices({300, 500}, -400, 399, 4);
  auto ge = test::run_op1(std::make_shared<ops::GatherElements>(ops::GatherElementsParams{1}), {data, idx});
  ASSERT_TRUE(ge) << ge.error().message();
  std::vector<float> want;
  for (std::int64_t r = 0; r < 300; ++r)
    for (std::int64_t j = 0; j < 500; ++j) {
      std::int64_t k = idx.data<std::int32_t>()[r * 500 + j];
      // Negative indices wrap by the axis size, as the operator is expected to do.
      if (k < 0) k += 400;
      want.push_back(data.data<float>()[r * 400 + k]);
    }
  EXPECT_TRUE(test::tensor_equals<float>(*ge, {300, 500}, want));

  // GatherND with one batch axis: rows of [200, 300, 8] picked per batch.
  const Tensor cube = random_floats({200, 300, 8}, 1000, 5);
  // Each index tuple has one entry, so it picks one of the 300 rows of its batch's [300, 8] block
  // and the output keeps its 8 values: [200, 90, 8].
  const Tensor rows = random_indices({200, 90, 1}, -300, 299, 6);
  auto gnd = test::run_op1(std::make_shared<ops::GatherND>(ops::GatherNDParams{1}), {cube, rows});
  ASSERT_TRUE(gnd) << gnd.error().message();
  want.clear();
  for (std::int64_t b = 0; b < 200; ++b)
    for (std::int64_t t = 0; t < 90; ++t) {
      std::int64_t k = rows.data<std::int32_t>()[b * 90 + t];
      if (k < 0) k += 300;
      // With batch_dims 1, batch b reads only its own block starting at b * 300 * 8.
      for (std::int64_t s = 0; s < 8; ++s) want.push_back(cube.data<float>()[(b * 300 + k) * 8 + s]);
    }
  EXPECT_TRUE(test::tensor_equals<float>(*gnd, {200, 90, 8}, want));
}

TEST(IndexingLargeTest, CumSumOverTheMiddleAxis) {
  // [64, 50, 30] along axis 1, reversed and exclusive: threaded over the outer axis.
  const Tensor x = random_floats({64, 50, 30}, 9, 8);
  auto out = test::run_op1(std::make_shared<ops::CumSum>(ops::CumSumParams{true, true}), {x, i32({}, {1})});
  ASSERT_TRUE(out) << out.error().message();
  std::vector<float> want(static_cast<std::size_t>(x.numel()));
  for (std::int64_t o = 0; o < 64; ++o)
    for (std::int64_t i = 0; i < 30; ++i) {
      float acc = 0;
      // Walking backwards and storing the sum before adding the element gives a reversed exclusive
      // sum: a slice [a, b, c] becomes [b + c, c, 0].
      for (std::int64_t r = 49; r >= 0; --r) {
        want[static_cast<std::size_t>((o * 50 + r) * 30 + i)] = acc;
        acc += x.data<float>()[(o * 50 + r) * 30 + i];
      }
    }
  EXPECT_TRUE(test::tensor_equals<float>(*out, x.shape(), want, 1e-4));
}

}  // namespace
}  // namespace mdlx
