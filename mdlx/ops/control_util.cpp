/*
 * Checks single-value operands and sequence inputs, turning a mismatch into an invalid,
 * missing-input or wrong-type error that names the operand and shows what was found.
 */
#include "mdlx/ops/control_util.h"

#include <string>

namespace mdlx::ops {

// Any nonzero byte reads as true. Rank does not matter, so a scalar, [1] and [1,1] all pass.
RunResult<bool> read_condition(const Tensor& t, std::string_view what) {
  if (t.dtype() != DataType::UInt8 || t.numel() != 1)
    return support::err(
        RunError::invalid(std::string(what) + " must be one bool (uint8) element, got " + t.describe()));
  // One element: the data pointer addresses it whatever the strides.
  return *t.data<std::uint8_t>() != 0;
}

RunResult<std::int64_t> read_index(const Tensor& t, std::string_view what) {
  if (t.dtype() != DataType::Int32 || t.numel() != 1)
    return support::err(
        RunError::invalid(std::string(what) + " must be one int32 element, got " + t.describe()));
  // The int32 value widens to int64 without loss.
  return *t.data<std::int32_t>();
}

RunResult<const Sequence*> sequence_input(const OpInputs& inputs, std::size_t i) {
  const Value* v = inputs.value(i);
  if (!v) return support::err(RunError::missing_input("input " + std::to_string(i) + " is missing"));
  // A present value of another kind is a type error, reported apart from an absent input.
  if (const Sequence* s = v->as_sequence()) return s;
  return support::err(
      RunError::wrong_type("input " + std::to_string(i) + " must be a sequence, got " + v->describe()));
}

}  // namespace mdlx::ops
