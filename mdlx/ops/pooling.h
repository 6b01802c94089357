// The pooling family: MaxPool, AveragePool, GlobalAveragePool and
// GlobalMaxPool, over NCHW (2-D) and NCW (1-D, run as 2-D with height 1)
// tensors; wider inputs are refused as not supported. They share the
// window geometry of mdlx/ops/spatial.h and the kernels of
// mdlx/kernels/pool2d.h.
//
// MaxPool takes float, int8 and uint8 X; its optional Indices output and
// storage_order 1 are refused. AveragePool and the global pools take
// float. Padding never wins a max; AveragePool divides by the covered
// input elements, or with count_include_pad by the window clipped to the
// padded input. Immutable; thread-safe.
#pragma once

#include <cstddef>
#include <vector>

#include "mdlx/operator.h"
#include "mdlx/ops/spatial.h"

namespace mdlx::ops {

struct MaxPoolParams {
  std::vector<std::size_t> kernel_size;  // one per spatial axis
  Padding padding;
  std::vector<std::size_t> strides;    // empty: ones
  std::vector<std::size_t> dilations;  // empty: ones
  bool ceil_mode = false;
  std::size_t storage_order = 0;  // only 0 (row-major indices) is accepted
};

struct AveragePoolParams {
  std::vector<std::size_t> kernel_size;  // one per spatial axis
  Padding padding;
  std::vector<std::size_t> strides;    // empty: ones
  std::vector<std::size_t> dilations;  // empty or ones; others are not supported
  bool count_include_pad = false;
  bool ceil_mode = false;
};

class MaxPool final : public Operator {
 public:
  explicit MaxPool(MaxPoolParams params) : p_(std::move(params)) {}
  std::string_view name() const override { return "MaxPool"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const MaxPoolParams& params() const { return p_; }

 private:
  MaxPoolParams p_;
};

class AveragePool final : public Operator {
 public:
  explicit AveragePool(AveragePoolParams params) : p_(std::move(params)) {}
  std::string_view name() const override { return "AveragePool"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
  const AveragePoolParams& params() const { return p_; }

 private:
  AveragePoolParams p_;
};

class GlobalAveragePool final : public Operator {
 public:
  std::string_view name() const override { return "GlobalAveragePool"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

class GlobalMaxPool final : public Operator {
 public:
  std::string_view name() const override { return "GlobalMaxPool"; }
  std::optional<std::size_t> max_inputs() const override { return 1; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;
};

}  // namespace mdlx::ops
