/*
 * All five comparisons go through compare. It gives run_binary a lambda built from the std
 * comparison object and forces a uint8 output of 0 or 1, whatever the input type.
 */
#include "mdlx/ops/compare.h"

#include <cstdint>
#include <functional>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

namespace {

// Cmp is a std:: comparison function object (std::less<> ...).
template <class Cmp>
RunResult<OpOutputs> compare(OpInputs& inputs) {
  return detail::run_binary(inputs, {DataType::Float, DataType::Int32, DataType::Int8, DataType::UInt8},
                            DataType::UInt8, [](auto tag) {
                              using T = decltype(tag);
                              // Any float NaN operand makes each of these comparisons false, so
                              // Equal on two NaNs gives 0.
                              return [](T a, T b) -> std::uint8_t { return Cmp{}(a, b) ? 1 : 0; };
                            });
}

}  // namespace

RunResult<OpOutputs> Equal::run(OpInputs& inputs, const OpContext&) const {
  return compare<std::equal_to<>>(inputs);
}
RunResult<OpOutputs> Greater::run(OpInputs& inputs, const OpContext&) const {
  return compare<std::greater<>>(inputs);
}
RunResult<OpOutputs> Less::run(OpInputs& inputs, const OpContext&) const {
  return compare<std::less<>>(inputs);
}
RunResult<OpOutputs> GreaterOrEqual::run(OpInputs& inputs, const OpContext&) const {
  return compare<std::greater_equal<>>(inputs);
}
RunResult<OpOutputs> LessOrEqual::run(OpInputs& inputs, const OpContext&) const {
  return compare<std::less_equal<>>(inputs);
}

}  // namespace mdlx::ops
