// Registry readers: indexing and selection (NonZero, Scatter*, Gather*, OneHot, TopK, Trilu, EyeLike, CumSum, DepthToSpace, NonMaxSuppression).
//
// The parameters are this format's (an absent TopK `largest` is false, an
// absent Trilu `upper` is false, an absent OneHot axis is 0), never the
// ONNX defaults the ONNX factories apply.
#include "mdlx/model/op_registry_groups.h"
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

namespace mdlx::model {
namespace {

// Converts the attribute reader's scatter reduction to the runtime's enum. None, and any value
// outside the listed enumerators, leaves the switch and falls through to
// ops::ScatterReduction::None. Both ScatterElements (60) and ScatterND (89) use it.
ops::ScatterReduction reduction(attrs::ScatterReduction r) {
  switch (r) {
    case attrs::ScatterReduction::Add: return ops::ScatterReduction::Add;
    case attrs::ScatterReduction::Mul: return ops::ScatterReduction::Mul;
    case attrs::ScatterReduction::Min: return ops::ScatterReduction::Min;
    case attrs::ScatterReduction::Max: return ops::ScatterReduction::Max;
    case attrs::ScatterReduction::None: break;
  }
  return ops::ScatterReduction::None;
}

}  // namespace

// Registers twelve indexing readers: codes 12, 59, 60, 68, 73, 88, 89, 90, 92, 101, 109 and 113.
// Each lambda converts the attribute record's enums to the ops:: ones and builds one Params value.
void register_indexing_ops(OpRegistry& r) {
  r.register_op(12, no_attrs<ops::CumSum>());  // axis comes as an input; not exclusive, not reversed
  r.register_op(59, no_attrs<ops::NonZero>());
  r.register_op(60, with_attrs(read_scatter_elements_attrs, [](attrs::ScatterElements a) {
                  return std::make_shared<const ops::ScatterElements>(
                      ops::ScatterElementsParams{a.axis, reduction(a.reduction)});
                }));
  // OneHot uses the single-field attrs::Axis record, as GatherElements (92) does, and only the
  // axis goes into OneHotParams.
  r.register_op(68, with_attrs(read_one_hot_attrs, [](attrs::Axis a) {
                  return std::make_shared<const ops::OneHot>(ops::OneHotParams{a.axis});
                }));
  // TopKParams is filled field by field, so any member not set here keeps the default from its
  // definition.
  r.register_op(73, with_attrs(read_topk_attrs, [](attrs::TopK a) {
                  ops::TopKParams p;
                  p.axis = a.axis;
                  p.largest = a.largest;
                  p.sorted = a.sorted;
                  return std::make_shared<const ops::TopK>(p);
                }));
  r.register_op(88, with_attrs(read_trilu_attrs, [](attrs::Trilu a) {
                  return std::make_shared<const ops::Trilu>(ops::TriluParams{a.upper});
                }));
  r.register_op(89, with_attrs(read_scatter_nd_attrs, [](attrs::ScatterND a) {
                  return std::make_shared<const ops::ScatterND>(ops::ScatterNDParams{reduction(a.reduction)});
                }));
  // Only CenterWidthHeight maps to itself. Every other attrs::BoxOrder value gives
  // TopLeftBottomRight.
  r.register_op(90, with_attrs(read_nms_attrs, [](attrs::NonMaxSuppression a) {
                  return std::make_shared<const ops::NonMaxSuppression>(ops::NonMaxSuppressionParams{
                      a.box_order == attrs::BoxOrder::CenterWidthHeight ? ops::BoxOrder::CenterWidthHeight
                                                                        : ops::BoxOrder::TopLeftBottomRight});
                }));
  // Code 92 makes GatherElements from the axis that read_gather_attrs returns.
  r.register_op(92, with_attrs(read_gather_attrs, [](attrs::Axis a) {
                  return std::make_shared<const ops::GatherElements>(ops::GatherElementsParams{a.axis});
                }));
  // batch_dims is passed through unchanged.
  r.register_op(101, with_attrs(read_gather_nd_attrs, [](attrs::GatherND a) {
                  return std::make_shared<const ops::GatherND>(ops::GatherNDParams{a.batch_dims});
                }));
  r.register_op(
      109, with_attrs(read_depth_to_space_attrs, [](attrs::DepthToSpace a) {
        // Only CRD selects CRD, and any other mode value becomes DCR. block_size is passed through
        // as read.
        return std::make_shared<const ops::DepthToSpace>(ops::DepthToSpaceParams{
            a.mode == attrs::DepthToSpaceMode::CRD ? ops::DepthToSpaceMode::CRD : ops::DepthToSpaceMode::DCR,
            a.block_size});
      }));
  // The output dtype and the diagonal offset k come straight from the record.
  r.register_op(113, with_attrs(read_eye_like_attrs, [](attrs::EyeLike a) {
                  return std::make_shared<const ops::EyeLike>(ops::EyeLikeParams{a.dtype, a.k});
                }));
}

}  // namespace mdlx::model
