/*
 * Reads the condition from input 0 and checks that both branches have the same output count and at
 * least as many outputs as the node. It then runs the chosen branch with no explicit inputs and
 * returns what run_body gives for all of that branch's outputs.
 */
#include "mdlx/ops/if.h"

#include <string>

#include "mdlx/ops/control_util.h"

namespace mdlx::ops {

RunResult<OpOutputs> If::run(OpInputs& inputs, const OpContext& ctx) const {
  const bool cond = SUPPORT_TRY(read_condition(*SUPPORT_TRY(inputs.tensor(0)), "the condition"));
  const std::size_t n_then = p_.then_branch.output_ids().size();
  const std::size_t n_else = p_.else_branch.output_ids().size();
  if (n_then != n_else)
    return support::err(RunError::invalid_graph("the branches disagree: then_branch has " +
                                                std::to_string(n_then) + " outputs, else_branch " +
                                                std::to_string(n_else)));
  // A node with fewer outputs than its branches passes this check.
  if (ctx.num_outputs() > n_then)
    return support::err(RunError::invalid_graph("the node has " + std::to_string(ctx.num_outputs()) +
                                                " outputs but the branches only " + std::to_string(n_then)));
  const Graph& branch = cond ? p_.then_branch : p_.else_branch;
  return ctx.run_body(branch, {}, branch.output_ids());
}

}  // namespace mdlx::ops
