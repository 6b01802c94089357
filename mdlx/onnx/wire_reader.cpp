/*
 * Implements the bounds-checked protobuf reader over a borrowed span. The scalar reads (varint,
 * fixed32, fixed64) check the bytes left before touching them and report failures as Malformed
 * errors at base_ plus a local position, so readers for nested messages report offsets in the
 * outermost buffer. tag(), length_delimited() and message() build on varint(). skip() dispatches
 * on the wire type and walks groups with a fixed-size array instead of recursion. The
 * repeated-field helpers accept one element per tag or a packed length-delimited run, and append
 * to the caller's vector in wire order.
 */
#include "mdlx/onnx/wire_reader.h"

#include <bit>
#include <cstring>
#include <string>

namespace mdlx::onnx {

static_assert(std::endian::native == std::endian::little,
              "the wire format's fixed-width fields are read as little-endian memory");

const char* wire_type_name(WireType t) {
  switch (t) {
    case WireType::Varint: return "varint";
    case WireType::Fixed64: return "fixed64";
    case WireType::Length: return "length-delimited";
    case WireType::StartGroup: return "start-group";
    case WireType::EndGroup: return "end-group";
    case WireType::Fixed32: return "fixed32";
  }
  return "unknown";
}

// `at` is a position within this reader's span; adding base_ makes it absolute. With base 4 and at
// 1, the message ends "at byte 5".
OnnxError WireReader::error(std::size_t at, const char* what) const {
  return OnnxError::malformed(std::string(what) + " at byte " + std::to_string(base_ + at));
}

OnnxResult<std::uint64_t> WireReader::varint() {
  // Errors point at the varint's first byte, not at the byte where decoding stopped.
  const std::size_t start = pos_;
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ >= bytes_.size()) return support::err(error(start, "truncated varint"));
    const std::uint8_t b = bytes_[pos_++];
    // The tenth byte carries only bit 63: anything above it overflows.
    if (i == 9 && b > 1) return support::err(error(start, "varint overflows 64 bits"));
    // Byte i supplies bits 7i to 7i+6. For {0xac, 0x02}, 0x2c | 0x02 << 7 = 44 + 256 = 300.
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return support::err(error(start, "varint longer than 10 bytes"));
}

OnnxResult<FieldTag> WireReader::tag() {
  const std::size_t start = pos_;
  const std::uint64_t v = SUPPORT_TRY(varint());
  // The field number can exceed 32 bits here, so the range check must come before the narrowing
  // cast below.
  const std::uint64_t field = v >> 3;
  const auto type = static_cast<std::uint8_t>(v & 7);
  if (field == 0) return support::err(error(start, "field number 0"));
  if (field > 0x1fffffff) return support::err(error(start, "field number out of range"));
  if (type > 5) return support::err(error(start, "invalid wire type"));
  return FieldTag{static_cast<std::uint32_t>(field), static_cast<WireType>(type)};
}

OnnxResult<std::uint32_t> WireReader::fixed32() {
  // The length check comes first, so a failure leaves pos_ unchanged. memcpy avoids any alignment
  // requirement on the buffer.
  if (remaining() < 4) return support::err(error(pos_, "truncated fixed32"));
  std::uint32_t v;
  std::memcpy(&v, bytes_.data() + pos_, 4);
  pos_ += 4;
  return v;
}

OnnxResult<std::uint64_t> WireReader::fixed64() {
  if (remaining() < 8) return support::err(error(pos_, "truncated fixed64"));
  std::uint64_t v;
  std::memcpy(&v, bytes_.data() + pos_, 8);
  pos_ += 8;
  return v;
}

OnnxResult<Bytes> WireReader::length_delimited() {
  const std::size_t start = pos_;
  const std::uint64_t n = SUPPORT_TRY(varint());
  // n stays 64-bit in the comparison, so a huge length such as 2^62 is rejected before any
  // narrowing to size_t. The returned span borrows the input and does not copy it.
  if (n > remaining()) return support::err(error(start, "length runs past the end of its message"));
  Bytes out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return out;
}

OnnxResult<WireReader> WireReader::message() {
  const std::uint64_t n = SUPPORT_TRY(varint());
  if (n > remaining()) return support::err(error(pos_, "length runs past the end of its message"));
  // base_ + pos_ is the absolute offset of the payload's first byte, so each nested level keeps
  // absolute offsets.
  WireReader sub(bytes_.subspan(pos_, static_cast<std::size_t>(n)), base_ + pos_);
  pos_ += static_cast<std::size_t>(n);
  return sub;
}

OnnxResult<void> WireReader::skip(FieldTag t) {
  switch (t.type) {
    case WireType::Varint: SUPPORT_TRY(varint()); return support::ok;
    case WireType::Fixed64: SUPPORT_TRY(fixed64()); return support::ok;
    case WireType::Fixed32: SUPPORT_TRY(fixed32()); return support::ok;
    case WireType::Length: SUPPORT_TRY(length_delimited()); return support::ok;
    case WireType::EndGroup: return support::err(error(pos_, "end-group tag without a group"));
    case WireType::StartGroup: break;
  }
  // Iterative, so hostile nesting costs no stack: a fixed stack of open groups.
  std::uint32_t open[kMaxGroupDepth];
  int depth = 0;
  open[depth++] = t.field;
  while (depth > 0) {
    // Recorded before the tag is read, so errors point at the offending tag.
    const std::size_t at = pos_;
    // Running out of bytes while depth > 0 means some group was never closed.
    if (done()) return support::err(error(at, "unterminated group"));
    const FieldTag inner = SUPPORT_TRY(tag());
    if (inner.type == WireType::StartGroup) {
      if (depth == kMaxGroupDepth) return support::err(error(at, "groups nested too deep"));
      open[depth++] = inner.field;
    } else if (inner.type == WireType::EndGroup) {
      if (open[depth - 1] != inner.field) return support::err(error(at, "mismatched end-group tag"));
      --depth;
    } else {
      // Only non-group types reach this call, so the recursion is one level deep at most.
      SUPPORT_TRY_VOID(skip(inner));
    }
  }
  return support::ok;
}

OnnxResult<void> expect_wire_type(const WireReader& r, FieldTag t, WireType want, const char* field_name) {
  if (t.type == want) return support::ok;
  // r.offset() is past the tag already read, hence "before byte".
  return support::err(OnnxError::malformed(std::string("field ") + field_name + " has wire type " +
                                           wire_type_name(t.type) + ", expected " + wire_type_name(want) +
                                           " (before byte " + std::to_string(r.offset()) + ")"));
}

namespace {

OnnxResult<void> wrong_repeated_type(const WireReader& r, FieldTag t) {
  return support::err(OnnxError::malformed(std::string("repeated field ") + std::to_string(t.field) +
                                           " has wire type " + wire_type_name(t.type) + " (before byte " +
                                           std::to_string(r.offset()) + ")"));
}

}  // namespace

OnnxResult<void> read_repeated_varint(WireReader& r, FieldTag t, std::vector<std::int64_t>& out) {
  if (t.type == WireType::Varint) {
    // Converts the uint64 to int64 as two's complement: a ten-byte encoding of -1 comes back as
    // -1.
    out.push_back(static_cast<std::int64_t>(SUPPORT_TRY(r.varint())));
    return support::ok;
  }
  if (t.type != WireType::Length) return wrong_repeated_type(r, t);
  // The sub-reader is bounded to the packed run, so a varint cut at the run's end fails instead of
  // reading into the next field.
  WireReader packed = SUPPORT_TRY(r.message());
  // Each element takes at least one byte, so this reserve is bounded by the input.
  out.reserve(out.size() + packed.remaining());
  while (!packed.done()) out.push_back(static_cast<std::int64_t>(SUPPORT_TRY(packed.varint())));
  return support::ok;
}

OnnxResult<void> read_repeated_int32(WireReader& r, FieldTag t, std::vector<std::int32_t>& out) {
  if (t.type == WireType::Varint) {
    // Keeps the low 32 bits: -5 sent as a ten-byte varint becomes 0xfffffffb, which reads back as
    // -5.
    out.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(SUPPORT_TRY(r.varint()))));
    return support::ok;
  }
  if (t.type != WireType::Length) return wrong_repeated_type(r, t);
  WireReader packed = SUPPORT_TRY(r.message());
  out.reserve(out.size() + packed.remaining());
  while (!packed.done()) {
    out.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(SUPPORT_TRY(packed.varint()))));
  }
  return support::ok;
}

OnnxResult<void> read_repeated_float(WireReader& r, FieldTag t, std::vector<float>& out) {
  auto as_float = [](std::uint32_t bits) { return std::bit_cast<float>(bits); };
  if (t.type == WireType::Fixed32) {
    out.push_back(as_float(SUPPORT_TRY(r.fixed32())));
    return support::ok;
  }
  if (t.type != WireType::Length) return wrong_repeated_type(r, t);
  // Taken before the length varint is read, so the error names the start of the run.
  const std::size_t at = r.offset();
  Bytes run = SUPPORT_TRY(r.length_delimited());
  // A run of 7 bytes would leave a partial float, so any length that is not a multiple of 4 is
  // refused.
  if (run.size() % 4 != 0) {
    return support::err(OnnxError::malformed("packed float run of " + std::to_string(run.size()) +
                                             " bytes is not a multiple of 4 at byte " + std::to_string(at)));
  }
  const std::size_t n = run.size() / 4;
  const std::size_t old = out.size();
  out.resize(old + n);
  // Skipped when the run is empty, where the data pointers may be null.
  if (n) std::memcpy(out.data() + old, run.data(), run.size());
  return support::ok;
}

}  // namespace mdlx::onnx
