// The epilogue every fast kernel can fuse into its write-out: an optional
// bias, then an activation; and the choice between the AVX2/FMA and the
// portable code paths.
//
// Plain values, cheap to copy. Nothing here owns memory: an Epilogue's
// bias pointer is borrowed for the duration of the kernel call.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace mdlx::kernels {

// The code path a kernel takes. Kernels take it as a last argument so that
// tests can run both; a path the CPU lacks falls back to Portable.
enum class Isa { Portable, Avx2 };

// Avx2 when the CPU has AVX2 and FMA, else Portable.
Isa native_isa();

// `isa` if this CPU can run it, else Portable.
Isa usable(Isa isa);

enum class ActivationKind { None, Relu, Clip, HardSigmoid, HardSwish, Sigmoid, LeakyRelu };

// An element-wise activation with ONNX semantics:
//   Clip: min(max(x, alpha), beta)     HardSigmoid: clamp(alpha*x + beta, 0, 1)
//   HardSwish: x * clamp(x/6 + 1/2, 0, 1)   LeakyRelu: x < 0 ? alpha*x : x
// then, when post_scale/post_shift differ from 1/0, y * post_scale +
// post_shift: the learnt scalar affine step some networks put after an
// activation, which the optimiser fuses into the convolution as well.
struct Activation {
  ActivationKind kind = ActivationKind::None;
  float alpha = 0.0f;
  float beta = 0.0f;
  float post_scale = 1.0f;
  float post_shift = 0.0f;

  bool has_post() const { return post_scale != 1.0f || post_shift != 0.0f; }

  static Activation none() { return {}; }
  static Activation relu() { return {ActivationKind::Relu, 0.0f, 0.0f}; }
  static Activation clip(float lo, float hi) { return {ActivationKind::Clip, lo, hi}; }
  static Activation hard_sigmoid(float alpha = 0.2f, float beta = 0.5f) {
    return {ActivationKind::HardSigmoid, alpha, beta};
  }
  static Activation hard_swish() { return {ActivationKind::HardSwish, 0.0f, 0.0f}; }
  static Activation sigmoid() { return {ActivationKind::Sigmoid, 0.0f, 0.0f}; }
  static Activation leaky_relu(float alpha = 0.01f) { return {ActivationKind::LeakyRelu, alpha, 0.0f}; }

  // The scalar definition; the SIMD paths match it within rounding.
  float apply(float x) const {
    const float y = apply_kind(x);
    return has_post() ? y * post_scale + post_shift : y;
  }

  // The activation alone, without the post affine step.
  float apply_kind(float x) const {
    switch (kind) {
      case ActivationKind::None: return x;
      case ActivationKind::Relu: return x > 0.0f ? x : 0.0f;
      case ActivationKind::Clip: return std::min(std::max(x, alpha), beta);
      case ActivationKind::HardSigmoid: return std::min(std::max(alpha * x + beta, 0.0f), 1.0f);
      case ActivationKind::HardSwish: return x * std::min(std::max(x * (1.0f / 6.0f) + 0.5f, 0.0f), 1.0f);
      case ActivationKind::Sigmoid: return 1.0f / (1.0f + std::exp(-x));
      case ActivationKind::LeakyRelu: return x < 0.0f ? alpha * x : x;
    }
    return x;
  }
};

enum class BiasKind { None, PerRow, PerColumn };

// What a kernel does to each output value v at (row, column) before
// storing it: v = v * scale, plus bias[row] or bias[column], then the
// activation. For convolutions a row is an output channel.
struct Epilogue {
  BiasKind bias_kind = BiasKind::None;
  const float* bias = nullptr;  // length rows or columns; required unless bias_kind is None
  Activation activation;
  float scale = 1.0f;
};

// Calls f.template operator()<K>() for the activation kind at run time, so
// loops are compiled once per kind without a switch inside them.
template <class F>
inline void with_activation(ActivationKind kind, F&& f) {
  switch (kind) {
    case ActivationKind::None: f.template operator()<ActivationKind::None>(); return;
    case ActivationKind::Relu: f.template operator()<ActivationKind::Relu>(); return;
    case ActivationKind::Clip: f.template operator()<ActivationKind::Clip>(); return;
    case ActivationKind::HardSigmoid: f.template operator()<ActivationKind::HardSigmoid>(); return;
    case ActivationKind::HardSwish: f.template operator()<ActivationKind::HardSwish>(); return;
    case ActivationKind::Sigmoid: f.template operator()<ActivationKind::Sigmoid>(); return;
    case ActivationKind::LeakyRelu: f.template operator()<ActivationKind::LeakyRelu>(); return;
  }
}

}  // namespace mdlx::kernels
