// GridSample: ONNX sampling of a float image batch X [N, C, H, W] at the
// points of grid [N, H_out, W_out, 2] (x then y, -1 and 1 the image's
// edges: its outer pixel centres with align_corners, its outer pixel
// borders without), giving [N, C, H_out, W_out].
//
// Modes bilinear, nearest (halves round to even) and bicubic (A = -0.75);
// points and taps outside the image read zeros, the border pixels, or the
// image reflected at its edges. A NaN grid point gives NaN. Only 4-D X is
// taken. The taps of a row of points are worked out once for all
// channels; rows are spread over the inference pool. Immutable;
// thread-safe.
#pragma once

#include "mdlx/operator.h"

namespace mdlx::ops {

enum class GridSampleMode { Bilinear, Nearest, Bicubic };
enum class GridSamplePadding { Zeros, Border, Reflection };

struct GridSampleParams {
  bool align_corners = false;
  GridSampleMode mode = GridSampleMode::Bilinear;
  GridSamplePadding padding_mode = GridSamplePadding::Zeros;
};

class GridSample final : public Operator {
 public:
  explicit GridSample(GridSampleParams params = {}) : p_(params) {}

  std::string_view name() const override { return "GridSample"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

  const GridSampleParams& params() const { return p_; }

 private:
  GridSampleParams p_;
};

}  // namespace mdlx::ops
