// ONNX factories: indexing and selection (NonZero, Scatter*, Gather*, OneHot, TopK, Trilu, EyeLike, CumSum, DepthToSpace, NonMaxSuppression).
#include <limits>

#include "mdlx/onnx/onnx_op_factories.h"
#include "mdlx/onnx/onnx_tensor_data.h"
#include "mdlx/ops/cum_sum.h"
#include "mdlx/ops/depth_to_space.h"
#include "mdlx/ops/eye_like.h"
#include "mdlx/ops/gather_elements.h"
#include "mdlx/ops/gather_nd.h"
#include "mdlx/ops/non_max_suppression.h"
#include "mdlx/ops/non_zero.h"
#include "mdlx/ops/one_hot.h"
#include "mdlx/ops/scatter_elements.h"
#include "mdlx/ops/scatter_nd.h"
#include "mdlx/ops/top_k.h"
#include "mdlx/ops/trilu.h"

namespace mdlx::onnx {
namespace {

// Defaults to "none". The match is case-sensitive, so "Add" fails with the list of accepted
// values.
OnnxResult<ops::ScatterReduction> attr_reduction(const OnnxNode& n) {
  const std::string r = SUPPORT_TRY(attr_string(n, "reduction", "none"));
  if (r == "none") return ops::ScatterReduction::None;
  if (r == "add") return ops::ScatterReduction::Add;
  if (r == "mul") return ops::ScatterReduction::Mul;
  if (r == "min") return ops::ScatterReduction::Min;
  if (r == "max") return ops::ScatterReduction::Max;
  return support::err(bad_attr("reduction", "must be none, add, mul, min or max"));
}

OpResult cum_sum(const OnnxNode& n, const OnnxNodeContext&) {
  ops::CumSumParams p;
  // Both flags default to false; any nonzero value turns them on.
  p.exclusive = SUPPORT_TRY(attr_flag(n, "exclusive", false));
  p.reverse = SUPPORT_TRY(attr_flag(n, "reverse", false));
  return make<ops::CumSum>(p);
}

OpResult scatter_elements(const OnnxNode& n, const OnnxNodeContext&) {
  ops::ScatterElementsParams p;
  // axis is kept as read (64-bit) with no narrowing or range check here.
  p.axis = SUPPORT_TRY(attr_int(n, "axis", 0));
  p.reduction = SUPPORT_TRY(attr_reduction(n));
  return make<ops::ScatterElements>(p);
}

OpResult scatter_nd(const OnnxNode& n, const OnnxNodeContext&) {
  ops::ScatterNDParams p;
  // ScatterND takes only the reduction; the values it accepts are the same as for ScatterElements.
  p.reduction = SUPPORT_TRY(attr_reduction(n));
  return make<ops::ScatterND>(p);
}

OpResult one_hot(const OnnxNode& n, const OnnxNodeContext&) {
  ops::OneHotParams p;
  // axis defaults to -1 and is passed through without a range check.
  p.axis = SUPPORT_TRY(attr_int(n, "axis", -1));
  return make<ops::OneHot>(p);
}

OpResult top_k(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::TopKParams p;
  p.axis = SUPPORT_TRY(attr_int(n, "axis", -1));
  // largest and sorted both default to true.
  p.largest = SUPPORT_TRY(attr_flag(n, "largest", true));
  p.sorted = SUPPORT_TRY(attr_flag(n, "sorted", true));
  // Before opset 10, k was an attribute.
  if (ctx.opset < 10) {
    if (!has_attr(n, "k")) return support::err(bad_attr("k", "is missing"));
    p.k = SUPPORT_TRY(attr_int(n, "k", 0));
  }
  return make<ops::TopK>(p);
}

OpResult trilu(const OnnxNode& n, const OnnxNodeContext&) {
  ops::TriluParams p;
  // upper defaults to true; an attribute of 0 selects the lower triangle.
  p.upper = SUPPORT_TRY(attr_flag(n, "upper", true));
  return make<ops::Trilu>(p);
}

OpResult non_max_suppression(const OnnxNode& n, const OnnxNodeContext&) {
  ops::NonMaxSuppressionParams p;
  const std::int64_t c = SUPPORT_TRY(attr_int(n, "center_point_box", 0));
  // Only 0 and 1 are accepted, unlike the flags read with attr_flag: 1 selects centre, width and
  // height boxes, 0 corner boxes, and 2 is an error.
  if (c != 0 && c != 1) return support::err(bad_attr("center_point_box", "must be 0 or 1"));
  p.box_order = c == 1 ? ops::BoxOrder::CenterWidthHeight : ops::BoxOrder::TopLeftBottomRight;
  return make<ops::NonMaxSuppression>(p);
}

OpResult gather_elements(const OnnxNode& n, const OnnxNodeContext&) {
  ops::GatherElementsParams p;
  p.axis = SUPPORT_TRY(attr_int(n, "axis", 0));
  return make<ops::GatherElements>(p);
}

OpResult gather_nd(const OnnxNode& n, const OnnxNodeContext&) {
  ops::GatherNDParams p;
  p.batch_dims = SUPPORT_TRY(attr_int(n, "batch_dims", 0));
  return make<ops::GatherND>(p);
}

OpResult depth_to_space(const OnnxNode& n, const OnnxNodeContext&) {
  // blocksize is required and must lie in [1, uint32 max]: 0 fails as "must be at least 1", and
  // the upper bound caps the cast to size_t.
  if (!has_attr(n, "blocksize")) return support::err(bad_attr("blocksize", "is missing"));
  const std::int64_t b = SUPPORT_TRY(attr_int(n, "blocksize", 0));
  if (b < 1) return support::err(bad_attr("blocksize", "must be at least 1"));
  if (b > std::numeric_limits<std::uint32_t>::max())
    return support::err(bad_attr("blocksize", "is too large"));
  ops::DepthToSpaceParams p;
  p.block_size = static_cast<std::size_t>(b);
  // mode defaults to DCR; any other value except CRD is rejected, matching case-sensitively.
  const std::string mode = SUPPORT_TRY(attr_string(n, "mode", "DCR"));
  if (mode == "DCR") {
    p.mode = ops::DepthToSpaceMode::DCR;
  } else if (mode == "CRD") {
    p.mode = ops::DepthToSpaceMode::CRD;
  } else {
    return support::err(bad_attr("mode", "must be DCR or CRD"));
  }
  return make<ops::DepthToSpace>(p);
}

OpResult eye_like(const OnnxNode& n, const OnnxNodeContext&) {
  ops::EyeLikeParams p;
  // k defaults to 0 and is kept as read.
  p.k = SUPPORT_TRY(attr_int(n, "k", 0));
  // Without dtype, p.dtype keeps its default. With it, the value goes through the same range check
  // and four-way mapping as Cast.
  if (has_attr(n, "dtype")) {
    const std::int64_t t = SUPPORT_TRY(attr_int(n, "dtype", 0));
    if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max())
      return support::err(bad_attr("dtype", "is out of range"));
    switch (SUPPORT_TRY(map_onnx_type(static_cast<std::int32_t>(t)))) {
      case MappedType::F32: p.dtype = DataType::Float; break;
      case MappedType::I32: p.dtype = DataType::Int32; break;
      case MappedType::I8: p.dtype = DataType::Int8; break;
      case MappedType::U8: p.dtype = DataType::UInt8; break;
    }
  }
  return make<ops::EyeLike>(p);
}

}  // namespace

void register_indexing_ops(OnnxOpTable& t) {
  t.factories.emplace("CumSum", cum_sum);
  t.factories.emplace("NonZero", stateless<ops::NonZero>());
  t.factories.emplace("ScatterElements", scatter_elements);
  t.factories.emplace("OneHot", one_hot);
  t.factories.emplace("TopK", top_k);
  t.factories.emplace("Trilu", trilu);
  t.factories.emplace("ScatterND", scatter_nd);
  t.factories.emplace("NonMaxSuppression", non_max_suppression);
  t.factories.emplace("GatherElements", gather_elements);
  t.factories.emplace("GatherND", gather_nd);
  t.factories.emplace("DepthToSpace", depth_to_space);
  t.factories.emplace("EyeLike", eye_like);
}

}  // namespace mdlx::onnx
