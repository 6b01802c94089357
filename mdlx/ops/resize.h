// Resize: ONNX Resize of a float tensor over its last two axes (the last
// one for rank 1), by scales or by sizes, in nearest (every nearest_mode)
// or linear mode, with the coordinate modes half_pixel,
// pytorch_half_pixel, asymmetric, align_corners and (nearest only)
// tf_half_pixel_for_nn. Axes before the last two must keep their size.
// roi is ignored; tf_crop_and_resize, cubic mode and antialiasing are
// refused as not supported.
//
// Inputs: X, roi, scales, sizes (opset 11 on; exactly one of scales and
// sizes is given and non-empty), or X, scales (before opset 11, see
// ResizeParams::scales_only). With sizes, keep_aspect_ratio_policy
// not_larger / not_smaller picks one scale for every resized axis.
// Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "mdlx/kernels/resize.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

using kernels::CoordinateMode;
using kernels::NearestMode;
using kernels::ResizeMode;
enum class ResizeAspectPolicy { Stretch, NotLarger, NotSmaller };

struct ResizeParams {
  ResizeMode mode = ResizeMode::Nearest;
  CoordinateMode coord_mode = CoordinateMode::HalfPixel;
  NearestMode nearest_mode = NearestMode::RoundPreferFloor;
  std::vector<std::int64_t> axes;  // the axes scales/sizes describe; empty: all
  ResizeAspectPolicy keep_aspect_ratio_policy = ResizeAspectPolicy::Stretch;
  bool antialias = false;    // refused when set
  bool scales_only = false;  // inputs are (X, scales), as before opset 11
};

class Resize final : public Operator {
 public:
  explicit Resize(ResizeParams params = {}) : p_(std::move(params)) {}
  std::string_view name() const override { return "Resize"; }
  std::optional<std::size_t> max_inputs() const override { return 4; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const ResizeParams& params() const { return p_; }

 private:
  ResizeParams p_;
};

}  // namespace mdlx::ops
