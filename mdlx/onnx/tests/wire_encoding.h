// Hand encoding of protobuf wire bytes for the ONNX decoding tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace mdlx::onnx::testing {

using Buf = std::vector<std::uint8_t>;

// Emits 7 bits per byte, lowest first, setting the high bit while more bits remain: 300 gives 0xac
// 0x02, and 0 still gives one byte because the do-while body always runs once.
inline Buf varint(std::uint64_t v) {
  Buf b;
  do {
    std::uint8_t byte = v & 0x7f;
    v >>= 7;
    if (v) byte |= 0x80;
    b.push_back(byte);
  } while (v);
  return b;
}

inline Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The tag is the field number shifted left 3 bits, OR'd with the wire type: field 1 with type 0
// gives 0x08, field 7 with type 2 gives 0x3a.
inline Buf tag(std::uint32_t field, int wire) { return varint((std::uint64_t{field} << 3) | wire); }
inline Buf vfield(std::uint32_t field, std::uint64_t v) { return cat({tag(field, 0), varint(v)}); }
inline Buf lfield(std::uint32_t field, const Buf& payload) {
  return cat({tag(field, 2), varint(payload.size()), payload});
}
inline Buf sfield(std::uint32_t field, std::string_view s) { return lfield(field, Buf(s.begin(), s.end())); }
// The float's bytes go out in host order.
inline Buf f32field(std::uint32_t field, float f) {
  Buf b = tag(field, 5);
  std::uint8_t raw[4];
  std::memcpy(raw, &f, 4);
  b.insert(b.end(), raw, raw + 4);
  return b;
}
// Takes raw bits rather than a double and writes them least significant byte first.
inline Buf f64field(std::uint32_t field, std::uint64_t v) {
  Buf b = tag(field, 1);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

}  // namespace mdlx::onnx::testing
