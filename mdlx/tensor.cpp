/*
 * Implements the Tensor factories, views and copies declared in tensor.h. Each factory calls
 * checked_numel first, so a negative size or an over-limit byte count becomes an error before
 * allocate is asked for a 64-byte aligned block; borrowed tensors instead wrap the caller's bytes
 * with owned_ false. Views copy the Tensor value, which shares keep_ and data_, and only rewrite
 * shape, strides, start pointer and numel. contiguous and clone fall back to empty plus pack,
 * which walks any strides into a row-major buffer; these two abort instead of returning an error
 * when memory runs out.
 */
#include "mdlx/tensor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace mdlx {

namespace detail {
// Reports the misuse on stderr and ends the process; the header declares it [[noreturn]], so
// callers need no code after the call.
void tensor_fault(const char* what) {
  std::fprintf(stderr, "mdlx: tensor misuse: %s\n", what);
  std::abort();
}
}  // namespace detail

namespace {

// Alignment of every owned block; the deleter in allocate must pass the same value to the aligned
// operator delete.
constexpr std::size_t kAlign = 64;

// An owned, 64-byte aligned block, or nullptr when the allocation failed.
std::shared_ptr<void> allocate(std::size_t bytes) {
  // A zero-byte tensor still asks for kAlign bytes, so it gets a real block of its own;
  // std::nothrow turns a failed allocation into nullptr, which empty reports as a RunError instead
  // of an exception.
  void* p = ::operator new (bytes == 0 ? kAlign : bytes, std::align_val_t{kAlign}, std::nothrow);
  if (!p) return nullptr;
  return std::shared_ptr<void>(p, [](void* q) { ::operator delete (q, std::align_val_t{kAlign}); });
}

// Copies the strided elements of `src` (shape, strides) into packed `dst`.
void pack(const Tensor& src, void* dst) {
  const std::size_t es = src.element_size();
  const std::size_t r = src.rank();
  // No elements means nothing to copy; it also keeps the division by n below from dividing by
  // zero, since n is one of the sizes.
  if (src.numel() == 0) return;
  if (r == 0) {
    std::memcpy(dst, src.raw_data(), es);
    return;
  }
  const Shape& shape = src.shape();
  const Shape& strides = src.strides();
  // Copying goes row by row along the innermost axis: n elements per row, s elements apart in the
  // source.
  const std::int64_t n = shape[r - 1];
  const std::int64_t s = strides[r - 1];
  // Number of rows: shape [2, 3] gives 6 / 3 = 2 rows of 3.
  std::int64_t outer = src.numel() / n;
  std::vector<std::int64_t> idx(r, 0);
  const char* base = static_cast<const char*>(src.raw_data());
  char* out = static_cast<char*>(dst);
  std::int64_t off = 0;  // element offset of the current row
  for (std::int64_t o = 0; o < outer; ++o) {
    const char* row = base + off * static_cast<std::int64_t>(es);
    // A unit stride means the row is already packed, so one memcpy copies it.
    if (s == 1) {
      std::memcpy(out, row, static_cast<std::size_t>(n) * es);
    } else if (es == 4) {
      auto* o4 = reinterpret_cast<std::uint32_t*>(out);
      const auto* r4 = reinterpret_cast<const std::uint32_t*>(row);
      for (std::int64_t i = 0; i < n; ++i) o4[i] = r4[i * s];
    } else {
      for (std::int64_t i = 0; i < n; ++i) out[i] = row[i * s];
    }
    out += static_cast<std::size_t>(n) * es;
    // Advances the offset like an odometer over the outer axes, last outer axis fastest; on wrap
    // it takes back that axis's full span. Shape [2, 3] with strides [1, 2]: row 0 reads offsets
    // 0, 2, 4; off then becomes 1, so row 1 reads 1, 3, 5.
    for (std::size_t ax = r - 1; ax-- > 0;) {
      off += strides[ax];
      if (++idx[ax] < shape[ax]) break;
      off -= strides[ax] * shape[ax];
      idx[ax] = 0;
    }
  }
}

}  // namespace

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(shape[i]);
  }
  out += "]";
  return out;
}

RunResult<std::int64_t> checked_numel(std::span<const std::int64_t> shape, std::size_t elem_size) {
  // The sizes other than zero are bounded too: an empty tensor still gets
  // packed strides, which must not overflow.
  std::int64_t n = 1;
  // span multiplies only the non-zero sizes. Shape [2, 0, 3] with 4-byte elements: span 6, 24
  // bytes, accepted, result 0 elements; shape [0, 2^40] is refused as too large although empty.
  std::int64_t span = 1;
  bool empty = false;
  bool overflow = false;
  for (std::int64_t d : shape) {
    // The loop returns on the first negative size, so a negative size is reported even when the
    // other sizes would overflow.
    if (d < 0) return support::err(RunError::invalid("negative size in shape " + shape_text(shape)));
    if (d == 0) empty = true;
    if (d > 0 && __builtin_mul_overflow(span, d, &span)) overflow = true;
  }
  std::int64_t bytes = 0;
  // An overflowing product, an overflowing byte count and a byte count above kMaxTensorBytes all
  // give the same too_large error.
  if (overflow || __builtin_mul_overflow(span, static_cast<std::int64_t>(elem_size), &bytes) ||
      static_cast<std::uint64_t>(bytes) > kMaxTensorBytes) {
    return support::err(RunError::too_large("tensor of shape " + shape_text(shape) +
                                            " exceeds the size limit of " + std::to_string(kMaxTensorBytes) +
                                            " bytes"));
  }
  n = empty ? 0 : span;
  return n;
}

// Rank 1 with size 0; keep_ stays empty and data_ null.
Tensor::Tensor() : shape_{0}, strides_{1} {}

Tensor::Tensor(DataType dtype, Shape shape, Shape strides, std::int64_t numel, std::shared_ptr<void> keep,
               void* data, bool owned)
    : dtype_(dtype),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      numel_(numel),
      keep_(std::move(keep)),
      data_(data),
      owned_(owned) {}

// Packed row-major strides in elements, with sizes of 0 counted as 1 so no stride becomes 0: [2,
// 0, 3] gives [3, 3, 1] rather than [0, 3, 1].
Shape Tensor::packed_strides(const Shape& shape) {
  Shape strides(shape.size());
  std::int64_t s = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = s;
    s *= shape[i] > 0 ? shape[i] : 1;
  }
  return strides;
}

RunResult<Tensor> Tensor::empty(DataType dtype, Shape shape) {
  const std::size_t es = mdlx::element_size(dtype);
  const std::int64_t n = SUPPORT_TRY(checked_numel(shape, es));
  // Cannot overflow: checked_numel has already bounded n times es by kMaxTensorBytes.
  const std::size_t bytes = static_cast<std::size_t>(n) * es;
  std::shared_ptr<void> block = allocate(bytes);
  if (!block)
    return support::err(RunError::too_large("out of memory allocating " + std::to_string(bytes) +
                                            " bytes for a tensor of shape " + shape_text(shape)));
  void* data = block.get();
  Shape strides = packed_strides(shape);
  return Tensor(dtype, std::move(shape), std::move(strides), n, std::move(block), data, true);
}

RunResult<Tensor> Tensor::zeros(DataType dtype, Shape shape) {
  Tensor t = SUPPORT_TRY(empty(dtype, std::move(shape)));
  // The memset is skipped for zero elements; the block then holds only the padding bytes from
  // allocate.
  if (t.numel_ > 0) std::memset(t.data_, 0, static_cast<std::size_t>(t.numel_) * t.element_size());
  return t;
}

RunResult<Tensor> Tensor::borrowed(DataType dtype, Shape shape, const void* data,
                                   std::shared_ptr<const void> keep_alive) {
  const std::size_t es = mdlx::element_size(dtype);
  const std::int64_t n = SUPPORT_TRY(checked_numel(shape, es));
  // Alignment is checked before null; a null pointer with zero elements passes both checks.
  if (reinterpret_cast<std::uintptr_t>(data) % es != 0)
    return support::err(RunError::invalid("borrowed " + std::string(data_type_name(dtype)) +
                                          " data is not aligned to its element size"));
  if (!data && n > 0) return support::err(RunError::invalid("borrowed tensor data is null"));
  Shape strides = packed_strides(shape);
  // const is cast away only to fit the fields; owned_ false makes mutable_raw_data abort, so the
  // bytes are never written through this tensor.
  return Tensor(dtype, std::move(shape), std::move(strides), n,
                std::const_pointer_cast<void>(std::move(keep_alive)), const_cast<void*>(data), false);
}

bool Tensor::is_contiguous() const {
  // With no elements nothing is ever addressed, so any strides count as contiguous.
  if (numel_ == 0) return true;
  std::int64_t expect = 1;
  for (std::size_t i = shape_.size(); i-- > 0;) {
    // Axes of size 1 are never stepped along, so their stride is ignored: shape [2, 1, 3] with
    // strides [3, 99, 1] counts as contiguous.
    if (shape_[i] != 1 && strides_[i] != expect) return false;
    expect *= shape_[i];
  }
  return true;
}

bool Tensor::can_write_in_place() const {
  // use_count 1 means no other Tensor copy or view holds this block. Borrowed tensors and the
  // default Tensor, which has no keep_, never qualify.
  return owned_ && keep_ && keep_.use_count() == 1 && is_contiguous();
}

void* Tensor::mutable_raw_data() {
  if (!owned_) detail::tensor_fault("writing a borrowed tensor");
  return data_;
}

RunResult<Tensor> Tensor::slice(std::size_t axis, std::int64_t start, std::int64_t end,
                                std::int64_t step) const {
  if (axis >= rank())
    return support::err(RunError::invalid("slice axis " + std::to_string(axis) +
                                          " is out of range for rank " + std::to_string(rank())));
  if (step == 0) return support::err(RunError::invalid("slice step must not be 0"));
  const std::int64_t d = shape_[axis];
  // Negative start/end count from the end; the sums cannot overflow since
  // d >= 0 and the negative value is at least INT64_MIN.
  if (start < 0) start += d;
  if (end < 0) end += d;
  // Computed in __int128 so end - start + step - 1 cannot overflow for extreme steps.
  __int128 count = 0;
  if (step > 0) {
    // Positive step: both ends clamp to [0, d]. d 5, start 1, end 5, step 2: count (5 - 1 + 1) / 2
    // = 2, elements 1 and 3.
    start = std::clamp<std::int64_t>(start, 0, d);
    end = std::clamp<std::int64_t>(end, 0, d);
    if (end > start) count = (static_cast<__int128>(end) - start + step - 1) / step;
  } else {
    // Negative step: ends clamp to [-1, d - 1], where -1 means before the first element. d 5,
    // start 4, end -6 (so -1), step -2: count (4 + 1 + 2 - 1) / 2 = 3, elements 4, 2, 0.
    start = std::clamp<std::int64_t>(start, -1, d - 1);
    end = std::clamp<std::int64_t>(end, -1, d - 1);
    if (start > end) count = (static_cast<__int128>(start) - end - step - 1) / -static_cast<__int128>(step);
  }
  // The copy shares storage; only its shape, strides, start pointer and numel change.
  Tensor t = *this;
  t.shape_[axis] = static_cast<std::int64_t>(count);
  if (count > 0) {
    // Moves the start to the first selected element; for a negative step the new stride below
    // becomes negative.
    t.data_ = static_cast<char*>(data_) + start * strides_[axis] * static_cast<std::int64_t>(element_size());
    // With one element left the stride is never used; keep it finite.
    if (count > 1) t.strides_[axis] = strides_[axis] * step;
  }
  // numel is recomputed as the product of sizes, so an empty slice gives 0.
  t.numel_ = 1;
  for (std::int64_t s : t.shape_) t.numel_ *= s;
  return t;
}

RunResult<Tensor> Tensor::permute(const Shape& perm) const {
  const std::size_t r = rank();
  if (perm.size() != r)
    return support::err(
        RunError::invalid("permutation " + shape_text(perm) + " does not fit rank " + std::to_string(r)));
  // seen rejects repeated axes, so every axis is used exactly once.
  std::vector<bool> seen(r, false);
  Tensor t = *this;
  for (std::size_t i = 0; i < r; ++i) {
    const std::int64_t p = perm[i];
    if (p < 0 || static_cast<std::size_t>(p) >= r || seen[p])
      return support::err(
          RunError::invalid(shape_text(perm) + " is not a permutation of " + std::to_string(r) + " axes"));
    seen[p] = true;
    // Shape [2, 3] with strides [3, 1] and perm [1, 0] gives shape [3, 2] with strides [1, 3], the
    // same bytes read transposed.
    t.shape_[i] = shape_[p];
    t.strides_[i] = strides_[p];
  }
  return t;
}

RunResult<Tensor> Tensor::reshape(Shape shape) const {
  // checked_numel runs first, so a negative or oversized target is reported before a count
  // mismatch.
  const std::int64_t n = SUPPORT_TRY(checked_numel(shape, element_size()));
  if (n != numel_)
    return support::err(RunError::invalid("cannot reshape " + shape_text(shape_) + " (" +
                                          std::to_string(numel_) + " elements) to " + shape_text(shape)));
  // A view when already contiguous, otherwise a packed copy; packed strides are valid for both
  // because the elements are then row-major.
  Tensor t = contiguous();
  t.strides_ = packed_strides(shape);
  t.shape_ = std::move(shape);
  return t;
}

RunResult<Tensor> Tensor::broadcast_to(const Shape& shape) const {
  const std::size_t r = rank();
  auto fail = [&] {
    return support::err(
        RunError::invalid("cannot broadcast " + shape_text(shape_) + " to " + shape_text(shape)));
  };
  // The target needs at least this tensor's rank, since axes are aligned from the right.
  if (shape.size() < r) return fail();
  const std::int64_t n = SUPPORT_TRY(checked_numel(shape, element_size()));
  const std::size_t lead = shape.size() - r;
  Tensor t = *this;
  t.shape_ = shape;
  // All strides start at 0, so new leading axes and stretched size-1 axes repeat the same element;
  // only matching axes keep their stride. [3, 1] to [2, 3, 4] gives strides [0, s0, 0].
  t.strides_.assign(shape.size(), 0);
  for (std::size_t i = 0; i < r; ++i) {
    const std::int64_t want = shape[lead + i];
    if (shape_[i] == want) {
      t.strides_[lead + i] = strides_[i];
    } else if (shape_[i] != 1) {
      return fail();
    }
  }
  // numel follows the target shape, not the stored element count.
  t.numel_ = n;
  return t;
}

Tensor Tensor::contiguous() const {
  // Returns a copy that shares this tensor's block, not a new one.
  if (is_contiguous()) return *this;
  return clone();
}

Tensor Tensor::clone() const {
  RunResult<Tensor> made = empty(dtype_, shape_);
  // clone returns a plain Tensor, so running out of memory ends the process here instead of
  // yielding a RunError.
  if (!made) detail::tensor_fault("out of memory copying a tensor");
  Tensor t = std::move(made).value();
  // The new block is packed, so pack writes the elements in row-major order.
  pack(*this, t.data_);
  return t;
}

std::string Tensor::describe() const {
  return std::string(data_type_name(dtype_)) + " " + shape_text(shape_);
}

}  // namespace mdlx
