#include "mdlx/ops/matmul_integer.h"

#include <string>
#include <vector>

#include "mdlx/broadcast.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

bool is_byte_type(DataType t) { return t == DataType::UInt8 || t == DataType::Int8; }
bool one_element(const Tensor& t) { return t.rank() == 0 || (t.rank() == 1 && t.dim(0) == 1); }

std::vector<std::int16_t> zero_point_values(const Tensor& zp) {
  const Tensor c = zp.contiguous();
  std::vector<std::int16_t> out(static_cast<std::size_t>(c.numel()));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = c.dtype() == DataType::Int8 ? c.data<std::int8_t>()[i] : c.data<std::uint8_t>()[i];
  return out;
}

// Checks a zero point's type and shape. `per` is the size of the axis it
// may follow (A's rows, B's columns) and `lead` whether that axis is the
// second-last one (A) or the last one (B). Returns the values and whether
// they vary by batch item.
struct ZeroPoints {
  std::vector<std::int16_t> values;  // empty: none; one: for all
  bool per_item = false;
};

RunResult<ZeroPoints> read_zero_points(const Tensor* zp, const Tensor& operand, const char* what, bool rows) {
  ZeroPoints z;
  if (zp == nullptr) return z;
  if (zp->dtype() != operand.dtype())
    return support::err(RunError::wrong_type(std::string("the zero point of ") + what + " " + zp->describe() +
                                             " differs in type from " + what + " " + operand.describe()));
  z.values = zero_point_values(*zp);
  if (one_element(*zp)) return z;
  const std::size_t r = operand.rank();
  const std::int64_t per = r < 2 ? 1 : operand.dim(rows ? r - 2 : r - 1);
  if (r == 2 && zp->rank() == 1 && zp->dim(0) == per) return z;
  bool fits = r >= 2 && zp->rank() == r;
  for (std::size_t i = 0; fits && i < r; ++i) {
    const bool follows = i == (rows ? r - 2 : r - 1);
    const bool unit = i == (rows ? r - 1 : r - 2);
    fits = zp->dim(i) == (follows ? per : unit ? 1 : operand.dim(i));
  }
  if (!fits) {
    const std::string n = std::to_string(per);
    return support::err(RunError::invalid(
        std::string("the zero point of ") + what + " " + zp->describe() + " must be one value or one per " +
        (rows ? "row" : "column") + " (" +
        (rows ? "[" + n + "] or [..., " + n + ", 1]" : "[" + n + "] or [..., 1, " + n + "]") + ") for " +
        operand.describe()));
  }
  z.per_item = r > 2;
  return z;
}

// The index of each batch matrix of a tensor with batch dimensions `own`
// for every batch index of `batch` (numpy broadcasting), in row-major order.
std::vector<std::size_t> batch_items(std::span<const std::int64_t> own, const Shape& batch) {
  const std::size_t nb = batch.size();
  std::vector<std::size_t> strides(nb, 0);
  std::size_t s = 1;
  for (std::size_t i = own.size(); i-- > 0;) {
    if (own[i] != 1) strides[nb - own.size() + i] = s;
    s *= static_cast<std::size_t>(own[i]);
  }
  std::size_t count = 1;
  for (std::int64_t d : batch) count *= static_cast<std::size_t>(d);
  std::vector<std::size_t> out(count);
  std::vector<std::int64_t> idx(nb, 0);
  std::size_t item = 0;
  for (std::size_t c = 0; c < count; ++c) {
    out[c] = item;
    for (std::size_t ax = nb; ax-- > 0;) {
      item += strides[ax];
      if (++idx[ax] < batch[ax]) break;
      item -= strides[ax] * static_cast<std::size_t>(batch[ax]);
      idx[ax] = 0;
    }
  }
  return out;
}

// The zero points of batch item i with `per` values per item.
std::span<const std::int16_t> item_zero_points(const ZeroPoints& z, std::size_t i, std::size_t per) {
  if (z.values.size() <= 1) return z.values;
  return std::span(z.values).subspan(z.per_item ? i * per : 0, per);
}

}  // namespace

RunResult<OpOutputs> MatMulInteger::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* a0 = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* b0 = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* za = SUPPORT_TRY(inputs.optional_tensor(2));
  const Tensor* zb = SUPPORT_TRY(inputs.optional_tensor(3));
  if (!is_byte_type(a0->dtype()) || !is_byte_type(b0->dtype()))
    return support::err(RunError::wrong_type("A and B must be int8 or uint8 tensors, got " + a0->describe() +
                                             " and " + b0->describe()));
  if (a0->rank() == 0 || b0->rank() == 0)
    return support::err(RunError::invalid("A and B must have rank 1 or more, got " + a0->describe() +
                                          " and " + b0->describe()));
  const ZeroPoints zpa = SUPPORT_TRY(read_zero_points(za, *a0, "A", true));
  const ZeroPoints zpb = SUPPORT_TRY(read_zero_points(zb, *b0, "B", false));
  // Vectors as 1 x K and K x 1 matrices; packed, so batch items are dense.
  const Tensor a = (a0->rank() == 1 ? SUPPORT_TRY(a0->reshape({1, a0->dim(0)})) : *a0).contiguous();
  const Tensor b = (b0->rank() == 1 ? SUPPORT_TRY(b0->reshape({b0->dim(0), 1})) : *b0).contiguous();
  const std::int64_t m = a.dim(a.rank() - 2), k = a.dim(a.rank() - 1);
  const std::int64_t kb = b.dim(b.rank() - 2), n = b.dim(b.rank() - 1);
  if (k != kb)
    return support::err(
        RunError::invalid("inner dimensions differ: " + a0->describe() + " and " + b0->describe()));
  const std::span<const std::int64_t> a_batch = std::span(a.shape()).first(a.rank() - 2);
  const std::span<const std::int64_t> b_batch = std::span(b.shape()).first(b.rank() - 2);
  const Shape batch = SUPPORT_TRY(broadcast_shapes(a_batch, b_batch));
  Shape out_shape = batch;
  if (a0->rank() > 1) out_shape.push_back(m);
  if (b0->rank() > 1) out_shape.push_back(n);
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Int32, out_shape));
  OpOutputs out;
  if (y.numel() == 0) {
    out.emplace_back(std::move(y));
    return out;
  }
  const std::size_t um = static_cast<std::size_t>(m), un = static_cast<std::size_t>(n),
                    uk = static_cast<std::size_t>(k);
  const auto* pa = static_cast<const std::uint8_t*>(a.raw_data());
  const auto* pb = static_cast<const std::uint8_t*>(b.raw_data());
  const bool sa = a.dtype() == DataType::Int8, sb = b.dtype() == DataType::Int8;
  std::int32_t* py = y.mutable_data<std::int32_t>();
  if (b_batch.empty()) {
    // One B for every batch item: all of A's rows in one product.
    // A's zero points are then one value, one per row of a 2-D A, or one
    // per row of every batch item: in each case one per row of the stack.
    std::size_t all_rows = um;
    for (std::int64_t d : a_batch) all_rows *= static_cast<std::size_t>(d);
    const std::vector<std::int16_t>& row_zp = zpa.values;
    const igemm::PackedLhs pla = igemm::pack_lhs({pa, sa, k, 1}, all_rows, uk, row_zp);
    if (packed_ && b0->raw_data() == packed_->from && packed_->b.depth() == uk && packed_->b.cols() == un &&
        zpb.values == packed_->zero_points) {
      igemm::multiply(pla, packed_->b, py, un, true);
    } else {
      igemm::multiply(pla, igemm::pack_rhs({pb, sb, n, 1}, uk, un, zpb.values), py, un, true);
    }
    out.emplace_back(std::move(y));
    return out;
  }
  const std::vector<std::size_t> ia = batch_items(a_batch, batch);
  const std::vector<std::size_t> ib = batch_items(b_batch, batch);
  std::size_t a_count = 1, b_count = 1;
  for (std::int64_t d : a_batch) a_count *= static_cast<std::size_t>(d);
  for (std::int64_t d : b_batch) b_count *= static_cast<std::size_t>(d);
  // Each batch matrix is packed once, however often it is broadcast.
  std::vector<std::optional<igemm::PackedLhs>> packed_a(a_count);
  std::vector<std::optional<igemm::PackedRhs>> packed_b(b_count);
  pool::parallel_for(0, a_count + b_count, 1, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i) {
      if (i < a_count) {
        packed_a[i].emplace(
            igemm::pack_lhs({pa + i * um * uk, sa, k, 1}, um, uk, item_zero_points(zpa, i, um)));
      } else {
        const std::size_t j = i - a_count;
        packed_b[j].emplace(
            igemm::pack_rhs({pb + j * uk * un, sb, n, 1}, uk, un, item_zero_points(zpb, j, un)));
      }
    }
  });
  pool::parallel_for(0, ia.size(), 1, [&](std::size_t t0, std::size_t t1) {
    for (std::size_t t = t0; t < t1; ++t)
      igemm::multiply(*packed_a[ia[t]], *packed_b[ib[t]], py + t * um * un, un, true);
  });
  out.emplace_back(std::move(y));
  return out;
}

std::shared_ptr<const Operator> MatMulInteger::prepack(std::span<const Tensor* const> constants) const {
  if (constants.size() < 2 || constants[1] == nullptr) return nullptr;
  const Tensor& b = *constants[1];
  if (!is_byte_type(b.dtype()) || b.rank() != 2 || b.numel() == 0) return nullptr;
  auto zp = read_zero_points(constants.size() > 3 ? constants[3] : nullptr, b, "B", false);
  if (!zp) return nullptr;  // the run reports it
  const Tensor bc = b.contiguous();
  const std::size_t k = static_cast<std::size_t>(b.dim(0)), n = static_cast<std::size_t>(b.dim(1));
  auto op = std::make_shared<MatMulInteger>();
  op->packed_ = std::make_shared<const Packed>(
      Packed{igemm::pack_rhs({bc.raw_data(), b.dtype() == DataType::Int8, b.dim(1), 1}, k, n, zp->values),
             b.raw_data(), std::move(zp->values)});
  return op;
}

}  // namespace mdlx::ops
