/*
 * Runs the fused int8 1x1 convolution as one Int8Pointwise kernel over batch × pixels.
 * check_constants validates W, the weight scales and the bias, and yields the output channel count
 * M. run checks x against W, allocates the output with M channels, and either reuses a prepacked
 * kernel or packs a local one for this call. prepack returns a copy of the operator holding a
 * kernel packed once, together with the raw data pointers it was built from. run uses that kernel
 * only when the incoming W, scales and bias carry those same pointers.
 */
#include "mdlx/ops/quantized_conv.h"

#include <string>

namespace mdlx::ops {

namespace {

// The checks on W, ws and bias that do not need x: the output channels.
RunResult<std::size_t> check_constants(const Tensor& w, const Tensor& ws, const Tensor* b) {
  // W is rank 3 or 4 with positive M and K; the rank bound also guarantees x has a dim 1 once the
  // ranks match.
  if (w.dtype() != DataType::Int8 || w.rank() < 3 || w.rank() > 4 || w.dim(0) <= 0 || w.dim(1) <= 0)
    return support::err(
        RunError::invalid("W must be an int8 [M, K, 1, 1] or [M, K, 1] tensor, got " + w.describe()));
  // Every spatial dim of the kernel must be 1, whether the tensor is 3-D or 4-D.
  for (std::size_t i = 2; i < w.rank(); ++i)
    if (w.dim(i) != 1)
      return support::err(RunError::invalid("W must have a 1x1 kernel, got " + w.describe()));
  // Input channel counts above the kernel's limit are refused here, before any packing.
  if (static_cast<std::uint64_t>(w.dim(1)) > kernels::Int8Pointwise::kMaxInChannels)
    return support::err(RunError::invalid("W has more than " +
                                          std::to_string(kernels::Int8Pointwise::kMaxInChannels) +
                                          " input channels, got " + w.describe()));
  const std::int64_t m = w.dim(0);
  // There must be one scale per output channel; the bias below follows the same [M] rule.
  if (ws.dtype() != DataType::Float || ws.rank() != 1 || ws.dim(0) != m)
    return support::err(RunError::invalid("the weight scales must be float [" + std::to_string(m) +
                                          "], got " + ws.describe()));
  if (b != nullptr && (b->dtype() != DataType::Float || b->rank() != 1 || b->dim(0) != m))
    return support::err(
        RunError::invalid("the bias must be float [" + std::to_string(m) + "], got " + b->describe()));
  return static_cast<std::size_t>(m);
}

// Packs from contiguous views so the kernel reads W as M rows of K int8 values.
kernels::Int8Pointwise make_kernel(const Tensor& w, const Tensor& ws, const Tensor* b,
                                   const kernels::Activation& act) {
  const Tensor wc = w.contiguous(), sc = ws.contiguous();
  const Tensor bc = b ? b->contiguous() : Tensor();
  return kernels::Int8Pointwise::create(static_cast<std::size_t>(w.dim(0)),
                                        static_cast<std::size_t>(w.dim(1)), wc.data<std::int8_t>(),
                                        sc.data<float>(), b ? bc.data<float>() : nullptr, act);
}

}  // namespace

RunResult<OpOutputs> QuantizedConv::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* w = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* ws = SUPPORT_TRY(inputs.tensor(2));
  const Tensor* b = SUPPORT_TRY(inputs.optional_tensor(3));
  if (x->dtype() != DataType::Float)
    return support::err(RunError::wrong_type("x must be a float tensor, got " + x->describe()));
  const std::size_t m = SUPPORT_TRY(check_constants(*w, *ws, b));
  // Equal ranks and the check above keep x at rank 3 or 4.
  if (x->rank() != w->rank())
    return support::err(
        RunError::invalid("x " + x->describe() + " and W " + w->describe() + " differ in rank"));
  // The channel count of x must equal K.
  if (x->dim(1) != w->dim(1))
    return support::err(RunError::invalid("x has " + std::to_string(x->dim(1)) + " channels, W expects " +
                                          std::to_string(w->dim(1))));
  Shape out_shape = x->shape();
  // The output keeps the batch and spatial dims of x and replaces the channel dim with M.
  out_shape[1] = static_cast<std::int64_t>(m);
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, out_shape));
  OpOutputs out;
  // An empty output returns before any kernel is packed or run.
  if (y.numel() == 0) {
    out.emplace_back(std::move(y));
    return out;
  }
  // Everything after the channel dim is flattened into pixels; for x [2, 8, 5, 7] this gives batch
  // 2 and pixels 35.
  const std::size_t batch = static_cast<std::size_t>(x->dim(0));
  std::size_t pixels = 1;
  for (std::size_t i = 2; i < x->rank(); ++i) pixels *= static_cast<std::size_t>(x->dim(i));
  // The packed kernel is matched by data pointer. If it was packed without a bias, a call with a
  // bias (or the reverse) fails the match and packs locally.
  const bool use_packed = packed_ && packed_->weights == w->raw_data() && packed_->scales == ws->raw_data() &&
                          packed_->bias == (b ? b->raw_data() : nullptr);
  std::optional<kernels::Int8Pointwise> local;
  // The local kernel exists only for this call.
  if (!use_packed) local.emplace(make_kernel(*w, *ws, b, p_.activation));
  const kernels::Int8Pointwise& conv = use_packed ? packed_->conv : *local;
  const Tensor xc = x->contiguous();
  conv.run(xc.data<float>(), batch, pixels, y.mutable_data<float>());
  out.emplace_back(std::move(y));
  return out;
}

std::shared_ptr<const Operator> QuantizedConv::prepack(std::span<const Tensor* const> constants) const {
  // Returns null when W or the scales are not constant; the operator then stays unpacked. A null
  // bias entry simply means packing without a bias.
  if (constants.size() < 3 || constants[1] == nullptr || constants[2] == nullptr) return nullptr;
  const Tensor& w = *constants[1];
  const Tensor& ws = *constants[2];
  const Tensor* b = constants.size() > 3 ? constants[3] : nullptr;
  // Invalid constants are not packed, so run still reports the error with its message.
  if (!check_constants(w, ws, b)) return nullptr;  // the run reports it
  // The new operator keeps the same parameters; only packed_ differs.
  auto op = std::make_shared<QuantizedConv>(p_);
  op->packed_ = std::make_shared<const Packed>(
      Packed{make_kernel(w, ws, b, p_.activation), w.raw_data(), ws.raw_data(), b ? b->raw_data() : nullptr});
  return op;
}

}  // namespace mdlx::ops
