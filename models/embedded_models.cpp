/*
 * Exposes the two model files linked into the program as spans running from a begin symbol to an
 * end symbol declared with C linkage, so callers read the bytes in place.
 */
#include "models/embedded_models.h"

extern "C" {
extern const std::uint8_t scanlet_detection_model_begin[];
extern const std::uint8_t scanlet_detection_model_end[];
extern const std::uint8_t scanlet_recognition_model_begin[];
extern const std::uint8_t scanlet_recognition_model_end[];
}

namespace scanlet::models {

std::span<const std::uint8_t> detection_model_bytes() {
  return {scanlet_detection_model_begin, scanlet_detection_model_end};
}

std::span<const std::uint8_t> recognition_model_bytes() {
  return {scanlet_recognition_model_begin, scanlet_recognition_model_end};
}

}  // namespace scanlet::models
