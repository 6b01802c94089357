// The decoded form of an ONNX model: plain structs, one per message kind
// the reader uses, filled by decode_onnx_model (onnx_decoder.h).
//
// Strings are copied; large payloads are not: a tensor's raw_data is a span
// borrowed from the model block, so an OnnxModel is valid only while the
// bytes it was decoded from live. Element types are kept as ONNX numbers
// (OnnxDataType); onnx_tensor_data.h maps them to the runtime's four types.
// Absent optional node inputs and outputs are empty names, as on the wire.
// The structs are move-only (body graphs are owned through unique_ptr) and
// immutable after decoding, so they may be read from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mdlx::onnx {

// TensorProto.DataType numbers.
enum class OnnxDataType : std::int32_t {
  Undefined = 0,
  Float = 1,
  Uint8 = 2,
  Int8 = 3,
  Uint16 = 4,
  Int16 = 5,
  Int32 = 6,
  Int64 = 7,
  String = 8,
  Bool = 9,
  Float16 = 10,
  Double = 11,
  Uint32 = 12,
  Uint64 = 13,
  Complex64 = 14,
  Complex128 = 15,
  Bfloat16 = 16,
};

// The ONNX name of a data type number ("float", "int64", ...), or "type N".
std::string onnx_data_type_name(std::int32_t t);

// Where an external tensor's bytes are, from its external_data entries.
struct OnnxExternalRef {
  std::string location;  // relative to the model's folder
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;  // absent: the tensor's own size
};

struct OnnxTensor {
  enum class Storage {
    Raw,       // raw_data: little-endian elements, borrowed from the model block
    Typed,     // float_data / int32_data / int64_data
    External,  // data_location EXTERNAL: see external
  };

  std::string name;
  std::int32_t data_type = 0;  // an OnnxDataType number
  std::vector<std::int64_t> dims;
  Storage storage = Storage::Typed;
  std::span<const std::uint8_t> raw_data;
  std::vector<float> float_data;
  std::vector<std::int32_t> int32_data;  // also int8, uint8, int16, uint16, bool, float16 bits
  std::vector<std::int64_t> int64_data;
  // Element counts of the typed fields this reader does not map (double_data,
  // uint64_data, string_data), kept only so a mismatch can be reported.
  std::size_t other_typed_count = 0;
  OnnxExternalRef external;
};

// One dimension of a declared shape: fixed, symbolic (named) or unknown.
struct OnnxDim {
  std::optional<std::int64_t> value;
  std::string param;  // non-empty: a symbolic dimension
  bool is_fixed() const { return value.has_value(); }
  bool is_symbolic() const { return !value && !param.empty(); }
};

struct OnnxType {
  enum class Kind { Unknown, Tensor, Sequence, Optional, Map, SparseTensor };
  Kind kind = Kind::Unknown;
  std::int32_t elem_type = 0;                 // Tensor / SparseTensor: an OnnxDataType number, 0 if absent
  std::optional<std::vector<OnnxDim>> shape;  // absent: rank unknown
  std::unique_ptr<OnnxType> elem;             // Sequence / Optional: the element type, if given
};

struct OnnxValueInfo {
  std::string name;
  OnnxType type;
};

struct OnnxGraph;

// AttributeProto.AttributeType numbers.
enum class OnnxAttrType : std::int32_t {
  Undefined = 0,
  Float = 1,
  Int = 2,
  String = 3,
  Tensor = 4,
  Graph = 5,
  Floats = 6,
  Ints = 7,
  Strings = 8,
  Tensors = 9,
  Graphs = 10,
  SparseTensor = 11,
  SparseTensors = 12,
  TypeProto = 13,
  TypeProtos = 14,
};

const char* onnx_attr_type_name(OnnxAttrType t);

// One attribute: the field named by type holds its value. An attribute
// without a type field takes the type of the value it carries.
struct OnnxAttribute {
  std::string name;
  OnnxAttrType type = OnnxAttrType::Undefined;
  float f = 0.0f;
  std::int64_t i = 0;
  std::string s;  // bytes, not necessarily UTF-8
  std::optional<OnnxTensor> t;
  std::unique_ptr<OnnxGraph> g;
  std::vector<float> floats;
  std::vector<std::int64_t> ints;
  std::vector<std::string> strings;
  std::vector<OnnxTensor> tensors;
  std::vector<OnnxGraph> graphs;
  std::string ref_attr_name;  // set only inside function bodies
};

struct OnnxNode {
  std::string name;
  std::string op_type;
  std::string domain;  // "" and "ai.onnx" are the default domain
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<OnnxAttribute> attributes;

  // The attribute of that name, or nullptr.
  const OnnxAttribute* attribute(std::string_view attr_name) const;
};

struct OnnxGraph {
  std::string name;
  std::vector<OnnxNode> nodes;
  std::vector<OnnxTensor> initializers;
  std::vector<OnnxValueInfo> inputs;
  std::vector<OnnxValueInfo> outputs;
  std::vector<OnnxValueInfo> value_info;
};

struct OnnxOpsetImport {
  std::string domain;
  std::int64_t version = 0;
};

struct OnnxModel {
  std::int64_t ir_version = 0;
  std::vector<OnnxOpsetImport> opset_imports;
  std::string producer_name;
  std::string producer_version;
  std::string domain;
  std::int64_t model_version = 0;
  std::vector<std::pair<std::string, std::string>> metadata_props;
  OnnxGraph graph;

  // The opset version imported for a domain ("" and "ai.onnx" alike), or nullopt.
  std::optional<std::int64_t> opset_version(std::string_view domain_name) const;
};

}  // namespace mdlx::onnx
