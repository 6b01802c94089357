/*
 * Checks the rank, the block size and the channel divisibility. It then builds the DCR or CRD
 * rearrangement as a 6-D reshape, a permute, a dense copy and a final reshape to [N, C/b², H*b,
 * W*b].
 */
#include "mdlx/ops/depth_to_space.h"

#include <limits>
#include <string>

#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {

RunResult<OpOutputs> DepthToSpace::run(OpInputs& inputs, const OpContext&) const {
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (x.rank() != 4)
    return support::err(RunError::invalid("DepthToSpace needs an [N, C, H, W] input, got " + x.describe()));
  const std::size_t bs = p_.block_size;
  if (bs == 0) return support::err(RunError::invalid("block size must be at least 1"));
  const std::int64_t n = x.dim(0), c = x.dim(1), h = x.dim(2), w = x.dim(3);
  // No tensor has 2^62 channels, so a bigger block never divides them.
  if (bs > (std::size_t{1} << 31))
    return support::err(RunError::invalid("block size " + std::to_string(bs) + " is too large"));
  // Since bs is at most 2^31, bs * bs is at most 2^62 and fits in int64.
  if (c % static_cast<std::int64_t>(bs * bs) != 0)
    return support::err(RunError::invalid(std::to_string(c) + " channels are not a multiple of block size " +
                                          std::to_string(bs) + " squared"));
  const auto b = static_cast<std::int64_t>(bs);
  // This limit keeps h * b and w * b in the final reshape from overflowing.
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / b;
  if (h > limit || w > limit)
    return support::err(RunError::too_large("spatial size " + shape_text(x.shape()) + " times block size " +
                                            std::to_string(bs) + " is too large"));
  const std::int64_t oc = c / (b * b);
  x = SUPPORT_TRY(packed(x));
  Tensor view;
  // Take b = 2 and C = 8, so oc = 2. DCR reads channel 5 as block row 1, column 0, output channel
  // 1, placing it at row 2h+1, column 2w. CRD reads it as output channel 1, block row 0, column 1,
  // placing it at row 2h, column 2w+1.
  if (p_.mode == DepthToSpaceMode::DCR) {
    view = SUPPORT_TRY(x.reshape({n, b, b, oc, h, w}));
    view = SUPPORT_TRY(view.permute({0, 3, 4, 1, 5, 2}));
  } else {
    view = SUPPORT_TRY(x.reshape({n, oc, b, b, h, w}));
    view = SUPPORT_TRY(view.permute({0, 1, 4, 2, 5, 3}));
  }
  // The dense copy is required because the final reshape merges h with the block row, and those
  // axes are not adjacent in the permuted view.
  const Tensor out = SUPPORT_TRY(packed(view));
  return single_output(SUPPORT_TRY(out.reshape({n, oc, h * b, w * b})));
}

}  // namespace mdlx::ops
