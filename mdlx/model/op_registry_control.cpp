// Registry readers: control flow and sequences (If, Loop, Sequence*, ConcatFromSequence, SplitToSequence).
#include "mdlx/model/op_registry_groups.h"
#include "mdlx/ops/concat_from_sequence.h"
#include "mdlx/ops/if.h"
#include "mdlx/ops/loop.h"
#include "mdlx/ops/sequence.h"
#include "mdlx/ops/split_to_sequence.h"

namespace mdlx::model {

// Registers the control-flow and sequence readers under codes 104, 116 and 117 to 124. Each
// with_attrs reader first runs the attribute reader, and any error it returns becomes the reader's
// result before an operator is made.
void register_control_ops(OpRegistry& r) {
  // The then and else graphs are moved out of the attribute record into IfParams, so the operator
  // owns them without a copy.
  r.register_op(104, with_attrs(read_if_attrs, [](attrs::If a) {
                  return std::make_shared<const ops::If>(
                      ops::IfParams{std::move(a.then_branch), std::move(a.else_branch)});
                }));
  // read_loop_attrs takes the OpLoadContext, so this picks the with_attrs overload that passes ctx
  // on. The body graph is loaded while the node is read, and it is moved into LoopParams.
  r.register_op(116, with_attrs(read_loop_attrs, [](attrs::Loop a) {
                  return std::make_shared<const ops::Loop>(ops::LoopParams{std::move(a.body)});
                }));
  // The element dtype is copied as the record holds it, with no conversion.
  r.register_op(117, with_attrs(read_sequence_empty_attrs, [](attrs::SequenceEmpty a) {
                  return std::make_shared<const ops::SequenceEmpty>(ops::SequenceEmptyParams{a.dtype});
                }));
  // Codes 118, 119 and 122 to 124 ignore the node's attribute table, so any fields a file puts
  // there are never looked at.
  r.register_op(118, no_attrs<ops::SequenceAt>());
  r.register_op(119, no_attrs<ops::SequenceInsert>());
  // Both fields are int32 in the file, so the narrowing keeps the value.
  r.register_op(120, with_attrs(read_concat_from_sequence_attrs, [](attrs::ConcatFromSequence a) {
                  return std::make_shared<const ops::ConcatFromSequence>(
                      ops::ConcatFromSequenceParams{static_cast<std::int32_t>(a.axis), a.new_axis});
                }));
  r.register_op(121, with_attrs(read_split_to_sequence_attrs, [](attrs::SplitToSequence a) {
                  return std::make_shared<const ops::SplitToSequence>(
                      ops::SplitToSequenceParams{static_cast<std::int32_t>(a.axis), a.keep_dims});
                }));
  r.register_op(122, no_attrs<ops::SequenceLength>());
  r.register_op(123, no_attrs<ops::SequenceConstruct>());
  r.register_op(124, no_attrs<ops::SequenceErase>());
}

}  // namespace mdlx::model
