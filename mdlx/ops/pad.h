// Pad: ONNX Pad of a tensor of any element type, in constant, reflect,
// edge or wrap mode; negative pads crop. From opset 11 the pads (begins of
// every padded axis, then their ends), the constant value and (opset 18)
// the axes are inputs; before, PadParams carries pads and value.
// Reflect mirrors without repeating the edge and keeps mirroring when the
// pad is wider than the axis. Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mdlx/operator.h"

namespace mdlx::ops {

enum class PadMode { Constant, Reflect, Edge, Wrap };

struct PadParams {
  PadMode mode = PadMode::Constant;
  // Set: the pads attribute of opsets before 11 (inputs 1-3 are then not
  // read) and its fill value.
  std::optional<std::vector<std::int64_t>> pads;
  float value = 0.0f;
};

class Pad final : public Operator {
 public:
  explicit Pad(PadParams params = {}) : p_(std::move(params)) {}
  std::string_view name() const override { return "Pad"; }
  std::optional<std::size_t> max_inputs() const override { return 4; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const PadParams& params() const { return p_; }

 private:
  PadParams p_;
};

}  // namespace mdlx::ops
