/*
 * Reorders a tensor's axes by a permutation parameter, or reverses them. It builds a permuted view
 * and then packs it.
 */
#include "mdlx/ops/transpose.h"

#include <limits>

#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {

RunResult<OpOutputs> Transpose::run(OpInputs& inputs, const OpContext&) const {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  const std::size_t r = x.rank();
  Shape perm(r);
  if (p_.perm) {
    if (p_.perm->size() != r)
      return support::err(RunError::invalid("permutation of " + std::to_string(p_.perm->size()) +
                                            " axes for " + x.describe()));
    for (std::size_t i = 0; i < r; ++i) {
      const std::uint64_t a = (*p_.perm)[i];
      // An axis at or above the rank becomes int64 max, which is never a valid axis. Casting a
      // huge uint64 directly could turn it into a small or negative number instead.
      perm[i] = a >= r ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(a);
    }
  } else {
    // For rank 3 the default permutation is [2, 1, 0].
    for (std::size_t i = 0; i < r; ++i) perm[i] = static_cast<std::int64_t>(r - 1 - i);
  }
  const Tensor view = SUPPORT_TRY(x.permute(perm));
  // packed() keeps the view when only size-1 axes moved.
  return single_output(SUPPORT_TRY(packed(view)));
}

}  // namespace mdlx::ops
