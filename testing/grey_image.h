// Page images for the benchmarks and the scanned-page tests: a PNG or
// JPEG file decoded to 8-bit grey.
//
// The file kind is taken from its first bytes, not its name. Colour is
// turned into grey by the decoder (JPEG: its luma; PNG: libpng's grey
// conversion), transparency is laid over white. Images wider or taller than
// kMaxPageSide or larger than kMaxPagePixels are refused before any pixel
// buffer is allocated. Pure functions: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/error.h"

namespace scanlet::testing {

inline constexpr std::uint32_t kMaxPageSide = 65535;
inline constexpr std::size_t kMaxPagePixels = std::size_t{1} << 28;

// Rows top to bottom without padding, one byte per pixel.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads and decodes a PNG or JPEG file; any other content, a damaged file
// or a refused size is an error naming the reason.
support::Expected<GreyImage> read_grey_image(const std::filesystem::path& path);

}  // namespace scanlet::testing
