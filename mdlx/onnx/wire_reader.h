// WireReader: a bounds-checked reader of the protobuf wire format.
//
// A message on the wire is a sequence of fields, each a varint tag
// (field number << 3 | wire type) followed by its payload: a varint (type 0),
// 8 little-endian bytes (1), a varint length and that many bytes (2), a
// group up to the matching end-group tag (3 and 4, obsolete but skippable),
// or 4 little-endian bytes (5). The reader walks one message over a borrowed
// byte span; it never reads outside the span, and every failure (truncation,
// an over-long or overflowing varint, a length past the end, field number 0,
// wire types 6 and 7, an unmatched end group, groups nested too deep) is an
// OnnxError of kind Malformed naming the byte offset. Offsets are counted
// from the start of the outermost block, so nested readers report positions
// a user can find in the file.
//
// A WireReader borrows its bytes and is not thread-safe; it is cheap to copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mdlx/onnx/onnx_error.h"

namespace mdlx::onnx {

using Bytes = std::span<const std::uint8_t>;

enum class WireType : std::uint8_t {
  Varint = 0,
  Fixed64 = 1,
  Length = 2,
  StartGroup = 3,
  EndGroup = 4,
  Fixed32 = 5,
};

const char* wire_type_name(WireType t);

struct FieldTag {
  std::uint32_t field = 0;
  WireType type = WireType::Varint;
};

// Zigzag decoding of sint32/sint64 payloads.
constexpr std::int64_t zigzag_decode64(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}
constexpr std::int32_t zigzag_decode32(std::uint32_t v) {
  return static_cast<std::int32_t>(v >> 1) ^ -static_cast<std::int32_t>(v & 1);
}

class WireReader {
 public:
  // base: the offset of bytes[0] in the outermost block, for messages.
  explicit WireReader(Bytes bytes, std::size_t base = 0) : bytes_(bytes), base_(base) {}

  bool done() const { return pos_ >= bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  // Absolute offset of the next byte.
  std::size_t offset() const { return base_ + pos_; }

  // The next tag; rejects field number 0 and wire types 6 and 7.
  OnnxResult<FieldTag> tag();
  // A varint of at most 10 bytes whose value fits 64 bits.
  OnnxResult<std::uint64_t> varint();
  OnnxResult<std::uint32_t> fixed32();
  OnnxResult<std::uint64_t> fixed64();
  // A length-delimited payload, checked against the remaining bytes.
  OnnxResult<Bytes> length_delimited();
  // A reader over a length-delimited payload (an embedded message).
  OnnxResult<WireReader> message();
  // Skips the payload of a field whose tag was just read. Groups are skipped
  // to their matching end tag, nested at most kMaxGroupDepth deep.
  OnnxResult<void> skip(FieldTag t);

  static constexpr int kMaxGroupDepth = 32;

 private:
  OnnxError error(std::size_t at, const char* what) const;

  Bytes bytes_;
  std::size_t base_;
  std::size_t pos_ = 0;
};

// Repeated scalar fields arrive either packed (one length-delimited run) or
// one element per tag, possibly mixed; these append the payload of the field
// whose tag t was just read to out. A wrong wire type is Malformed.
OnnxResult<void> read_repeated_varint(WireReader& r, FieldTag t, std::vector<std::int64_t>& out);
// int32 elements: sign-extended varints truncated to 32 bits.
OnnxResult<void> read_repeated_int32(WireReader& r, FieldTag t, std::vector<std::int32_t>& out);
OnnxResult<void> read_repeated_float(WireReader& r, FieldTag t, std::vector<float>& out);

// Checks that the tag t has wire type want; the message names the field.
OnnxResult<void> expect_wire_type(const WireReader& r, FieldTag t, WireType want, const char* field_name);

}  // namespace mdlx::onnx
