// ArgMax and ArgMin: the int32 index of the largest / smallest element
// along `axis`, the first one of ties (the last with select_last_index).
// keep_dims keeps the axis with size 1. Float, int32, int8 and uint8
// inputs; an axis of size 0 is an error. One implementation for both;
// immutable; thread-safe.
#pragma once

#include <cstdint>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct ArgMaxParams {
  std::int32_t axis = 0;
  bool keep_dims = true;
  bool select_last_index = false;
};

class ArgMax final : public Operator {
 public:
  explicit ArgMax(ArgMaxParams p = {}) : p_(p) {}
  std::string_view name() const override { return "ArgMax"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  ArgMaxParams p_;
};

class ArgMin final : public Operator {
 public:
  explicit ArgMin(ArgMaxParams p = {}) : p_(p) {}
  std::string_view name() const override { return "ArgMin"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  ArgMaxParams p_;
};

}  // namespace mdlx::ops
