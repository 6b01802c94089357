/*
 * Reshape::run builds the output shape from the int list in input 1, then hands ownership of input
 * 0 to Tensor::reshape. A -1 entry is held at 1 during the scan and resolved afterwards from the
 * element count; a 0 copies the input's size on that axis unless allow_zero is set.
 */
#include "mdlx/ops/reshape.h"

#include <string>

#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {

RunResult<OpOutputs> Reshape::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* shape_t = SUPPORT_TRY(inputs.tensor(1));
  const std::vector<std::int64_t> want = SUPPORT_TRY(read_int_list(*shape_t, "shape"));
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  Shape shape(want.size());
  std::optional<std::size_t> infer;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const std::int64_t d = want[i];
    if (d == -1) {
      if (infer)
        return support::err(RunError::invalid("shape " + shape_text(want) + " has more than one -1"));
      infer = i;
      // The placeholder 1 lets checked_numel below give the product of the other axes: 24 elements
      // with {2,-1,3} gives shape {2,1,3}, known 6, so the axis becomes 24/6 = 4.
      shape[i] = 1;
    } else if (d == 0 && !p_.allow_zero) {
      if (i >= x.rank())
        return support::err(RunError::invalid("shape " + shape_text(want) + " copies axis " +
                                              std::to_string(i) + " of " + x.describe()));
      shape[i] = x.dim(i);
    } else if (d < 0) {
      return support::err(RunError::invalid("shape " + shape_text(want) + " has a negative size"));
    } else {
      shape[i] = d;
    }
  }
  if (infer) {
    if (p_.allow_zero)
      for (std::int64_t d : want)
        if (d == 0)
          return support::err(
              RunError::invalid("shape " + shape_text(want) + " has both 0 and -1 with allowzero"));
    const std::int64_t known = SUPPORT_TRY(checked_numel(shape, x.element_size()));
    // known is 0 when a copied axis is 0, so this also guards the division.
    if (known == 0 || x.numel() % known != 0)
      return support::err(RunError::invalid("cannot reshape " + x.describe() + " to " + shape_text(want)));
    shape[*infer] = x.numel() / known;
  }
  return single_output(SUPPORT_TRY(x.reshape(std::move(shape))));
}

}  // namespace mdlx::ops
