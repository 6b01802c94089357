// Loop: runs its body graph while the trip count M (optional int32) is not
// reached and the condition (optional bool) holds. Inputs: M, cond, then N
// loop-carried values (tensors or sequences). The body takes (iteration
// number as int32, condition, N carried values) and returns (condition, N
// carried values, K scan outputs). Without M the loop runs until the body's
// condition is false, as onnxruntime does even when cond is absent. Outputs:
// the N final carried values, then each scan output's per-iteration tensors
// stacked on a new axis 0 (every iteration must give the same type and
// shape). After no iteration a scan output is [0] followed by the body
// output's declared shape (unknown sizes as 0), or [0] when none is
// declared. The body reads the enclosing graphs' values through its
// captures. Immutable (owns its body graph); thread-safe.
#pragma once

#include "mdlx/graph.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct LoopParams {
  Graph body;
};

class Loop final : public Operator {
 public:
  explicit Loop(LoopParams p) : p_(std::move(p)) {}
  std::string_view name() const override { return "Loop"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  std::vector<const Graph*> subgraphs() const override { return {&p_.body}; }

  const LoopParams& params() const { return p_; }

 private:
  LoopParams p_;
};

}  // namespace mdlx::ops
