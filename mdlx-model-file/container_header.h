// The mdlx container: the optional 32-byte header in front of the model data.
//
// A file that starts with "MDLX" is a container: the header names the
// model-data segment (a FlatBuffers buffer) and the tensor-data segment that
// external constants address. Any other file is headerless: all of it is
// model data and there is no tensor-data segment. read_container only
// decides the form and checks the header; it copies nothing, and the spans
// it returns point into the caller's bytes, which must outlive them.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/error.h"
#include "support/result.h"

namespace mdlx::model_file {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::uint32_t kFileVersion = 2;

// Why a header was refused. The payload of the loader's InvalidHeader.
class HeaderError final : public support::ErrorBase<HeaderError> {
 public:
  enum Kind : std::uint8_t {
    TooShort = 0,
    UnsupportedVersion = 1,
    // Never produced: bytes without the magic are read as headerless.
    InvalidMagic = 2,
    InvalidOffset = 3,
    InvalidLength = 4,
  };

  HeaderError(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design
  Kind kind() const { return kind_; }
  bool operator==(const HeaderError& other) const { return kind_ == other.kind_; }

  std::string message() const override;
  // The variant name, such as "TooShort".
  std::string debug() const override;

 private:
  Kind kind_;
};

// Where the segments of one file lie.
struct Container {
  bool has_header = false;
  // The FlatBuffers model data; positions inside it count from its start.
  std::span<const std::uint8_t> model_data;
  // Start of the tensor-data segment from the start of the file; 0 and
  // meaningless without a header.
  std::uint64_t tensor_data_offset = 0;
  // The tensor-data segment, from its offset to the end of the file; empty
  // without a header (and possibly empty with one).
  std::span<const std::uint8_t> tensor_data;
};

// Decides the form of `bytes` and checks the header, in this order:
// length, version, model-data offset, model-data length, tensor-data offset.
// Each header field is read only after the length check that covers it.
support::Result<Container, HeaderError> read_container(std::span<const std::uint8_t> bytes);

}  // namespace mdlx::model_file
