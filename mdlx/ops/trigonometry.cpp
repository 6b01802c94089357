/*
 * Six trigonometric operators that each hand their inputs to detail::run_math_function, with a
 * MathKind tag choosing the function. Any checking, looping and output allocation happen inside
 * that one helper, so the runs differ only by their tag.
 */
#include "mdlx/ops/trigonometry.h"

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Sin::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Sin});
}

RunResult<OpOutputs> Cos::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Cos});
}

RunResult<OpOutputs> Tan::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Tan});
}

RunResult<OpOutputs> Asin::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Asin});
}

RunResult<OpOutputs> Acos::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Acos});
}

RunResult<OpOutputs> Atan::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_math_function(inputs, {kernels::MathKind::Atan});
}

}  // namespace mdlx::ops
