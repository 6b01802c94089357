// The Reduce family: ReduceMean, ReduceSum, ReduceMax, ReduceMin,
// ReduceL2, ReduceProd and ReduceSumSquare share this one implementation,
// differing only in how elements are mapped, combined and finished.
//
// The axes come from input 1 (int32 list; opset 18, ReduceSum from 13) or
// else the params (older attribute); absent or empty axes reduce every
// axis, unless noop_with_empty_axes is set: then nothing is reduced (the
// input passes through, squared for ReduceSumSquare, |x| for ReduceL2). keep_dims keeps reduced axes with size 1. An empty
// reduction gives the combination's identity (0 for sums, 1 for the
// product, -inf / +inf for max / min, NaN for the mean). Float and int32
// inputs (int32 sums wrap). Immutable; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mdlx/operator.h"

namespace mdlx::ops {

enum class ReduceKind { Mean, Sum, Max, Min, L2, Prod, SumSquare };

struct ReduceParams {
  std::optional<std::vector<std::int64_t>> axes;  // used when input 1 is absent
  bool keep_dims = true;
  bool noop_with_empty_axes = false;
};

class Reduce final : public Operator {
 public:
  Reduce(ReduceKind kind, ReduceParams p) : kind_(kind), p_(std::move(p)) {}
  std::string_view name() const override;
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

 private:
  ReduceKind kind_;
  ReduceParams p_;
};

}  // namespace mdlx::ops
