// Cast: converts every element to another element type.
//
// Float to an integer type truncates toward zero and saturates at the
// type's range, NaN giving 0 (the int64 of ONNX models is held as int32,
// so its range is int32's). Integer to a narrower integer wraps (two's
// complement), as numpy and ONNX do. To float rounds to nearest. With
// `boolean` the target is bool held as uint8: nonzero (NaN included)
// gives 1. A cast to the input's own type passes the tensor through
// without copying. Immutable; thread-safe.
#pragma once

#include "mdlx/data_type.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct CastParams {
  DataType to = DataType::Int32;
  bool boolean = false;  // `to` is UInt8 holding bool
};

class Cast final : public Operator {
 public:
  explicit Cast(CastParams params) : params_(params) {}
  std::string_view name() const override { return "Cast"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const CastParams& params() const { return params_; }

 private:
  CastParams params_;
};

}  // namespace mdlx::ops
