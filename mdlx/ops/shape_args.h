// Helpers shared by the shape, indexing and reduction operators: reading
// the small int32 operand tensors (shapes, axes, repeats, as ONNX gives
// them) into plain lists, and resolving negative axes. Pure functions;
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mdlx/errors.h"
#include "mdlx/operator.h"
#include "mdlx/tensor.h"

namespace mdlx::ops {

// The elements of an int32 tensor of rank 0 or 1 (any strides), widened.
// `what` names the operand in errors ("shape", "axes").
RunResult<std::vector<std::int64_t>> read_int_list(const Tensor& t, std::string_view what);

// The axes of Squeeze, Unsqueeze and the reductions: input i (an int32
// list) when it is given, else `fallback` (the older attribute), which may
// be nullopt too.
RunResult<std::optional<std::vector<std::int64_t>>> axes_operand(
    const OpInputs& inputs, std::size_t i, const std::optional<std::vector<std::int64_t>>& fallback);

// axis in [-rank, rank) as an index in [0, rank), else
// "axis 4 is out of range for rank 3".
RunResult<std::size_t> resolve_axis(std::int64_t axis, std::size_t rank);

// Every axis resolved, each at most once, else "axis 1 is given twice".
RunResult<std::vector<std::size_t>> resolve_axes(const std::vector<std::int64_t>& axes, std::size_t rank);

// An output list holding one tensor.
inline OpOutputs single_output(Tensor t) {
  OpOutputs out;
  out.push_back(std::move(t));
  return out;
}

}  // namespace mdlx::ops
