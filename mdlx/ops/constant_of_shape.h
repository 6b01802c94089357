// ConstantOfShape: a tensor of the shape given by input 0 (int32 list of
// sizes >= 0; an empty list gives a scalar) filled with one value of the
// params' element type. Immutable; thread-safe.
#pragma once

#include "mdlx/data_type.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct ConstantOfShapeParams {
  DataType dtype = DataType::Float;
  double value = 0.0;  // converted to dtype once, when the operator is made
};

class ConstantOfShape final : public Operator {
 public:
  explicit ConstantOfShape(ConstantOfShapeParams p = {}) : p_(p) {}
  std::string_view name() const override { return "ConstantOfShape"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  ConstantOfShapeParams p_;
};

}  // namespace mdlx::ops
