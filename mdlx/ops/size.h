// Size: the number of elements of the input tensor, as an int32 scalar
// (ONNX's int64, held as int32). A count beyond int32's range is an error
// value rather than a wrapped number. Reads only the shape. Stateless;
// thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

class Size final : public Operator {
 public:
  std::string_view name() const override { return "Size"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
