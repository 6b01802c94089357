// The two built-in networks, built into the executable.
//
// Each is the whole headerless model file as static read-only bytes,
// 16-byte aligned, alive for the life of the process; loaders use them in
// place and never copy or free them. Safe to read from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace scanlet::models {

// The text-detection network's model file.
std::span<const std::uint8_t> detection_model_bytes();

// The text-recognition network's model file.
std::span<const std::uint8_t> recognition_model_bytes();

}  // namespace scanlet::models
