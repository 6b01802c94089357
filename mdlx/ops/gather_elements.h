// GatherElements: out[i...] = data[i... with axis `axis` replaced by
// indices[i...]]; data and int32 indices have the same rank, and along
// every other axis indices may be shorter than data, never longer. The
// output has the indices' shape and the data's type (any). Negative
// indices count from the end; one outside [-n, n) is an error, found
// before anything is read. Immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct GatherElementsParams {
  std::int64_t axis = 0;
};

class GatherElements final : public Operator {
 public:
  explicit GatherElements(GatherElementsParams p = {}) : p_(p) {}
  std::string_view name() const override { return "GatherElements"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const GatherElementsParams& params() const { return p_; }

 private:
  GatherElementsParams p_;
};

}  // namespace mdlx::ops
