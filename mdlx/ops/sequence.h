// The sequence operators that make, read and edit a sequence without
// touching tensor data: SequenceEmpty, SequenceConstruct, SequenceAt,
// SequenceInsert, SequenceErase, SequenceLength. They share one file for
// their position handling. Positions are one-element int32 tensors;
// negative ones count from the end. Elements are shared, never copied; a
// sequence at its last use is edited in place. Every element of a
// sequence has the sequence's element type, and a sequence holds at most
// kMaxSequenceLength tensors. Immutable; thread-safe.
#pragma once

#include <optional>

#include "mdlx/data_type.h"
#include "mdlx/operator.h"

namespace mdlx::ops {

struct SequenceEmptyParams {
  std::optional<DataType> dtype;  // absent: float
};

// An empty sequence of the given element type.
class SequenceEmpty final : public Operator {
 public:
  explicit SequenceEmpty(SequenceEmptyParams p = {}) : p_(p) {}
  std::string_view name() const override { return "SequenceEmpty"; }
  std::optional<std::size_t> max_inputs() const override { return 0; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const SequenceEmptyParams& params() const { return p_; }

 private:
  SequenceEmptyParams p_;
};

// The sequence of its one or more tensor inputs, all of one element type.
class SequenceConstruct final : public Operator {
 public:
  std::string_view name() const override { return "SequenceConstruct"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

// The element at a position in [-n, n).
class SequenceAt final : public Operator {
 public:
  std::string_view name() const override { return "SequenceAt"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

// The sequence with a tensor inserted before a position in [-n, n]
// (absent: appended).
class SequenceInsert final : public Operator {
 public:
  std::string_view name() const override { return "SequenceInsert"; }
  std::optional<std::size_t> max_inputs() const override { return 3; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

// The sequence without the element at a position in [-n, n) (absent: the last).
class SequenceErase final : public Operator {
 public:
  std::string_view name() const override { return "SequenceErase"; }
  std::optional<std::size_t> max_inputs() const override { return 2; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

// The number of elements, an int32 scalar.
class SequenceLength final : public Operator {
 public:
  std::string_view name() const override { return "SequenceLength"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
