#include "mdlx/ops/reciprocal.h"

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

RunResult<OpOutputs> Reciprocal::run(OpInputs& inputs, const OpContext&) const {
  // A plain division, which the shared loop's AVX2 build vectorises.
  return detail::run_unary(inputs, {DataType::Float}, [](auto tag) {
    using T = decltype(tag);
    return [](T v) -> T { return T{1} / v; };
  });
}

}  // namespace mdlx::ops
