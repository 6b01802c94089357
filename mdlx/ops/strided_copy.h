// Packing a strided view (a permutation, slice or broadcast) into a new
// contiguous tensor in one pass, for the operators that must produce
// packed data (Transpose, Tile, Concat, Gather of strided inputs).
//
// Axes that are contiguous in the source are merged first. When the
// innermost axis is unit-stride in the source, rows are copied with
// memcpy; when another axis is unit-stride (a transpose), the copy runs in
// small square tiles so both sides stay in cache. Big copies are split over
// the inference pool. Pure functions; thread-safe.
#pragma once

#include "mdlx/errors.h"
#include "mdlx/tensor.h"

namespace mdlx::ops {

// Copies the elements of `src` in row-major order into `dst`, which holds
// src.numel() elements of src's type and does not overlap it.
void copy_strided(const Tensor& src, void* dst);

// `src` itself when contiguous, else a packed copy (TooLarge on a failed
// allocation, never an abort).
RunResult<Tensor> packed(const Tensor& src);
// Always a new packed copy.
RunResult<Tensor> packed_copy(const Tensor& src);

}  // namespace mdlx::ops
