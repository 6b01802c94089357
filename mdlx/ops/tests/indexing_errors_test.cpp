// Indexing operators: the texts of the errors that bad indices, operands
// and parameters give (the fixtures only show that something fails).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mdlx/ops/cum_sum.h"
#include "mdlx/ops/depth_to_space.h"
#include "mdlx/ops/eye_like.h"
#include "mdlx/ops/gather_elements.h"
#include "mdlx/ops/gather_nd.h"
#include "mdlx/ops/non_max_suppression.h"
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

// Wraps test::make for int8 tensors, used for the CumSum type check.
Tensor i8(Shape shape, const std::vector<std::int8_t>& v) {
  return test::make<std::int8_t>(std::move(shape), v);
}

// Each case trips one check and the error must quote it: NMS gets 3 scores for 2 boxes or boxes 2
// wide instead of 4, OneHot a depth of 0, NaN or 1e30 and three values where off and on are two,
// TopK a k of two values or none, CumSum int8 data or a float axis.
TEST(IndexingErrorsTest, MessagesNameTheFault) {
  // NaN goes in both as a float OneHot depth and as an NMS IoU threshold; the messages print it as
  // nan.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One failing run: the operator, its inputs, how many outputs to request and a substring the
  // error must contain.
  struct Case {
    const char* what;
    // Held as const Operator so operators of different types share one array.
    std::shared_ptr<const Operator> op;
    std::vector<std::optional<Value>> inputs;
    std::size_t outputs;
    const char* message;
  };
  // Operators without parameters are built once and shared across cases; those with parameters are
  // built inline.
  const auto ge = std::make_shared<ops::GatherElements>();
  const auto se = std::make_shared<ops::ScatterElements>();
  const auto gnd = std::make_shared<ops::GatherND>();
  const auto snd = std::make_shared<ops::ScatterND>();
  const auto topk = std::make_shared<ops::TopK>();
  const auto oh = std::make_shared<ops::OneHot>();
  const auto nms = std::make_shared<ops::NonMaxSuppression>();
  // DepthToSpace with block size b, the other parameters left default.
  const auto d2s = [](std::size_t b) {
    return std::make_shared<ops::DepthToSpace>(ops::DepthToSpaceParams{{}, b});
  };
  // Two boxes in one batch and one class of two scores, shared by the NMS cases.
  const Tensor boxes = f32({1, 2, 4}, {0, 0, 1, 1, 0, 0, 1, 1});
  const Tensor scores = f32({1, 1, 2}, {0.5f, 0.6f});
  // Negative indices count from the end, so for size 3 the valid range is -3 to 2 and both 3 and
  // -4 fall outside; ScatterND updates must be [2, 2] because each of the two one-entry index
  // tuples picks a row of 2 from [4, 2]; DepthToSpace needs channels divisible by b * b, 4 for b
  // 2, which 6 is not; and 2^40 is printed as 1099511627776.
  const Case cases[] = {
      {"GatherElements index past the end",
       ge,
       {f32({3, 1}, {1, 2, 3}), i32({1, 1}, {3})},
       1,
       "index 3 is out of bounds for size 3 on axis 0"},
      {"GatherElements negative index past the start",
       std::make_shared<ops::GatherElements>(ops::GatherElementsParams{1}),
       {f32({1, 3}, {1, 2, 3}), i32({1, 2}, {0, -4})},
       1,
       "index -4 is out of bounds for size 3 on axis 1"},
      {"GatherElements float indices",
       ge,
       {f32({2}, {1, 2}), f32({1}, {0})},
       1,
       "indices must be an int32 tensor, got float [1]"},
      {"GatherElements indices wider than data",
       ge,
       {f32({2, 1}, {1, 2}), i32({1, 2}, {0, 0})},
       1,
       "indices [1, 2] are longer than data [2, 1] on axis 1"},
      {"ScatterElements negative index",
       se,
       {f32({3}, {1, 2, 3}), i32({1}, {-4}), f32({1}, {9})},
       1,
       "index -4 is out of bounds for size 3 on axis 0"},
      {"ScatterElements updates of another type",
       se,
       {f32({3}, {1, 2, 3}), i32({1}, {0}), i32({1}, {9})},
       1,
       "updates int32 [1] and data float [3] differ in type"},
      {"ScatterElements updates of another shape",
       se,
       {f32({3}, {1, 2, 3}), i32({2}, {0, 1}), f32({1}, {9})},
       1,
       "updates [1] and indices [2] differ in shape"},
      {"GatherND second tuple column",
       gnd,
       {f32({3, 4}, std::vector<float>(12)), i32({1, 2}, {0, 4})},
       1,
       "index 4 is out of bounds for size 4 on axis 1"},
      {"GatherND batch_dims too large",
       std::make_shared<ops::GatherND>(ops::GatherNDParams{2}),
       {f32({2, 2}, {1, 2, 3, 4}), i32({2, 1}, {0, 1})},
       1,
       "batch_dims 2 must be below the ranks"},
      {"GatherND scalar indices",
       gnd,
       {f32({2}, {1, 2}), i32({}, {0})},
       1,
       "indices must have rank 1 or more"},
      {"ScatterND updates of the wrong shape",
       snd,
       {f32({4, 2}, std::vector<float>(8)), i32({2, 1}, {1, 2}), f32({2, 3}, std::vector<float>(6))},
       1,
       "updates have shape [2, 3], want [2, 2]"},
      {"ScatterND index past the end",
       snd,
       {f32({4}, {1, 2, 3, 4}), i32({1, 1}, {4}), f32({1}, {0})},
       1,
       "index 4 is out of bounds for size 4 on axis 0"},
      {"TopK k beyond the axis",
       topk,
       {f32({2, 6}, std::vector<float>(12)), i32({1}, {7})},
       2,
       "k 7 is larger than the size 6 of axis 1"},
      {"TopK negative k",
       topk,
       {f32({6}, std::vector<float>(6)), i32({1}, {-2})},
       2,
       "k must not be negative, got -2"},
      {"TopK without k", topk, {f32({6}, std::vector<float>(6))}, 2, "input 1 (k) is missing"},
      {"TopK k of two values",
       topk,
       {f32({6}, std::vector<float>(6)), i32({2}, {1, 2})},
       2,
       "k must hold one value, got int32 [2]"},
      {"OneHot depth 0",
       oh,
       {i32({2}, {0, 1}), i32({}, {0}), f32({2}, {0, 1})},
       1,
       "depth must be at least 1, got 0"},
      {"OneHot NaN depth",
       oh,
       {i32({2}, {0, 1}), f32({}, {nan}), f32({2}, {0, 1})},
       1,
       "depth must be at least 1, got nan"},
      {"OneHot huge depth", oh, {i32({2}, {0, 1}), f32({}, {1e30f}), f32({2}, {0, 1})}, 1, "is too large"},
      {"OneHot three values",
       oh,
       {i32({2}, {0, 1}), i32({}, {3}), f32({3}, {0, 1, 2})},
       1,
       "values must be a vector [off, on], got float [3]"},
      {"CumSum int8 data",
       std::make_shared<ops::CumSum>(),
       {i8({2}, {1, 2}), i32({}, {0})},
       1,
       "CumSum takes float or int32 data, got int8 [2]"},
      {"CumSum float axis",
       std::make_shared<ops::CumSum>(),
       {f32({2}, {1, 2}), f32({}, {0})},
       1,
       "axis must be an int32 tensor, got float []"},
      {"NMS NaN iou threshold",
       nms,
       {boxes, scores, i32({1}, {2}), f32({1}, {nan})},
       1,
       "iou_threshold must be in [0, 1], got nan"},
      {"NMS scores for other boxes",
       nms,
       {boxes, f32({1, 1, 3}, {1, 2, 3}), i32({1}, {2})},
       1,
       "scores [1, 1, 3] do not match boxes [1, 2, 4]"},
      {"NMS boxes not 4 wide",
       nms,
       {f32({1, 2, 2}, {0, 0, 1, 1}), scores, i32({1}, {2})},
       1,
       "boxes must be [batches, boxes, 4], got [1, 2, 2]"},
      {"DepthToSpace block 0", d2s(0), {f32({1, 4, 1, 1}, {1, 2, 3, 4})}, 1, "block size must be at least 1"},
      {"DepthToSpace huge block",
       d2s(std::size_t{1} << 40),
       {f32({1, 4, 1, 1}, {1, 2, 3, 4})},
       1,
       "block size 1099511627776 is too large"},
      {"DepthToSpace channels",
       d2s(2),
       {f32({1, 6, 1, 1}, std::vector<float>(6))},
       1,
       "6 channels are not a multiple of block size 2 squared"},
      {"EyeLike vector",
       std::make_shared<ops::EyeLike>(),
       {f32({3}, {1, 2, 3})},
       1,
       "EyeLike needs a matrix"},
      {"Trilu vector",
       std::make_shared<ops::Trilu>(),
       {f32({3}, {1, 2, 3})},
       1,
       "Trilu needs rank 2 or more"},
  };
  for (const Case& c : cases) {
    // c.outputs is 2 for TopK, which gives values and indices, and 1 elsewhere.
    auto out = test::run_op(c.op, c.inputs, c.outputs);
    ASSERT_FALSE(out) << c.what;
    // Only a substring is checked; c.what labels the failure since the loop has no SCOPED_TRACE.
    EXPECT_NE(out.error().message().find(c.message), std::string::npos)
        << c.what << ": " << out.error().message();
  }
}

}  // namespace
}  // namespace mdlx
