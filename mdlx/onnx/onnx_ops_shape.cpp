/*
 * Builds the operators for reductions, softmax, arg-reductions and shape handling from ONNX nodes,
 * and registers each under its op name in an OnnxOpTable. Each factory reads a node's attributes
 * into an ops parameter struct, checking and narrowing integers, and then wraps that struct in an
 * operator. Several factories look at the context's opset: they read lists such as axes, split,
 * starts and ends as attributes only for the opsets that still carried them as attributes, and
 * otherwise leave those fields unset. Operators with no attributes use stateless<>, and all
 * reductions share one lambda factory that captures the ReduceKind.
 */
#include "mdlx/onnx/onnx_op_factories.h"

#include "mdlx/ops/arg_max.h"
#include "mdlx/ops/concat.h"
#include "mdlx/ops/constant_of_shape.h"
#include "mdlx/ops/expand.h"
#include "mdlx/ops/flatten.h"
#include "mdlx/ops/gather.h"
#include "mdlx/ops/identity.h"
#include "mdlx/ops/range.h"
#include "mdlx/ops/reduce.h"
#include "mdlx/ops/reshape.h"
#include "mdlx/ops/shape.h"
#include "mdlx/ops/slice.h"
#include "mdlx/ops/softmax.h"
#include "mdlx/ops/split.h"
#include "mdlx/ops/squeeze.h"
#include "mdlx/ops/tile.h"
#include "mdlx/ops/transpose.h"
#include "mdlx/ops/unsqueeze.h"

namespace mdlx::onnx {
namespace {

// An ints attribute as an optional list (absent: nullopt).
OnnxResult<std::optional<std::vector<std::int64_t>>> attr_opt_ints(const OnnxNode& n, std::string_view name) {
  // Keeps "absent" apart from "present but empty": a missing attribute gives nullopt, while
  // axes=[] gives an engaged, empty vector.
  if (!has_attr(n, name)) return std::optional<std::vector<std::int64_t>>();
  return std::optional<std::vector<std::int64_t>>(SUPPORT_TRY(attr_ints(n, name)));
}

OnnxOpFactory reduce_factory(ops::ReduceKind kind) {
  // The lambda captures kind by value, so each Reduce registration below gets its own factory. The
  // operator is built directly because Reduce takes the kind as well as the params.
  return [kind](const OnnxNode& n, const OnnxNodeContext&) -> OpResult {
    ops::ReduceParams p;
    // The attribute of older opsets; newer models give axes as input 1.
    p.axes = SUPPORT_TRY(attr_opt_ints(n, "axes"));
    // keepdims defaults to true and noop_with_empty_axes to false.
    p.keep_dims = SUPPORT_TRY(attr_flag(n, "keepdims", true));
    p.noop_with_empty_axes = SUPPORT_TRY(attr_flag(n, "noop_with_empty_axes", false));
    return std::shared_ptr<const Operator>(std::make_shared<ops::Reduce>(kind, std::move(p)));
  };
}

OnnxResult<ops::SoftmaxParams> softmax_params(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::SoftmaxParams p;
  // Before opset 13 the input is coerced to 2-D and the axis defaults to 1. From opset 13 on the
  // axis defaults to -1. For example, an opset-11 Softmax with no axis gets axis 1 and coerce_2d
  // set.
  p.coerce_2d = ctx.opset < 13;
  p.axis = SUPPORT_TRY(attr_narrow("axis", SUPPORT_TRY(attr_int(n, "axis", p.coerce_2d ? 1 : -1))));
  return p;
}

// ArgMax and ArgMin share these params: axis defaults to 0, keepdims to true, and
// select_last_index to false.
OnnxResult<ops::ArgMaxParams> arg_params(const OnnxNode& n) {
  ops::ArgMaxParams p;
  p.axis = SUPPORT_TRY(attr_narrow("axis", SUPPORT_TRY(attr_int(n, "axis", 0))));
  p.keep_dims = SUPPORT_TRY(attr_flag(n, "keepdims", true));
  p.select_last_index = SUPPORT_TRY(attr_flag(n, "select_last_index", false));
  return p;
}

OpResult concat(const OnnxNode& n, const OnnxNodeContext&) {
  // Concat needs an explicit axis. The 0 fallback passed to attr_int below is never reached.
  if (!has_attr(n, "axis")) return support::err(bad_attr("axis", "is missing"));
  ops::ConcatParams p;
  p.axis = SUPPORT_TRY(attr_narrow("axis", SUPPORT_TRY(attr_int(n, "axis", 0))));
  return make<ops::Concat>(p);
}

OpResult split(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::SplitParams p;
  p.axis = SUPPORT_TRY(attr_narrow("axis", SUPPORT_TRY(attr_int(n, "axis", 0))));
  // num_outputs is set only when the attribute is present, so an absent one keeps the SplitParams
  // default.
  if (has_attr(n, "num_outputs"))
    p.num_outputs = SUPPORT_TRY(attr_narrow("num_outputs", SUPPORT_TRY(attr_int(n, "num_outputs", 0))));
  // From opset 13 on, split is not read here and p.split keeps its default.
  if (ctx.opset < 13) p.split = SUPPORT_TRY(attr_opt_ints(n, "split"));
  return make<ops::Split>(std::move(p));
}

OpResult slice(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::SliceParams p;
  // Only before opset 10 are starts, ends and axes read as attributes. Each is nullopt when
  // absent.
  if (ctx.opset < 10) {
    p.starts = SUPPORT_TRY(attr_opt_ints(n, "starts"));
    p.ends = SUPPORT_TRY(attr_opt_ints(n, "ends"));
    p.axes = SUPPORT_TRY(attr_opt_ints(n, "axes"));
  }
  return make<ops::Slice>(std::move(p));
}

OpResult gather(const OnnxNode& n, const OnnxNodeContext&) {
  ops::GatherParams p;
  p.axis = SUPPORT_TRY(attr_narrow("axis", SUPPORT_TRY(attr_int(n, "axis", 0))));
  return make<ops::Gather>(p);
}

// allowzero is read as a flag that defaults to false.
OpResult reshape(const OnnxNode& n, const OnnxNodeContext&) {
  ops::ReshapeParams p;
  p.allow_zero = SUPPORT_TRY(attr_flag(n, "allowzero", false));
  return make<ops::Reshape>(p);
}

OpResult flatten(const OnnxNode& n, const OnnxNodeContext&) {
  ops::FlattenParams p;
  // The axis defaults to 1.
  p.axis = SUPPORT_TRY(attr_narrow("axis", SUPPORT_TRY(attr_int(n, "axis", 1))));
  return make<ops::Flatten>(p);
}

OpResult squeeze(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::SqueezeParams p;
  // Squeeze and Unsqueeze read axes as an attribute only before opset 13.
  if (ctx.opset < 13) p.axes = SUPPORT_TRY(attr_opt_ints(n, "axes"));
  return make<ops::Squeeze>(std::move(p));
}

OpResult unsqueeze(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::UnsqueezeParams p;
  if (ctx.opset < 13) p.axes = SUPPORT_TRY(attr_opt_ints(n, "axes"));
  return make<ops::Unsqueeze>(std::move(p));
}

OpResult transpose(const OnnxNode& n, const OnnxNodeContext&) {
  ops::TransposeParams p;
  // The permutation is taken only when present. Each entry must be non-negative, and no other
  // range or duplicate check is made here.
  if (has_attr(n, "perm")) {
    std::vector<std::uint64_t> perm;
    for (std::int64_t a : SUPPORT_TRY(attr_ints(n, "perm"))) {
      if (a < 0) return support::err(bad_attr("perm", "has a negative axis"));
      perm.push_back(static_cast<std::uint64_t>(a));
    }
    p.perm = std::move(perm);
  }
  return make<ops::Transpose>(std::move(p));
}

OpResult shape(const OnnxNode& n, const OnnxNodeContext&) {
  ops::ShapeParams p;
  // start and end are set only when present, so an absent attribute stays distinct from an
  // explicit 0.
  if (has_attr(n, "start")) p.start = SUPPORT_TRY(attr_narrow("start", SUPPORT_TRY(attr_int(n, "start", 0))));
  if (has_attr(n, "end")) p.end = SUPPORT_TRY(attr_narrow("end", SUPPORT_TRY(attr_int(n, "end", 0))));
  return make<ops::Shape>(p);
}

OpResult constant_of_shape(const OnnxNode& n, const OnnxNodeContext&) {
  ops::ConstantOfShapeParams p;
  const std::optional<Tensor> value = SUPPORT_TRY(attr_tensor(n, "value"));
  if (value) {
    // A value tensor must hold exactly one element, and its dtype becomes the output dtype. When
    // the attribute is absent, p keeps its defaults.
    if (value->numel() != 1) return support::err(bad_attr("value", "must hold one element"));
    p.dtype = value->dtype();
    switch (value->dtype()) {
      // The single element is read with the accessor for its dtype.
      case DataType::Float: p.value = *value->data<float>(); break;
      case DataType::Int32: p.value = *value->data<std::int32_t>(); break;
      case DataType::Int8: p.value = *value->data<std::int8_t>(); break;
      case DataType::UInt8: p.value = *value->data<std::uint8_t>(); break;
    }
  }
  return make<ops::ConstantOfShape>(p);
}

}  // namespace

// Seven Reduce ops share reduce_factory. Softmax and LogSoftmax share softmax_params, and ArgMax
// and ArgMin share arg_params.
void register_shape_ops(OnnxOpTable& t) {
  t.factories.emplace("Identity", stateless<ops::Identity>());
  t.factories.emplace("Concat", concat);
  t.factories.emplace("Split", split);
  t.factories.emplace("Slice", slice);
  t.factories.emplace("Gather", gather);
  t.factories.emplace("Reshape", reshape);
  t.factories.emplace("Flatten", flatten);
  t.factories.emplace("Squeeze", squeeze);
  t.factories.emplace("Unsqueeze", unsqueeze);
  t.factories.emplace("Transpose", transpose);
  t.factories.emplace("Expand", stateless<ops::Expand>());
  t.factories.emplace("Shape", shape);
  t.factories.emplace("ConstantOfShape", constant_of_shape);
  t.factories.emplace("Range", stateless<ops::Range>());
  t.factories.emplace("Tile", stateless<ops::Tile>());
  t.factories.emplace("ReduceMean", reduce_factory(ops::ReduceKind::Mean));
  t.factories.emplace("ReduceSum", reduce_factory(ops::ReduceKind::Sum));
  t.factories.emplace("ReduceMax", reduce_factory(ops::ReduceKind::Max));
  t.factories.emplace("ReduceMin", reduce_factory(ops::ReduceKind::Min));
  t.factories.emplace("ReduceL2", reduce_factory(ops::ReduceKind::L2));
  t.factories.emplace("ReduceProd", reduce_factory(ops::ReduceKind::Prod));
  t.factories.emplace("ReduceSumSquare", reduce_factory(ops::ReduceKind::SumSquare));
  t.factories.emplace("Softmax", [](const OnnxNode& n, const OnnxNodeContext& ctx) -> OpResult {
    return make<ops::Softmax>(SUPPORT_TRY(softmax_params(n, ctx)));
  });
  t.factories.emplace("LogSoftmax", [](const OnnxNode& n, const OnnxNodeContext& ctx) -> OpResult {
    return make<ops::LogSoftmax>(SUPPORT_TRY(softmax_params(n, ctx)));
  });
  t.factories.emplace("ArgMax", [](const OnnxNode& n, const OnnxNodeContext&) -> OpResult {
    return make<ops::ArgMax>(SUPPORT_TRY(arg_params(n)));
  });
  t.factories.emplace("ArgMin", [](const OnnxNode& n, const OnnxNodeContext&) -> OpResult {
    return make<ops::ArgMin>(SUPPORT_TRY(arg_params(n)));
  });
}

}  // namespace mdlx::onnx
