// NonMaxSuppression: per batch and class, the boxes chosen greedily by
// descending score (lower box index first on equal scores, NaN scores
// last) while each chosen box overlaps every box chosen before it by an
// intersection-over-union of at most iou_threshold. Inputs: boxes
// [B, N, 4] and scores [B, C, N] (float), then optional one-value
// tensors max_output_boxes_per_class (int32; absent or <= 0 selects
// nothing), iou_threshold (float in [0, 1], default 0) and
// score_threshold (float; boxes must score above it). A box is
// [y1, x1, y2, x2] (any diagonal pair of corners) or, with
// CenterWidthHeight, [x_center, y_center, width, height]. The output is
// int32 [selected, 3] rows (batch, class, box), batch and class in order;
// its length is known only from the data. Each class costs a sort of its
// candidates plus one overlap test per candidate and chosen box.
// Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

enum class BoxOrder : std::uint8_t { TopLeftBottomRight, CenterWidthHeight };

struct NonMaxSuppressionParams {
  BoxOrder box_order = BoxOrder::TopLeftBottomRight;
};

class NonMaxSuppression final : public Operator {
 public:
  explicit NonMaxSuppression(NonMaxSuppressionParams p = {}) : p_(p) {}
  std::string_view name() const override { return "NonMaxSuppression"; }
  std::optional<std::size_t> max_inputs() const override { return 5; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const NonMaxSuppressionParams& params() const { return p_; }

 private:
  NonMaxSuppressionParams p_;
};

}  // namespace mdlx::ops
