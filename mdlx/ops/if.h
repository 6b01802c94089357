// If: runs then_branch or else_branch on a one-element bool (uint8)
// condition and returns that branch's outputs, tensors or sequences, which
// may differ in shape between the branches. Both branches must have as
// many outputs as each other and at least as many as the node. The
// branches read the enclosing graphs' values through their captures.
// Immutable (owns its two branch graphs); thread-safe.
#pragma once

#include "mdlx/graph.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct IfParams {
  Graph then_branch;
  Graph else_branch;
};

class If final : public Operator {
 public:
  explicit If(IfParams p) : p_(std::move(p)) {}
  std::string_view name() const override { return "If"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  std::vector<const Graph*> subgraphs() const override { return {&p_.then_branch, &p_.else_branch}; }

  const IfParams& params() const { return p_; }

 private:
  IfParams p_;
};

}  // namespace mdlx::ops
