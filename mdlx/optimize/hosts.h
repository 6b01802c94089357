// The operators a bias, an activation or a scale can fuse into (Conv,
// ConvTranspose, MatMul, Gemm, QuantizedConv) and the activations that can
// fuse into them.
//
// Internal to mdlx/optimize.
#pragma once

#include <memory>
#include <optional>

#include "mdlx/kernels/activation.h"
#include "mdlx/optimize/editor.h"

namespace mdlx::optimizer {

enum class Host { Conv, ConvTranspose, MatMul, Gemm, QuantizedConv };

struct HostInfo {
  Host host;
  kernels::Activation activation;  // the one it already applies
};

// The host kind of an operator, or nullopt when it is none.
std::optional<HostInfo> host_of(const Operator* op);

// A fresh operator of the host's kind with `act` (never a prepacked copy:
// packing runs last, on the final weights); null when `op` is no host.
std::shared_ptr<const Operator> with_activation(const Operator* op, kernels::Activation act);

// The activation operator `o` computes on its first input, if fusable
// (a Clip's bounds must be constants).
std::optional<kernels::Activation> activation_of(const Editor& e, const OperatorNode& o);

}  // namespace mdlx::optimizer
