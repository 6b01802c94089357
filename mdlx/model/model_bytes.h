// ModelBytes: the shared byte buffer a model is read from.
//
// A handle with an atomic reference count that starts at 1: copying it adds
// a reference, destroying a copy drops one. The bytes are either borrowed
// (a block the caller promises outlives every reference, such as the
// built-in networks; never freed) or owned (the buffer holding a whole model
// file, freed when the last reference goes). Constants used in place keep a
// reference through keep_alive(), so an owned buffer lives exactly as long
// as some constant still points into it. The bytes are never written; a
// ModelBytes may be copied and read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace mdlx::model {

class ModelBytes {
 public:
  // A reference over `bytes`, which are not copied and never freed.
  static ModelBytes borrowed(std::span<const std::uint8_t> bytes);
  // A reference that owns `buffer` and frees it with the last reference.
  static ModelBytes owned(std::vector<std::uint8_t> buffer);

  std::span<const std::uint8_t> bytes() const { return {storage_->data, storage_->size}; }
  const std::uint8_t* data() const { return storage_->data; }
  std::size_t size() const { return storage_->size; }
  bool is_borrowed() const { return storage_->borrowed; }
  // The owned buffer's capacity; 0 for borrowed bytes.
  std::size_t capacity() const { return storage_->buffer.capacity(); }
  // Number of live references (this one included); for tests and checks.
  long use_count() const { return storage_.use_count(); }
  // A new reference in the form tensors keep their storage alive with.
  std::shared_ptr<const void> keep_alive() const { return storage_; }

 private:
  struct Storage {
    std::vector<std::uint8_t> buffer;  // empty when borrowed
    bool borrowed = true;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };
  explicit ModelBytes(std::shared_ptr<const Storage> s) : storage_(std::move(s)) {}
  std::shared_ptr<const Storage> storage_;
};

}  // namespace mdlx::model
