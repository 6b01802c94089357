// DepthToSpace: moves blocks of channels of an [N, C, H, W] tensor into
// block_size x block_size spatial tiles, giving
// [N, C / block_size², H * block_size, W * block_size]. DCR takes the
// channel as (block row, block column, output channel), CRD as (output
// channel, block row, block column). C must be a multiple of
// block_size², which must be at least 1. Any element type. The result is
// a reshape-permute-reshape done as one tiled strided copy. Immutable;
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

enum class DepthToSpaceMode : std::uint8_t { DCR, CRD };

struct DepthToSpaceParams {
  DepthToSpaceMode mode = DepthToSpaceMode::DCR;
  std::size_t block_size = 0;
};

class DepthToSpace final : public Operator {
 public:
  explicit DepthToSpace(DepthToSpaceParams p = {}) : p_(p) {}
  std::string_view name() const override { return "DepthToSpace"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const DepthToSpaceParams& params() const { return p_; }

 private:
  DepthToSpaceParams p_;
};

}  // namespace mdlx::ops
