// NumPy .npy files: reading and writing whole arrays.
//
// NpyArray is a plain value: an element type, a shape and the elements'
// little-endian bytes in C order. Its type codes are the runtime's tensor
// type codes (0 int32, 1 float, 2 int8, 3 uint8), so a caller converts with
// a cast.
//
// Reading accepts format versions 1.0, 2.0 and 3.0 with the descriptors
// '<f4', '<i4', '|i1' and '|u1'; '<i8' is read as int32, each value
// saturated to the int32 range, and '|b1' as uint8. Fortran order, other
// element types, malformed or oversized headers and data whose length is not
// exactly the shape's size are errors, never a crash. Writing produces
// version 1.0 (2.0 for a header too long for it).
//
// The functions are pure apart from the file they name and are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "support/error.h"

namespace mdlx {

enum class NpyType : std::uint8_t { Int32 = 0, Float = 1, Int8 = 2, UInt8 = 3 };

// Bytes per element of a type.
std::size_t npy_element_size(NpyType type);

// The largest header accepted when reading, in bytes.
inline constexpr std::size_t kNpyMaxHeaderBytes = 1 << 20;
// The most dimensions accepted.
inline constexpr std::size_t kNpyMaxDims = 64;

struct NpyArray {
  NpyType type = NpyType::Float;
  std::vector<std::int64_t> shape;  // () is a scalar of one element
  std::vector<std::uint8_t> bytes;  // element_count() * element size bytes

  // Product of the shape (1 for a scalar); -1 for a negative dimension or
  // a product beyond int64.
  std::int64_t element_count() const;
};

// Parses the bytes of a whole .npy file.
support::Expected<NpyArray> parse_npy(std::span<const std::uint8_t> file);

// Reads and parses a .npy file.
support::Expected<NpyArray> read_npy(const std::filesystem::path& path);

// The bytes of a .npy file holding the array. Fails when the byte count does
// not match the shape or a dimension is negative.
support::Expected<std::vector<std::uint8_t>> format_npy(const NpyArray& array);

// Writes the array as a .npy file, replacing any file at the path.
support::Expected<void> write_npy(const std::filesystem::path& path, const NpyArray& array);

}  // namespace mdlx
