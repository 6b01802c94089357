// Vectorised element-wise math over contiguous f32 arrays, and Softmax /
// LogSoftmax over the last (contiguous) axis.
//
// Every function reads n floats from x and writes n floats to y; y may be
// x (in place) but must not otherwise overlap it. Large arrays are split
// over the inference pool. The AVX2 exp, tanh and sigmoid stay within a few
// ulp of the C library's (relative error about 1e-7); exp gives +inf above
// about 88.72 and flushes results below about 1e-38 towards 0.
#pragma once

#include <cstddef>

#include "mdlx/kernels/activation.h"

namespace mdlx::kernels {

void exp_array(const float* x, float* y, std::size_t n, Isa isa = native_isa());
void tanh_array(const float* x, float* y, std::size_t n, Isa isa = native_isa());
// Sigmoid, Relu, Clip, HardSigmoid, HardSwish, LeakyRelu (see Activation).
void activation_array(const float* x, float* y, std::size_t n, const Activation& act, Isa isa = native_isa());

// y[r][.] = softmax(x[r][.]) over `cols` values, for `rows` rows. A row of
// -inf only gives NaN, as the definition does.
void softmax_rows(const float* x, float* y, std::size_t rows, std::size_t cols, Isa isa = native_isa());
// y[r][c] = x[r][c] - max - log(sum exp(x[r][.] - max)).
void log_softmax_rows(const float* x, float* y, std::size_t rows, std::size_t cols, Isa isa = native_isa());

}  // namespace mdlx::kernels
