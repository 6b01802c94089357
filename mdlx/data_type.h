// DataType: the element types a tensor can hold.
//
// The numeric codes are those of the model file (0 Int32, 1 Float, 2 Int8,
// 3 UInt8), so a code read from a file converts with data_type_from_code.
// Everything here is constexpr and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mdlx {

enum class DataType : std::uint8_t { Int32 = 0, Float = 1, Int8 = 2, UInt8 = 3 };

// Size of one element in bytes.
constexpr std::size_t element_size(DataType t) {
  return (t == DataType::Int32 || t == DataType::Float) ? 4 : 1;
}

// "int32", "float", "int8" or "uint8".
constexpr std::string_view data_type_name(DataType t) {
  switch (t) {
    case DataType::Int32: return "int32";
    case DataType::Float: return "float";
    case DataType::Int8: return "int8";
    case DataType::UInt8: return "uint8";
  }
  return "unknown";
}

// The type for a model-file code, or nullopt for codes above 3.
constexpr std::optional<DataType> data_type_from_code(unsigned code) {
  if (code > 3) return std::nullopt;
  return static_cast<DataType>(code);
}

// The DataType of a C++ element type: data_type_of<float> is Float.
template <class T>
struct DataTypeOf;
template <>
struct DataTypeOf<std::int32_t> {
  static constexpr DataType value = DataType::Int32;
};
template <>
struct DataTypeOf<float> {
  static constexpr DataType value = DataType::Float;
};
template <>
struct DataTypeOf<std::int8_t> {
  static constexpr DataType value = DataType::Int8;
};
template <>
struct DataTypeOf<std::uint8_t> {
  static constexpr DataType value = DataType::UInt8;
};
template <class T>
inline constexpr DataType data_type_of = DataTypeOf<T>::value;

}  // namespace mdlx
