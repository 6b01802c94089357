// ONNX factories: control flow and sequences (If, Loop, Sequence*, ConcatFromSequence, SplitToSequence).
#include <limits>
#include <string>
#include <utility>

#include "mdlx/onnx/onnx_op_factories.h"
#include "mdlx/onnx/onnx_tensor_data.h"
#include "mdlx/ops/concat_from_sequence.h"
#include "mdlx/ops/if.h"
#include "mdlx/ops/loop.h"
#include "mdlx/ops/sequence.h"
#include "mdlx/ops/split_to_sequence.h"

namespace mdlx::onnx {
namespace {

// A GRAPH attribute built as a body graph with the options of the graph
// around it, so that its undefined names become captures.
OnnxResult<Graph> body_attr(const OnnxNode& n, std::string_view name, const OnnxNodeContext& ctx) {
  // An absent graph attribute fails as missing, because If and Loop cannot be built without their
  // bodies.
  const OnnxGraph* g = SUPPORT_TRY(attr_graph(n, name));
  if (!g) return support::err(bad_attr(name, "is missing"));
  OnnxBuildOptions o;
  OnnxOpTable own_table;
  // With a parent build, the body inherits that build's options, including its table and opset.
  // Otherwise a fresh op table is built here, and o.table points at this local, which lives until
  // build_onnx_graph has returned.
  if (ctx.build) {
    o = *ctx.build;
  } else {
    own_table = build_onnx_op_table();
    o.table = &own_table;
    o.opset = ctx.opset;
  }
  o.is_body = true;
  // within adds the quoted attribute name to any build error, so a failure says which branch or
  // body was at fault.
  return within(build_onnx_graph(*g, o), "attribute \"" + std::string(name) + "\"");
}

OpResult make_if(const OnnxNode& n, const OnnxNodeContext& ctx) {
  // One branch at a time: leaving through the second SUPPORT_TRY from inside
  // the braces would skip the first branch's destructor.
  Graph then_branch = SUPPORT_TRY(body_attr(n, "then_branch", ctx));
  Graph else_branch = SUPPORT_TRY(body_attr(n, "else_branch", ctx));
  ops::IfParams p{std::move(then_branch), std::move(else_branch)};
  // The counts are read from p because the local graphs were moved into it. A then_branch with 2
  // outputs and an else_branch with 1 fails here.
  const std::size_t a = p.then_branch.output_ids().size(), b = p.else_branch.output_ids().size();
  if (a != b)
    return support::err(OnnxError::malformed("the branches disagree: then_branch has " + std::to_string(a) +
                                             " outputs, else_branch " + std::to_string(b)));
  return make<ops::If>(std::move(p));
}

OpResult make_loop(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::LoopParams p{SUPPORT_TRY(body_attr(n, "body", ctx))};
  // The declared types of the scan outputs give their shape after no iteration.
  const OnnxGraph& g = *SUPPORT_TRY(attr_graph(n, "body"));
  // Loop's first two inputs are the trip count and the condition, so the rest are carried values:
  // 5 inputs give 3, and 2 or fewer give 0.
  const std::size_t carried = n.inputs.size() > 2 ? n.inputs.size() - 2 : 0;
  const std::vector<NodeId> outs = p.body.output_ids();
  // Body outputs come as the condition, then the carried values, then the scan outputs, so with 3
  // carried values the scan outputs start at index 4. The loop also stops at the shorter of the
  // built and the declared output lists.
  for (std::size_t k = 1 + carried; k < outs.size() && k < g.outputs.size(); ++k) {
    const OnnxType& type = g.outputs[k].type;
    if (type.kind != OnnxType::Kind::Tensor) continue;
    // An output whose node is missing, or is not a value node, is skipped.
    ValueNode* v = p.body.node_mut(outs[k]) ? p.body.node_mut(outs[k])->as_value() : nullptr;
    if (!v) continue;
    // Declared information only fills gaps: a shape or dtype the builder already set is kept.
    // Non-negative fixed dims become fixed; all others become symbolic under the dim's param name.
    if (!v->shape && type.shape) {
      std::vector<Dim> dims;
      for (const OnnxDim& d : *type.shape)
        dims.push_back(d.is_fixed() && *d.value >= 0 ? Dim::fixed(static_cast<std::size_t>(*d.value))
                                                     : Dim::symbolic(d.param));
      v->shape = std::move(dims);
    }
    // elem_type 0 is ONNX's undefined type. A type that map_onnx_type cannot map leaves dtype
    // unset rather than failing the build.
    if (!v->dtype && type.elem_type != 0) {
      auto mapped = map_onnx_type(type.elem_type);
      if (mapped) v->dtype = to_data_type(*mapped);
    }
  }
  return make<ops::Loop>(std::move(p));
}

OpResult make_sequence_empty(const OnnxNode& n, const OnnxNodeContext&) {
  ops::SequenceEmptyParams p;
  // Without dtype the params keep their default. With it, the range is checked before narrowing,
  // and an unmappable type fails with the attribute named.
  if (has_attr(n, "dtype")) {
    const std::int64_t t = SUPPORT_TRY(attr_int(n, "dtype", 1));
    if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max())
      return support::err(bad_attr("dtype", "is out of range"));
    p.dtype =
        to_data_type(SUPPORT_TRY(within(map_onnx_type(static_cast<std::int32_t>(t)), "attribute \"dtype\"")));
  }
  return make<ops::SequenceEmpty>(p);
}

OpResult make_concat_from_sequence(const OnnxNode& n, const OnnxNodeContext&) {
  // axis is required, so attr_int's fallback of 0 is never used here.
  if (!has_attr(n, "axis")) return support::err(bad_attr("axis", "is missing"));
  ops::ConcatFromSequenceParams p;
  p.axis = SUPPORT_TRY(attr_narrow("axis", SUPPORT_TRY(attr_int(n, "axis", 0))));
  p.new_axis = SUPPORT_TRY(attr_int(n, "new_axis", 0)) != 0;
  return make<ops::ConcatFromSequence>(p);
}

OpResult make_split_to_sequence(const OnnxNode& n, const OnnxNodeContext&) {
  ops::SplitToSequenceParams p;
  p.axis = SUPPORT_TRY(attr_narrow("axis", SUPPORT_TRY(attr_int(n, "axis", 0))));
  // keepdims defaults to 1, and any nonzero value sets keep_dims.
  p.keep_dims = SUPPORT_TRY(attr_int(n, "keepdims", 1)) != 0;
  return make<ops::SplitToSequence>(p);
}

}  // namespace

void register_control_ops(OnnxOpTable& t) {
  t.factories.emplace("If", make_if);
  t.factories.emplace("Loop", make_loop);
  t.factories.emplace("SequenceEmpty", make_sequence_empty);
  // Sequence operators without attributes go through stateless, which ignores the node and the
  // context.
  t.factories.emplace("SequenceConstruct", stateless<ops::SequenceConstruct>());
  t.factories.emplace("SequenceAt", stateless<ops::SequenceAt>());
  t.factories.emplace("SequenceInsert", stateless<ops::SequenceInsert>());
  t.factories.emplace("SequenceErase", stateless<ops::SequenceErase>());
  t.factories.emplace("SequenceLength", stateless<ops::SequenceLength>());
  t.factories.emplace("ConcatFromSequence", make_concat_from_sequence);
  t.factories.emplace("SplitToSequence", make_split_to_sequence);
}

}  // namespace mdlx::onnx
