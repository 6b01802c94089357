// Shared pieces of the operator registry's readers, and the groups that
// register them. Each group of operators enters its readers in its own
// source (op_registry_<group>.cpp); build_op_registry calls every group.
// Internal to mdlx/model.
#pragma once

#include <memory>
#include <utility>

#include "mdlx/model/op_attrs.h"
#include "mdlx/model/op_registry.h"

namespace mdlx::model {

// An operator without parameters; the node's attribute table is ignored.
template <class Op>
OpReader no_attrs() {
  return [](const schema::OperatorNode&, OpLoadContext&) -> ReadOpResult {
    return SharedOperator(std::make_shared<const Op>());
  };
}

// An operator made from what its attribute reader returns. `make` turns
// the reader's record into the operator.
template <class Attrs, class Make>
OpReader with_attrs(AttrResult<Attrs> (*read)(const schema::OperatorNode&), Make make) {
  return [read, make](const schema::OperatorNode& n, OpLoadContext&) -> ReadOpResult {
    Attrs a = SUPPORT_TRY(read(n));
    return SharedOperator(make(std::move(a)));
  };
}

// The same for the readers that load body graphs.
template <class Attrs, class Make>
OpReader with_attrs(AttrResult<Attrs> (*read)(const schema::OperatorNode&, OpLoadContext&), Make make) {
  return [read, make](const schema::OperatorNode& n, OpLoadContext& ctx) -> ReadOpResult {
    Attrs a = SUPPORT_TRY(read(n, ctx));
    return SharedOperator(make(std::move(a)));
  };
}

void register_math_ops(OpRegistry& r);
void register_indexing_ops(OpRegistry& r);
void register_recurrent_ops(OpRegistry& r);
void register_control_ops(OpRegistry& r);
void register_quant_ops(OpRegistry& r);

}  // namespace mdlx::model
