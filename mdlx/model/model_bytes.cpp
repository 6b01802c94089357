/*
 * Builds the two kinds of shared storage: borrowed records the caller's pointer and size without
 * copying, and owned moves the vector in and points at its contents.
 */
#include "mdlx/model/model_bytes.h"

#include <utility>

namespace mdlx::model {

ModelBytes ModelBytes::borrowed(std::span<const std::uint8_t> bytes) {
  auto s = std::make_shared<Storage>();
  s->borrowed = true;
  s->data = bytes.data();
  s->size = bytes.size();
  return ModelBytes(std::move(s));
}

ModelBytes ModelBytes::owned(std::vector<std::uint8_t> buffer) {
  auto s = std::make_shared<Storage>();
  s->buffer = std::move(buffer);
  s->borrowed = false;
  // data must be read from the buffer after the move into Storage, so it points at the vector that
  // storage keeps.
  s->data = s->buffer.data();
  s->size = s->buffer.size();
  return ModelBytes(std::move(s));
}

}  // namespace mdlx::model
