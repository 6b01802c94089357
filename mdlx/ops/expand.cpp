/*
 * Reads the target shape from input 1 and rejects negative sizes before taking input 0. It then
 * broadcasts input 0 against that shape both ways and returns the broadcast of input 0.
 */
#include "mdlx/ops/expand.h"

#include "mdlx/broadcast.h"
#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> Expand::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* shape_t = SUPPORT_TRY(inputs.tensor(1));
  const std::vector<std::int64_t> want = SUPPORT_TRY(read_int_list(*shape_t, "shape"));
  for (std::int64_t d : want)
    if (d < 0) return support::err(RunError::invalid("shape " + shape_text(want) + " has a negative size"));
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  // Both sides may grow: x [3, 1] against want [1, 4] gives [3, 4].
  const Shape shape = SUPPORT_TRY(broadcast_shapes(x.shape(), want));
  return single_output(SUPPORT_TRY(x.broadcast_to(shape)));
}

}  // namespace mdlx::ops
