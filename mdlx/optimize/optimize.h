// The graph optimiser and the weight-packing pass.
//
// optimize() rewrites a finished graph for inference and returns it:
//   - constant folding: a deterministic operator whose inputs are all
//     constants is run once and its outputs become constant nodes (not when
//     the result would exceed kMaxFoldBytes, nor when running it fails: the
//     error then comes from the run, where it belongs);
//   - no-op removal: Identity, and Reshape/Flatten whose declared input
//     shape already is the result;
//   - Conv/ConvTranspose + BatchNormalization (constant parameters), and
//     Conv followed by a Mul with a constant per channel, folded into the
//     convolution's weights and bias;
//   - a following constant bias Add (per channel for Conv/ConvTranspose,
//     over the last axis for MatMul/Gemm) and a following activation (Relu,
//     Clip with constant bounds, HardSigmoid, HardSwish, Sigmoid,
//     LeakyRelu) fused into Conv/ConvTranspose/MatMul/Gemm;
//   - after a Conv's fused activation, a Mul and an Add by constant
//     scalars fused as the activation's post affine step;
//   - a dynamically quantised 1x1 convolution (DynamicQuantizeLinear ->
//     ConvInteger -> Cast -> Mul by the input and weight scales) becomes
//     one QuantizedConv (ops/quantized_conv.h), a host for the bias and
//     activation fusions above (not for BatchNormalization folding);
//   - x * HardSigmoid(x) and x * Clip(x + 3, 0, 6) / 6 become HardSwish;
//     ReduceMean/Sub/Pow/ReduceMean/Add/Sqrt/Div (+ Mul, Add) on the last
//     axis becomes LayerNormalization;
//   - finally the weight-packing pass (pack_weights).
// Mode 0 and mode 1 optimise, mode 2 returns the graph untouched; any other
// mode is an error.
//
// Guarantees: ids of kept nodes stay valid, removed nodes become
// tombstones, new nodes get fresh ids. Graph inputs, outputs and captures
// are never removed, folded or rewired away, and neither is any value a
// body graph (If, Loop) of this graph captures by name. An intermediate
// value is fused away only when its one consumer is the fused operator.
//
// Body graphs are optimised by whoever builds them, before their operator
// joins the enclosing graph, with a CaptureScope naming the graphs around
// them (the model reader does this). Captured values are never treated as
// constants inside a body, even when the enclosing graph holds a constant of
// that name: what a capture resolves to is decided by the enclosing run, and
// the enclosing graph may still be edited by its own optimisation. So the
// scope changes nothing today; it is taken so that callers pass it.
//
// Pure functions over the graph they are given; not for a graph being run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mdlx/graph.h"
#include "support/error.h"
#include "support/result.h"

namespace mdlx {

// Results of constant folding larger than this stay operators.
inline constexpr std::uint64_t kMaxFoldBytes = std::uint64_t{64} << 20;

class OptimizeError final : public support::ErrorBase<OptimizeError> {
 public:
  enum class Kind {
    UnknownMode,  // a mode other than 0, 1, 2
  };
  OptimizeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  std::string message() const override { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

// What the optimiser did, for tests and tools.
struct OptimizeStats {
  std::size_t folded = 0;         // operators replaced by constants
  std::size_t noops_removed = 0;  // Identity / same-shape Reshape, Flatten
  std::size_t batchnorms_folded = 0;
  std::size_t scales_folded = 0;  // constant Mul after Conv
  std::size_t biases_fused = 0;
  std::size_t activations_fused = 0;
  std::size_t post_affines_fused = 0;  // scalar Mul/Add after a fused activation
  std::size_t hardswish_found = 0;
  std::size_t layernorms_found = 0;
  std::size_t quantized_convs_fused = 0;  // DynamicQuantizeLinear..ConvInteger..Mul chains
  std::size_t packed = 0;                 // operators replaced by their prepacked form
};

support::Result<Graph, OptimizeError> optimize(Graph graph, std::uint8_t mode,
                                               const CaptureScope* scope = nullptr,
                                               OptimizeStats* stats = nullptr);

// For every operator node with at least one constant input, asks
// Operator::prepack for a specialised operator and puts it in place of the
// node's operator. Constants listed as graph inputs count as non-constant
// (a run may replace them). Returns the number of operators replaced.
// Run it last: a specialised operator may have copied its constants.
std::size_t pack_weights(Graph& graph);

}  // namespace mdlx
