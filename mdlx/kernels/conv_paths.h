// The paths of Conv2d, internal to mdlx/kernels: Conv2d::run picks one and
// calls it here. Direct (conv_direct.cpp) and pointwise-wide read the input
// in place through the indirect micro-kernels; depthwise
// (conv_depthwise.cpp) is its own kernel. All take the buffers Conv2d::run
// was given, already checked.
#pragma once

#include <cstddef>
#include <vector>

#include "mdlx/kernels/conv.h"
#include "mdlx/kernels/gemm_driver.h"

namespace mdlx::kernels::detail {

// dst[j] = s[2j] for j in [lo, hi), eight at a time, never reading past
// s[2*hi - 2]; returns the first j not done.
long deinterleave_avx2(const float* s, float* dst, long lo, long hi);

// Whether the direct method suits this output width.
bool direct_fits(const Conv2dParams& p, std::size_t cin_g, std::size_t out_w);

void direct_run(const Conv2dParams& p, const std::vector<PackedA>& packed, const std::vector<float>& bias,
                const Activation& act, const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w,
                float* y, Isa isa);

// 1x1 convolutions over n pixels with the wide kernel.
void pointwise_wide_run(const Conv2dParams& p, const std::vector<PackedA>& packed,
                        const std::vector<float>& bias, const Activation& act, const float* x,
                        std::size_t batch, std::size_t n, float* y, WideIndirectMicroKernel wide);

// weights: channels x kernel_h x kernel_w; bias empty or one per channel.
void depthwise_run(const Conv2dParams& p, const std::vector<float>& weights, const std::vector<float>& bias,
                   const Activation& act, const float* x, std::size_t batch, std::size_t in_h,
                   std::size_t in_w, float* y, Isa isa);

}  // namespace mdlx::kernels::detail
