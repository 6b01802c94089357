/*
 * Reads the optional container header of a model file. Bytes without the magic are taken whole as
 * model data. Otherwise the version, the data segment's offset and length, and the tensor offset
 * are read little-endian. Each is checked against the buffer before the result's spans are sliced
 * from the caller's bytes.
 */
#include "mdlx-model-file/container_header.h"

#include <cstring>

namespace mdlx::model_file {

namespace {

// Assembles the value byte by byte, so the result is little-endian whatever the host order.
std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint64_t read_u64(const std::uint8_t* p) {
  return std::uint64_t{read_u32(p)} | std::uint64_t{read_u32(p + 4)} << 32;
}

}  // namespace

std::string HeaderError::message() const {
  switch (kind_) {
    case TooShort: return "header is too short";
    case UnsupportedVersion: return "unsupported file version";
    case InvalidMagic: return "incorrect file magic";
    case InvalidOffset: return "segment offset is invalid";
    case InvalidLength: return "segment length is invalid";
  }
  // Reached only when kind_ holds a value outside the listed kinds.
  return "invalid header";
}

std::string HeaderError::debug() const {
  switch (kind_) {
    case TooShort: return "TooShort";
    case UnsupportedVersion: return "UnsupportedVersion";
    case InvalidMagic: return "InvalidMagic";
    case InvalidOffset: return "InvalidOffset";
    case InvalidLength: return "InvalidLength";
  }
  return "HeaderError";
}

support::Result<Container, HeaderError> read_container(std::span<const std::uint8_t> bytes) {
  using support::err;
  const std::uint64_t n = bytes.size();
  if (n < 4) return err(HeaderError(HeaderError::TooShort));

  Container c;
  // Missing magic is not an error: the whole buffer becomes model data and has_header keeps its
  // default.
  if (std::memcmp(bytes.data(), "MDLX", 4) != 0) {
    c.model_data = bytes;
    return c;
  }
  // Length is checked again before each field is read, so no read goes past the buffer.
  if (n < 8) return err(HeaderError(HeaderError::TooShort));
  if (read_u32(bytes.data() + 4) != kFileVersion) {
    return err(HeaderError(HeaderError::UnsupportedVersion));
  }
  if (n < 16) return err(HeaderError(HeaderError::TooShort));

  const std::uint64_t data_offset = read_u64(bytes.data() + 8);
  if (data_offset < kHeaderSize || data_offset > n) {
    return err(HeaderError(HeaderError::InvalidOffset));
  }
  // From here n >= 32, so the whole header lies inside the bytes.
  const std::uint64_t data_length = read_u64(bytes.data() + 16);
  // Comparing against n - data_offset, where data_offset <= n, avoids overflow in data_offset +
  // data_length.
  if (data_length > n - data_offset) return err(HeaderError(HeaderError::InvalidLength));

  const std::uint64_t tensor_offset = read_u64(bytes.data() + 24);
  // An offset equal to n is accepted and gives an empty tensor span.
  if (tensor_offset < kHeaderSize || tensor_offset > n) {
    return err(HeaderError(HeaderError::InvalidOffset));
  }

  c.has_header = true;
  c.model_data = bytes.subspan(data_offset, data_length);
  c.tensor_data_offset = tensor_offset;
  c.tensor_data = bytes.subspan(tensor_offset);
  return c;
}

}  // namespace mdlx::model_file
