// Mapping ONNX element types to the runtime's four, and turning a decoded
// tensor's data into one contiguous little-endian element buffer.
//
// The runtime holds f32, i32, i8 and u8. ONNX float, int32, int8 and uint8
// map to their namesakes; bool maps to u8 (bytes as stored, nonzero is
// true); int64 maps to i32 with saturation, so the INT64_MAX that Slice uses
// for "to the end" stays the largest value (INT32_MAX) and INT64_MIN the
// smallest. Every other ONNX type is refused (Unsupported) with its name.
//
// decode_tensor_data checks dims (non-negative, element count and byte size
// without overflow) against the stored data, whichever field holds it, and
// returns either a pointer borrowed from the model block (raw_data of the
// mapped type, aligned for it: no copy) or an owned buffer. A borrowed
// TensorData is valid while the model block lives. External tensors are read
// through the ExternalDataSource given. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mdlx/data_type.h"
#include "mdlx/onnx/external_data.h"
#include "mdlx/onnx/onnx_error.h"
#include "mdlx/onnx/onnx_model.h"

namespace mdlx::onnx {

enum class MappedType { F32, I32, I8, U8 };

const char* mapped_type_name(MappedType t);
// The runtime element type a mapped type is held in.
DataType to_data_type(MappedType t);
std::size_t mapped_type_size(MappedType t);

// The runtime type for an ONNX data type number, or Unsupported.
OnnxResult<MappedType> map_onnx_type(std::int32_t onnx_type);

// Saturating int64 -> int32, the rule for every int64 value the reader maps.
constexpr std::int32_t saturate_to_i32(std::int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

// The element count of dims; Malformed for a negative dimension or a count
// whose size in bytes (at element_size each) would not fit in size_t.
OnnxResult<std::size_t> checked_element_count(const std::vector<std::int64_t>& dims,
                                              std::size_t element_size);

struct TensorData {
  MappedType type = MappedType::F32;
  std::vector<std::int64_t> dims;
  std::size_t count = 0;
  const std::uint8_t* borrowed = nullptr;  // set: the data lives in the model block
  std::vector<std::uint8_t> owned;         // otherwise: count elements of type

  const std::uint8_t* data() const { return borrowed ? borrowed : owned.data(); }
  std::size_t byte_size() const { return count * mapped_type_size(type); }
  bool is_borrowed() const { return borrowed != nullptr; }
};

OnnxResult<TensorData> decode_tensor_data(const OnnxTensor& t, const ExternalDataSource& external);

}  // namespace mdlx::onnx
