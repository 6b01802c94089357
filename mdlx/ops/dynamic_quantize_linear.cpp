/*
 * Finds the range of the whole tensor and derives the scale and zero point from it. It then
 * quantises the tensor in chunks of 65536 elements, in parallel when there is more than one chunk.
 * The outputs are y, the scale and the zero point, in that order.
 */
#include "mdlx/ops/dynamic_quantize_linear.h"

#include <algorithm>

#include "mdlx/kernels/quantize.h"
#include "mdlx/ops/quantize_linear.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

constexpr std::size_t kChunk = 65536;

}  // namespace

RunResult<OpOutputs> DynamicQuantizeLinear::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  if (x->dtype() != DataType::Float)
    return support::err(RunError::wrong_type("x must be a float tensor, got " + x->describe()));
  const Tensor xc = x->contiguous();
  const std::size_t n = static_cast<std::size_t>(xc.numel());
  const float* px = xc.data<float>();
  const kernels::DynamicQuant q = kernels::dynamic_quant(kernels::quant_range(px, n));
  const float scale = q.scale;
  const std::uint8_t zp = q.zero_point;
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::UInt8, x->shape()));
  std::uint8_t* py = y.mutable_data<std::uint8_t>();
  // For example, n = 150000 gives 3 chunks, the last holding 18928 elements; n = 0 gives none, and
  // nothing is written.
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  const auto part = [&](std::size_t b, std::size_t e) {
    for (std::size_t c = b; c < e; ++c)
      quantize_run(px + c * kChunk, std::min(kChunk, n - c * kChunk), scale, zp, py + c * kChunk);
  };
  // A single chunk, or none, runs on the calling thread.
  if (chunks < 2) {
    part(0, chunks);
  } else {
    pool::parallel_for(0, chunks, 1, part);
  }
  OpOutputs out;
  out.emplace_back(std::move(y));
  out.emplace_back(Tensor::scalar(scale));
  out.emplace_back(Tensor::scalar(zp));
  return out;
}

}  // namespace mdlx::ops
