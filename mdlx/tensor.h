// Tensor: an n-dimensional array of one DataType, possibly a view.
//
// A tensor is a shape, strides (in elements, possibly 0 for a broadcast
// axis or negative for a reversed slice) and a storage: a keep-alive
// handle plus a pointer to the element at index (0, ..., 0). Storage is
// either owned (a 64-byte aligned allocation made here, writable) or
// borrowed (read-only bytes kept alive by a shared handle, e.g. the model
// bytes, used in place). Copying a Tensor is cheap and shares the storage;
// views (slice, permute, broadcast_to, reshape of contiguous data) share it
// too. Use contiguous() or clone() for a packed copy.
//
// Every tensor's byte size is at most kMaxTensorBytes; factories and views
// that would exceed it, or whose shape has a negative size, return
// RunError::Kind::TooLarge / InvalidArgument, never allocate. Bad axes,
// permutations and shapes are error values. Misusing the typed accessors
// (wrong element type, writing borrowed data) is a programming fault and
// aborts, like reading the wrong side of a Result.
//
// A Tensor is not synchronised: several threads may read one tensor, or
// tensors sharing storage, at once; writing requires that no one else reads
// (see can_write_in_place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mdlx/data_type.h"
#include "mdlx/errors.h"

namespace mdlx {

using Shape = std::vector<std::int64_t>;

// The largest tensor, in bytes, the runtime makes (16 GiB).
inline constexpr std::uint64_t kMaxTensorBytes = std::uint64_t{1} << 34;

// "[2, 3, 4]".
std::string shape_text(std::span<const std::int64_t> shape);

// The number of elements of a shape, checked: every size >= 0 and the byte
// size for elements of `elem_size` bytes at most kMaxTensorBytes.
RunResult<std::int64_t> checked_numel(std::span<const std::int64_t> shape, std::size_t elem_size);

class Tensor {
 public:
  // An empty float tensor of shape [0] (no storage); a placeholder.
  Tensor();

  // Owned, uninitialised (empty) or zero-filled (zeros) contiguous tensors.
  static RunResult<Tensor> empty(DataType dtype, Shape shape);
  static RunResult<Tensor> zeros(DataType dtype, Shape shape);
  // An owned tensor holding `values`; their count must match the shape.
  template <class T>
  static RunResult<Tensor> from_vector(Shape shape, const std::vector<T>& values);
  // An owned rank-0 tensor.
  template <class T>
  static Tensor scalar(T value);
  // A read-only view of `data`, elements in row-major order, kept alive by
  // `keep_alive`. `data` must be aligned to the element size.
  static RunResult<Tensor> borrowed(DataType dtype, Shape shape, const void* data,
                                    std::shared_ptr<const void> keep_alive);

  DataType dtype() const { return dtype_; }
  std::size_t element_size() const { return mdlx::element_size(dtype_); }
  const Shape& shape() const { return shape_; }
  const Shape& strides() const { return strides_; }
  std::size_t rank() const { return shape_.size(); }
  // Size of axis i; i must be < rank().
  std::int64_t dim(std::size_t i) const { return shape_[i]; }
  std::int64_t numel() const { return numel_; }
  // Row-major with no gaps (strides are those of a packed array; axes of
  // size 1 may have any stride).
  bool is_contiguous() const;
  // Owned storage (writable); false for borrowed bytes.
  bool is_owned() const { return owned_; }
  // Owned, contiguous, and no other Tensor shares the storage: the caller
  // may overwrite the elements without anyone noticing.
  bool can_write_in_place() const;

  // Pointer to element (0, ..., 0). T must match dtype() (else aborts).
  // For a non-contiguous tensor, index with strides().
  template <class T>
  const T* data() const;
  // The same, writable; aborts unless is_owned(). Only write tensors you
  // just made or for which can_write_in_place() holds.
  template <class T>
  T* mutable_data();
  const void* raw_data() const { return data_; }
  void* mutable_raw_data();
  // All elements of a contiguous tensor (aborts if not contiguous).
  template <class T>
  std::span<const T> values() const;
  // All elements in row-major order, copied.
  template <class T>
  std::vector<T> to_vector() const;

  // Views. slice: ONNX Slice semantics on one axis: negative start/end
  // count from the end and are clamped, step may be negative, not 0.
  RunResult<Tensor> slice(std::size_t axis, std::int64_t start, std::int64_t end,
                          std::int64_t step = 1) const;
  // Axis i of the result is axis perm[i] of this tensor.
  RunResult<Tensor> permute(const Shape& perm) const;
  // Same elements in row-major order under a new shape (sizes >= 0, same
  // count): a view when contiguous, else a packed copy.
  RunResult<Tensor> reshape(Shape shape) const;
  // Numpy broadcasting to `shape`: stride 0 on broadcast axes.
  RunResult<Tensor> broadcast_to(const Shape& shape) const;

  // This tensor when contiguous, else a packed owned copy.
  Tensor contiguous() const;
  // Always a packed owned copy, writable.
  Tensor clone() const;

  // "float [1, 3, 4]" for messages.
  std::string describe() const;

 private:
  Tensor(DataType dtype, Shape shape, Shape strides, std::int64_t numel, std::shared_ptr<void> keep,
         void* data, bool owned);
  static Shape packed_strides(const Shape& shape);
  template <class T>
  void check_type() const;

  DataType dtype_ = DataType::Float;
  Shape shape_;
  Shape strides_;
  std::int64_t numel_ = 0;
  std::shared_ptr<void> keep_;
  void* data_ = nullptr;
  bool owned_ = true;
};

// ---- template definitions ----

namespace detail {
[[noreturn]] void tensor_fault(const char* what);
}  // namespace detail

template <class T>
void Tensor::check_type() const {
  if (data_type_of<T> != dtype_) detail::tensor_fault("element type mismatch");
}

template <class T>
const T* Tensor::data() const {
  check_type<T>();
  return static_cast<const T*>(data_);
}

template <class T>
T* Tensor::mutable_data() {
  check_type<T>();
  return static_cast<T*>(mutable_raw_data());
}

template <class T>
std::span<const T> Tensor::values() const {
  check_type<T>();
  if (!is_contiguous()) detail::tensor_fault("values() of a non-contiguous tensor");
  return {static_cast<const T*>(data_), static_cast<std::size_t>(numel_)};
}

template <class T>
std::vector<T> Tensor::to_vector() const {
  const Tensor packed = contiguous();
  std::span<const T> v = packed.values<T>();
  return std::vector<T>(v.begin(), v.end());
}

template <class T>
RunResult<Tensor> Tensor::from_vector(Shape shape, const std::vector<T>& values) {
  Tensor t = SUPPORT_TRY(empty(data_type_of<T>, std::move(shape)));
  if (static_cast<std::size_t>(t.numel()) != values.size())
    return support::err(RunError::invalid(std::to_string(values.size()) + " values do not fill shape " +
                                          shape_text(t.shape())));
  T* out = t.mutable_data<T>();
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i];
  return t;
}

template <class T>
Tensor Tensor::scalar(T value) {
  Tensor t = std::move(empty(data_type_of<T>, {})).value();
  *t.mutable_data<T>() = value;
  return t;
}

}  // namespace mdlx
