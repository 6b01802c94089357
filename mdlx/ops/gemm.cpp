/*
 * Computes Y = act(alpha * A' * B' + beta * C) on float matrices through the sgemm kernel and its
 * epilogue. C is first sorted by its shape. A row or column vector is scaled by beta and fused as
 * a bias. A full [M, N] C is added in a second pass, and the activation is held back until that
 * pass. prepack returns a copy of the operator holding B' packed. run uses the packed copy only
 * when input 1 has the packed data pointer and the same K and N.
 */
#include "mdlx/ops/gemm.h"

#include <string>
#include <vector>

namespace mdlx::ops {

namespace {

using kernels::MatrixView;

// The view of a 2-D tensor as a matrix, transposed when asked.
MatrixView view(const Tensor& t, bool transpose) {
  // Transposing swaps the two strides, so A' and B' are read in place without moving data.
  const auto s0 = static_cast<std::ptrdiff_t>(t.strides()[0]);
  const auto s1 = static_cast<std::ptrdiff_t>(t.strides()[1]);
  return transpose ? MatrixView{t.data<float>(), s1, s0} : MatrixView{t.data<float>(), s0, s1};
}

}  // namespace

RunResult<OpOutputs> Gemm::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* a = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* b = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* c = SUPPORT_TRY(inputs.optional_tensor(2));
  if (a->dtype() != DataType::Float || b->dtype() != DataType::Float || (c && c->dtype() != DataType::Float))
    return support::err(RunError::unsupported("Gemm takes float tensors"));
  if (a->rank() != 2 || b->rank() != 2)
    return support::err(
        RunError::invalid("Gemm takes 2-D A and B, got " + a->describe() + " and " + b->describe()));
  // A [5, 3] with transpose_a gives m 3 and k 5; B' supplies kb and n the same way.
  const std::int64_t m = p_.transpose_a ? a->dim(1) : a->dim(0);
  const std::int64_t k = p_.transpose_a ? a->dim(0) : a->dim(1);
  const std::int64_t kb = p_.transpose_b ? b->dim(1) : b->dim(0);
  const std::int64_t n = p_.transpose_b ? b->dim(0) : b->dim(1);
  if (k != kb)
    return support::err(
        RunError::invalid("inner dimensions differ: " + a->describe() + " and " + b->describe()));
  const std::size_t um = static_cast<std::size_t>(m), un = static_cast<std::size_t>(n),
                    uk = static_cast<std::size_t>(k);
  kernels::Epilogue ep;
  ep.scale = p_.alpha;
  ep.activation = p_.activation;
  // C: fused as a bias vector, or added in a second pass when full.
  enum class CKind { None, Row, Column, Full } ck = CKind::None;
  Tensor cc;
  std::vector<float> scaled;
  // With beta 0 or no C, C is neither checked nor read.
  if (c != nullptr && p_.beta != 0.0f) {
    if (c->rank() > 2)
      return support::err(RunError::invalid("C " + c->describe() + " does not broadcast to [" +
                                            std::to_string(m) + ", " + std::to_string(n) + "]"));
    // A scalar counts as 1 x 1, [N] as 1 x N and rank 2 uses its own dims.
    const std::int64_t cr = c->rank() == 2 ? c->dim(0) : 1;
    const std::int64_t ccol = c->rank() >= 1 ? c->dim(c->rank() - 1) : 1;
    if ((cr != 1 && cr != m) || (ccol != 1 && ccol != n))
      return support::err(RunError::invalid("C " + c->describe() + " does not broadcast to [" +
                                            std::to_string(m) + ", " + std::to_string(n) + "]"));
    // The contiguous copy lets C be indexed densely as row * n + column.
    cc = c->contiguous();
    const float* pc = cc.data<float>();
    // With m 4 and n 3: C [4, 3] is Full, [4, 1] is Column, and [1, 3], [3] or a scalar is Row.
    // When m and n are both 1, every C is Row.
    if (cr == m && ccol == n && !(m == 1 && n == 1)) {
      ck = m == 1 ? CKind::Row : n == 1 ? CKind::Column : CKind::Full;
    } else if (cr == m && m != 1) {
      ck = CKind::Column;
    } else {
      ck = CKind::Row;
    }
    if (ck == CKind::Row) {
      // One value per output column (a scalar is repeated).
      scaled.resize(un);
      // ccol 1 means a single value, repeated across all n columns.
      for (std::size_t j = 0; j < un; ++j) scaled[j] = p_.beta * pc[ccol == 1 ? 0 : j];
      ep.bias_kind = kernels::BiasKind::PerColumn;
      ep.bias = scaled.data();
    } else if (ck == CKind::Column) {
      scaled.resize(um);
      for (std::size_t i = 0; i < um; ++i) scaled[i] = p_.beta * pc[i];
      ep.bias_kind = kernels::BiasKind::PerRow;
      ep.bias = scaled.data();
    } else if (ck == CKind::Full) {
      // The activation is cleared here so that it runs after C is added in the second pass.
      ep.activation = {};  // after C is added
    }
  }
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, {m, n}));
  OpOutputs out;
  // An empty Y skips the kernel and the C pass.
  if (y.numel() > 0) {
    float* py = y.mutable_data<float>();
    const MatrixView av = view(*a, p_.transpose_a);
    // The packed B' is valid only for the very buffer it was packed from and only when K and N
    // still agree; otherwise B is read directly.
    if (packed_ && b->raw_data() == packed_from_ && packed_->depth() == uk && packed_->cols() == un)
      kernels::sgemm(av, um, *packed_, py, un, ep);
    else
      kernels::sgemm(um, un, uk, av, view(*b, p_.transpose_b), py, un, ep);
    if (ck == CKind::Full) {
      const float* pc = cc.data<float>();
      const float beta = p_.beta;
      const kernels::Activation act = p_.activation;
      const std::size_t total = um * un;
      // Y already holds alpha * A' * B', so each element gets beta * C added and only then the
      // activation.
      for (std::size_t i = 0; i < total; ++i) py[i] = act.apply(py[i] + beta * pc[i]);
    }
  }
  out.emplace_back(std::move(y));
  return out;
}

std::shared_ptr<const Operator> Gemm::prepack(std::span<const Tensor* const> constants) const {
  // nullptr means no prepacked operator is made, for example when B is not a constant, not 2-D
  // float or empty.
  if (constants.size() < 2 || constants[1] == nullptr) return nullptr;
  const Tensor& b = *constants[1];
  if (b.dtype() != DataType::Float || b.rank() != 2 || b.numel() == 0) return nullptr;
  const std::size_t k = static_cast<std::size_t>(p_.transpose_b ? b.dim(1) : b.dim(0));
  const std::size_t n = static_cast<std::size_t>(p_.transpose_b ? b.dim(0) : b.dim(1));
  auto op = std::make_shared<Gemm>(p_);
  op->packed_ =
      std::make_shared<const kernels::PackedB>(kernels::PackedB::pack(view(b, p_.transpose_b), k, n));
  // The pointer is kept only for the identity check in run.
  op->packed_from_ = b.raw_data();
  return op;
}

}  // namespace mdlx::ops
