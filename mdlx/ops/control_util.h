// Helpers shared by the control-flow and sequence operators: reading
// their one-element condition and position operands, and the sequence
// input of an operator call. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mdlx/errors.h"
#include "mdlx/operator.h"
#include "mdlx/tensor.h"
#include "mdlx/value.h"

namespace mdlx::ops {

// The most tensors one sequence holds. Elements of zero size cost no data
// bytes, so the count alone has to bound what a sequence allocates.
inline constexpr std::size_t kMaxSequenceLength = std::size_t{1} << 20;

// The value of a one-element uint8 (bool) tensor, any rank. `what` names it
// in errors ("the condition").
RunResult<bool> read_condition(const Tensor& t, std::string_view what);

// The value of a one-element int32 tensor, any rank ("position").
RunResult<std::int64_t> read_index(const Tensor& t, std::string_view what);

// Input i as a sequence: "input 0 is missing" / "input 0 must be a sequence, got float [2]".
RunResult<const Sequence*> sequence_input(const OpInputs& inputs, std::size_t i);

}  // namespace mdlx::ops
