// CastLike: input 0 converted to the element type of input 1, whose values
// are not read. The conversions are Cast's (mdlx/ops/cast.h). A uint8
// target converts as to uint8: the runtime holds bools as uint8, and a
// target that was an ONNX bool cannot be told from one, so values other
// than 0 and 1 are not folded to 1 here (use Cast to bool for that). A
// target of the input's own type passes the input through. Stateless;
// thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class CastLike final : public Operator {
 public:
  std::string_view name() const override { return "CastLike"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
