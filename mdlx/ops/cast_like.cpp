#include "mdlx/ops/cast_like.h"

#include <optional>
#include <span>
#include <utility>

#include "mdlx/ops/cast.h"

namespace mdlx::ops {

RunResult<OpOutputs> CastLike::run(OpInputs& inputs, const OpContext& ctx) const {
  SUPPORT_TRY(inputs.tensor(0));
  const Tensor* target = SUPPORT_TRY(inputs.tensor(1));
  const Cast cast(CastParams{target->dtype(), false});
  // Cast runs on input 0 alone, and may take it as this call may.
  std::optional<Value> held = inputs.take(0);
  OpInputs::Entry entry{&*held, &held};
  OpInputs one(std::span<OpInputs::Entry>(&entry, 1));
  return cast.run(one, ctx);
}

}  // namespace mdlx::ops
