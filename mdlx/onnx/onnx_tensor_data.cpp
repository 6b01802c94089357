/*
 * Turns a decoded ONNX tensor into a TensorData holding one of four mapped element types, either
 * pointing into raw_data in place or filling an owned buffer. decode_tensor_data first maps the
 * ONNX type, so unsupported types fail before anything else is read. It then computes the element
 * count with overflow checks, sized by the stored element width, and branches on storage: raw
 * bytes, an external read through the given ExternalDataSource, or the typed repeated fields.
 * Int64 is the one type whose stored size (8) differs from its mapped size (4). Its values are
 * narrowed with saturate_to_i32 wherever they are stored, so int64 data is always copied and never
 * borrowed.
 */
#include "mdlx/onnx/onnx_tensor_data.h"

#include <cstring>
#include <limits>
#include <string>

namespace mdlx::onnx {
namespace {

// Label placed in error messages: a tensor named W gives `tensor "W"`, and an unnamed one gives
// the bare word tensor.
std::string tensor_where(const OnnxTensor& t) {
  return t.name.empty() ? std::string("tensor") : "tensor \"" + t.name + "\"";
}

// Bytes per element as ONNX stores the type in raw_data and external files.
std::size_t stored_size(OnnxDataType t) {
  // Reached from decode_tensor_data only after map_onnx_type has accepted the type, so the default
  // case sees just uint8, int8 and bool.
  switch (t) {
    case OnnxDataType::Int64: return 8;
    case OnnxDataType::Float:
    case OnnxDataType::Int32: return 4;
    default: return 1;  // uint8, int8, bool
  }
}

// Converts count stored elements at src into the mapped buffer.
void convert_stored(OnnxDataType t, const std::uint8_t* src, std::size_t count,
                    std::vector<std::uint8_t>& out) {
  // src may be unaligned inside raw_data or a read buffer, so each 8-byte value is loaded with
  // memcpy. For 3 elements, 24 stored bytes become 12 output bytes.
  if (t == OnnxDataType::Int64) {
    out.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
      std::int64_t v;
      std::memcpy(&v, src + i * 8, 8);
      const std::int32_t w = saturate_to_i32(v);
      std::memcpy(out.data() + i * 4, &w, 4);
    }
    return;
  }
  // Every type except int64 keeps its stored layout, so a plain copy of count * stored_size bytes
  // is enough.
  out.assign(src, src + count * stored_size(t));
}

}  // namespace

DataType to_data_type(MappedType t) {
  switch (t) {
    case MappedType::F32: return DataType::Float;
    case MappedType::I32: return DataType::Int32;
    case MappedType::I8: return DataType::Int8;
    case MappedType::U8: return DataType::UInt8;
  }
  return DataType::Float;
}

const char* mapped_type_name(MappedType t) {
  switch (t) {
    case MappedType::F32: return "f32";
    case MappedType::I32: return "i32";
    case MappedType::I8: return "i8";
    case MappedType::U8: return "u8";
  }
  return "?";
}

// F32 and I32 take 4 bytes and I8 and U8 take 1. decode_tensor_data uses this for the alignment
// test before borrowing.
std::size_t mapped_type_size(MappedType t) { return t == MappedType::F32 || t == MappedType::I32 ? 4 : 1; }

// Int64 is accepted here as I32 and is narrowed when its data is decoded. Bool is held as U8
// bytes.
OnnxResult<MappedType> map_onnx_type(std::int32_t onnx_type) {
  switch (static_cast<OnnxDataType>(onnx_type)) {
    case OnnxDataType::Float: return MappedType::F32;
    case OnnxDataType::Int32:
    case OnnxDataType::Int64: return MappedType::I32;
    case OnnxDataType::Int8: return MappedType::I8;
    case OnnxDataType::Uint8:
    case OnnxDataType::Bool: return MappedType::U8;
    default: break;
  }
  return support::err(
      OnnxError::unsupported("element type " + onnx_data_type_name(onnx_type) +
                             " is not supported (float, int32, int64, int8, uint8 and bool are)"));
}

OnnxResult<std::size_t> checked_element_count(const std::vector<std::int64_t>& dims,
                                              std::size_t element_size) {
  // limit is the largest count whose byte size still fits in size_t. An element_size of 0 is
  // treated as 1 so the division is defined.
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / (element_size ? element_size : 1);
  std::size_t count = 1;
  bool zero = false;
  // A first pass rejects any negative dimension and notes any zero before anything is multiplied.
  // With empty dims (a scalar), count stays 1.
  for (std::int64_t d : dims) {
    if (d < 0) return support::err(OnnxError::malformed("negative dimension " + std::to_string(d)));
    if (d == 0) zero = true;
  }
  // Any zero dimension gives an empty tensor, so {0, INT64_MAX} yields 0 rather than an overflow
  // error.
  if (zero) return std::size_t{0};
  for (std::int64_t d : dims) {
    const auto u = static_cast<std::uint64_t>(d);
    // Both tests run before the multiply, so count * u never wraps. With a 64-bit size_t and
    // element_size 4, limit is 2^62 - 1, so a dimension of 2^62 is refused.
    if (u > limit || count > limit / u)
      return support::err(OnnxError::malformed("dimensions multiply to more elements than memory can hold"));
    count *= static_cast<std::size_t>(u);
  }
  return count;
}

OnnxResult<TensorData> decode_tensor_data(const OnnxTensor& t, const ExternalDataSource& external) {
  const std::string where = tensor_where(t);
  TensorData out;
  out.type = SUPPORT_TRY(within(map_onnx_type(t.data_type), where));
  const auto onnx_type = static_cast<OnnxDataType>(t.data_type);
  // The count is checked against the stored width, 8 for int64, so want_bytes below cannot
  // overflow either.
  const std::size_t size = stored_size(onnx_type);
  out.dims = t.dims;
  out.count = SUPPORT_TRY(within(checked_element_count(t.dims, size), where));
  const std::size_t want_bytes = out.count * size;

  // Builds a Malformed error such as `tensor "w" has 4 bytes of data for 2 elements of float`.
  auto mismatch = [&](std::size_t have, const char* unit) {
    return support::err(OnnxError::malformed(where + " has " + std::to_string(have) + " " + unit +
                                             " of data for " + std::to_string(out.count) + " elements of " +
                                             onnx_data_type_name(t.data_type)));
  };

  switch (t.storage) {
    case OnnxTensor::Storage::Raw: {
      if (t.raw_data.size() != want_bytes) return mismatch(t.raw_data.size(), "bytes");
      // Borrowing needs three things: the same layout (not int64), at least one element, and a
      // pointer aligned to the mapped element size. Anything else is copied into owned, and an
      // empty tensor leaves owned empty.
      const bool same_layout = onnx_type != OnnxDataType::Int64;
      const auto addr = reinterpret_cast<std::uintptr_t>(t.raw_data.data());
      if (same_layout && out.count > 0 && addr % mapped_type_size(out.type) == 0) {
        // The result now points into the bytes behind raw_data and is valid only while they live.
        out.borrowed = t.raw_data.data();
      } else {
        convert_stored(onnx_type, t.raw_data.data(), out.count, out.owned);
      }
      return out;
    }
    case OnnxTensor::Storage::External: {
      // A declared length is checked before any read is attempted.
      if (t.external.length && *t.external.length != want_bytes)
        return mismatch(static_cast<std::size_t>(*t.external.length), "external bytes");
      std::vector<std::uint8_t> bytes;
      // Nothing is read for an empty tensor. The returned size is checked again below, whatever
      // the source returned.
      if (want_bytes > 0) bytes = SUPPORT_TRY(within(external.read(t.external, want_bytes), where));
      if (bytes.size() != want_bytes) return mismatch(bytes.size(), "external bytes");
      // External bytes are never borrowed: int64 is narrowed, and other types take the read buffer
      // by move.
      if (onnx_type == OnnxDataType::Int64) {
        convert_stored(onnx_type, bytes.data(), out.count, out.owned);
      } else {
        out.owned = std::move(bytes);
      }
      return out;
    }
    // Typed storage leaves this switch and is handled by the per-type checks below.
    case OnnxTensor::Storage::Typed: break;
  }

  // Typed fields: float in float_data, int64 in int64_data, the narrower
  // integer types and bool in int32_data.
  const std::size_t others = t.other_typed_count;
  switch (onnx_type) {
    case OnnxDataType::Float: {
      // The reported count adds other_typed_count to this field's size. The check itself compares
      // only the field that holds this type.
      if (t.float_data.size() != out.count) return mismatch(t.float_data.size() + others, "values");
      out.owned.resize(out.count * 4);
      // Guarded so an empty vector's data() is never passed to memcpy.
      if (out.count) std::memcpy(out.owned.data(), t.float_data.data(), out.count * 4);
      return out;
    }
    case OnnxDataType::Int64: {
      if (t.int64_data.size() != out.count) return mismatch(t.int64_data.size() + others, "values");
      out.owned.resize(out.count * 4);
      for (std::size_t i = 0; i < out.count; ++i) {
        const std::int32_t w = saturate_to_i32(t.int64_data[i]);
        std::memcpy(out.owned.data() + i * 4, &w, 4);
      }
      return out;
    }
    case OnnxDataType::Int32: {
      if (t.int32_data.size() != out.count) return mismatch(t.int32_data.size() + others, "values");
      out.owned.resize(out.count * 4);
      if (out.count) std::memcpy(out.owned.data(), t.int32_data.data(), out.count * 4);
      return out;
    }
    // The cast through uint32 keeps the low byte: -1 becomes 0xFF (int8 -1), and 200 stays 200.
    default: {  // int8, uint8, bool: one byte each, the low byte of the int32 value
      if (t.int32_data.size() != out.count) return mismatch(t.int32_data.size() + others, "values");
      out.owned.resize(out.count);
      for (std::size_t i = 0; i < out.count; ++i)
        out.owned[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(t.int32_data[i]));
      return out;
    }
  }
}

}  // namespace mdlx::onnx
