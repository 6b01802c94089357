#include "mdlx/ops/logical.h"

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

namespace {

// f on the truth values of two bool tensors (the dispatch instantiates
// every element type; only uint8 passes the type check).
template <class F>
RunResult<OpOutputs> run_logic(OpInputs& inputs, F f) {
  return detail::run_binary(inputs, {DataType::UInt8}, std::nullopt, [f](auto tag) {
    using T = decltype(tag);
    return [f](T a, T b) -> T { return f(a != T{0}, b != T{0}) ? T{1} : T{0}; };
  });
}

}  // namespace

RunResult<OpOutputs> Not::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_unary(inputs, {DataType::UInt8}, [](auto tag) {
    using T = decltype(tag);
    return [](T v) -> T { return v == T{0} ? T{1} : T{0}; };
  });
}

RunResult<OpOutputs> And::run(OpInputs& inputs, const OpContext&) const {
  return run_logic(inputs, [](bool a, bool b) { return a && b; });
}

RunResult<OpOutputs> Or::run(OpInputs& inputs, const OpContext&) const {
  return run_logic(inputs, [](bool a, bool b) { return a || b; });
}

RunResult<OpOutputs> Xor::run(OpInputs& inputs, const OpContext&) const {
  return run_logic(inputs, [](bool a, bool b) { return a != b; });
}

}  // namespace mdlx::ops
