/*
 * Runs the float matrix product for MatMul, with an optional per-column bias and an activation
 * handed to the GEMM as its write-out epilogue. run() checks types and ranks, widens 1-D operands
 * to 1 x K or K x 1 matrices and broadcasts the batch axes. A 2-D B then gives one GEMM over all
 * of A's stacked rows, using prepack()'s packed B only while B is the same buffer and shape it was
 * packed from. Otherwise batch_offsets() pairs each output matrix with its A and B matrices, and
 * each pair runs as its own GEMM on the pool.
 */
#include "mdlx/ops/matmul.h"

#include <string>
#include <vector>

#include "mdlx/broadcast.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

using kernels::MatrixView;

// Offsets (in elements) of each batch matrix of `t` (rank >= 2) broadcast
// to `batch`, in row-major order of the batch index.
std::vector<std::ptrdiff_t> batch_offsets(const Tensor& t, const Shape& batch) {
  const std::size_t nb = batch.size();
  const std::size_t tb = t.rank() - 2;
  // A stride of 0 for axes t lacks (the leading ones) and for its size-1 axes makes them
  // broadcast: stepping those axes never moves the offset.
  std::vector<std::ptrdiff_t> strides(nb, 0);
  for (std::size_t i = 0; i < tb; ++i)
    if (t.dim(i) != 1) strides[nb - tb + i] = static_cast<std::ptrdiff_t>(t.strides()[i]);
  std::size_t count = 1;
  for (std::int64_t d : batch) count *= static_cast<std::size_t>(d);
  std::vector<std::ptrdiff_t> out(count);
  std::vector<std::int64_t> idx(nb, 0);
  std::ptrdiff_t off = 0;
  for (std::size_t c = 0; c < count; ++c) {
    out[c] = off;
    // An odometer over the batch index, last axis fastest: step one axis, and on wrap-around
    // subtract its full span (stride times extent), reset it and carry into the axis to its left.
    for (std::size_t ax = nb; ax-- > 0;) {
      off += strides[ax];
      if (++idx[ax] < batch[ax]) break;
      off -= strides[ax] * batch[ax];
      idx[ax] = 0;
    }
  }
  return out;
}

}  // namespace

RunResult<OpOutputs> MatMul::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* a0 = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* b0 = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* bias = SUPPORT_TRY(inputs.optional_tensor(2));
  if (a0->dtype() != DataType::Float || b0->dtype() != DataType::Float)
    return support::err(RunError::unsupported("MatMul takes float tensors, got " + a0->describe() + " and " +
                                              b0->describe()));
  // Rank 0 is rejected because both operands need at least one axis to hold K.
  if (a0->rank() == 0 || b0->rank() == 0)
    return support::err(RunError::invalid("MatMul operands must have rank 1 or more, got " + a0->describe() +
                                          " and " + b0->describe()));
  // Vectors as 1 x K and K x 1 matrices.
  const Tensor a = a0->rank() == 1 ? SUPPORT_TRY(a0->reshape({1, a0->dim(0)})) : *a0;
  const Tensor b = b0->rank() == 1 ? SUPPORT_TRY(b0->reshape({b0->dim(0), 1})) : *b0;
  // Read after the reshape, so a vector A gives m = 1 and a vector B gives n = 1.
  const std::int64_t m = a.dim(a.rank() - 2), k = a.dim(a.rank() - 1);
  const std::int64_t kb = b.dim(b.rank() - 2), n = b.dim(b.rank() - 1);
  if (k != kb)
    return support::err(
        RunError::invalid("inner dimensions differ: " + a0->describe() + " and " + b0->describe()));
  const Shape batch = SUPPORT_TRY(
      broadcast_shapes(std::span(a.shape()).first(a.rank() - 2), std::span(b.shape()).first(b.rank() - 2)));
  Shape out_shape = batch;
  // The axes added for vectors are left out: A [K] times B [K, N] gives [N], and two vectors give
  // a rank-0 result of one element.
  if (a0->rank() > 1) out_shape.push_back(m);
  if (b0->rank() > 1) out_shape.push_back(n);
  kernels::Epilogue ep;
  ep.activation = p_.activation;
  Tensor bias_c;
  if (bias != nullptr) {
    if (bias->dtype() != DataType::Float || bias->rank() != 1 || bias->dim(0) != n)
      return support::err(
          RunError::invalid("the bias must hold " + std::to_string(n) + " floats, got " + bias->describe()));
    // Kept in bias_c so the pointer handed to the epilogue stays valid for the whole run and
    // points at N consecutive floats.
    bias_c = bias->contiguous();
    ep.bias_kind = kernels::BiasKind::PerColumn;
    ep.bias = bias_c.data<float>();
  }
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, out_shape));
  OpOutputs out;
  // M, N or any batch axis of 0 leaves nothing to compute, so no GEMM runs.
  if (y.numel() == 0) {
    out.emplace_back(std::move(y));
    return out;
  }
  float* py = y.mutable_data<float>();
  const std::size_t um = static_cast<std::size_t>(m), un = static_cast<std::size_t>(n),
                    uk = static_cast<std::size_t>(k);
  // The packed B is used only when this run's B has the very address it was packed from and the
  // same K x N shape; any other B of that shape is read through its strides.
  const bool use_packed = packed_ && b.rank() == 2 && b0->raw_data() == packed_from_ &&
                          packed_->depth() == uk && packed_->cols() == un;
  if (b.rank() == 2) {
    // All of A's rows against one B: a single GEMM.
    const Tensor ac = a.contiguous();
    // With a 2-D B the batch is A's alone, so numel / N is A's batch count times M; e.g. A [2, 3,
    // M, K] gives 6M rows in one GEMM.
    const std::size_t all_rows = static_cast<std::size_t>(y.numel()) / un;
    // Row stride uk holds only because ac is contiguous, which lays A's batch matrices end to end
    // as one tall matrix.
    const MatrixView av = MatrixView::row_major(ac.data<float>(), uk);
    if (use_packed) {
      kernels::sgemm(av, all_rows, *packed_, py, un, ep);
    } else {
      // B is read in place through its row and column strides, so a transposed or strided view
      // needs no copy.
      const MatrixView bv{b.data<float>(), static_cast<std::ptrdiff_t>(b.strides()[0]),
                          static_cast<std::ptrdiff_t>(b.strides()[1])};
      kernels::sgemm(all_rows, un, uk, av, bv, py, un, ep);
    }
    out.emplace_back(std::move(y));
    return out;
  }
  // B has batch axes here, so each batch entry is its own GEMM; the offsets let a broadcast A or B
  // be reused without copying.
  const std::vector<std::ptrdiff_t> ao = batch_offsets(a, batch);
  const std::vector<std::ptrdiff_t> bo = batch_offsets(b, batch);
  const float* pa = a.data<float>();
  const float* pb = b.data<float>();
  const std::ptrdiff_t ars = static_cast<std::ptrdiff_t>(a.strides()[a.rank() - 2]);
  const std::ptrdiff_t acs = static_cast<std::ptrdiff_t>(a.strides()[a.rank() - 1]);
  const std::ptrdiff_t brs = static_cast<std::ptrdiff_t>(b.strides()[b.rank() - 2]);
  const std::ptrdiff_t bcs = static_cast<std::ptrdiff_t>(b.strides()[b.rank() - 1]);
  // Grain 1 gives chunks of whole matrices; matrix i is written at i * M * N, matching the
  // offsets' row-major order, so no two chunks write the same output.
  pool::parallel_for(0, ao.size(), 1, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i)
      kernels::sgemm(um, un, uk, MatrixView{pa + ao[i], ars, acs}, MatrixView{pb + bo[i], brs, bcs},
                     py + i * um * un, un, ep);
  });
  out.emplace_back(std::move(y));
  return out;
}

std::shared_ptr<const Operator> MatMul::prepack(std::span<const Tensor* const> constants) const {
  // Only input 1 (B) is looked at; without a constant float 2-D non-empty B, nullptr is returned
  // and no prepacked operator is made.
  if (constants.size() < 2 || constants[1] == nullptr) return nullptr;
  const Tensor& b = *constants[1];
  if (b.dtype() != DataType::Float || b.rank() != 2 || b.numel() == 0) return nullptr;
  auto op = std::make_shared<MatMul>(p_);
  op->packed_ = std::make_shared<const kernels::PackedB>(
      kernels::PackedB::pack(MatrixView{b.data<float>(), static_cast<std::ptrdiff_t>(b.strides()[0]),
                                        static_cast<std::ptrdiff_t>(b.strides()[1])},
                             static_cast<std::size_t>(b.dim(0)), static_cast<std::size_t>(b.dim(1))));
  // The address of B's data is kept so run() can tell whether it is handed this same constant.
  op->packed_from_ = b.raw_data();
  return op;
}

}  // namespace mdlx::ops
