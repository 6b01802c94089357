/*
 * Add passes both inputs to run_binary with the four accepted element types and no forced output
 * type, so the output keeps the inputs' type.
 */
#include "mdlx/ops/add.h"

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Add::run(OpInputs& inputs, const OpContext&) const {
  return detail::run_binary(inputs, {DataType::Float, DataType::Int32, DataType::Int8, DataType::UInt8},
                            std::nullopt, [](auto tag) {
                              using T = decltype(tag);
                              return [](T a, T b) -> T { return detail::wrap_add(a, b); };
                            });
}

}  // namespace mdlx::ops
