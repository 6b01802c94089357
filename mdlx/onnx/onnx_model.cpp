/*
 * Gives readable names to ONNX data-type and attribute-type numbers for error messages, and
 * provides lookups on decoded nodes and models. Both name functions switch over the enumerators
 * with no default, so a number outside the enum falls out of the switch to a fallback. The lookups
 * are linear scans that return the first match.
 */
#include "mdlx/onnx/onnx_model.h"

namespace mdlx::onnx {

std::string onnx_data_type_name(std::int32_t t) {
  switch (static_cast<OnnxDataType>(t)) {
    case OnnxDataType::Undefined: return "undefined";
    case OnnxDataType::Float: return "float";
    case OnnxDataType::Uint8: return "uint8";
    case OnnxDataType::Int8: return "int8";
    case OnnxDataType::Uint16: return "uint16";
    case OnnxDataType::Int16: return "int16";
    case OnnxDataType::Int32: return "int32";
    case OnnxDataType::Int64: return "int64";
    case OnnxDataType::String: return "string";
    case OnnxDataType::Bool: return "bool";
    case OnnxDataType::Float16: return "float16";
    case OnnxDataType::Double: return "double";
    case OnnxDataType::Uint32: return "uint32";
    case OnnxDataType::Uint64: return "uint64";
    case OnnxDataType::Complex64: return "complex64";
    case OnnxDataType::Complex128: return "complex128";
    case OnnxDataType::Bfloat16: return "bfloat16";
  }
  // E.g. 17, which no enumerator covers, gives "type 17".
  return "type " + std::to_string(t);
}

const char* onnx_attr_type_name(OnnxAttrType t) {
  switch (t) {
    case OnnxAttrType::Undefined: return "UNDEFINED";
    case OnnxAttrType::Float: return "FLOAT";
    case OnnxAttrType::Int: return "INT";
    case OnnxAttrType::String: return "STRING";
    case OnnxAttrType::Tensor: return "TENSOR";
    case OnnxAttrType::Graph: return "GRAPH";
    case OnnxAttrType::Floats: return "FLOATS";
    case OnnxAttrType::Ints: return "INTS";
    case OnnxAttrType::Strings: return "STRINGS";
    case OnnxAttrType::Tensors: return "TENSORS";
    case OnnxAttrType::Graphs: return "GRAPHS";
    case OnnxAttrType::SparseTensor: return "SPARSE_TENSOR";
    case OnnxAttrType::SparseTensors: return "SPARSE_TENSORS";
    case OnnxAttrType::TypeProto: return "TYPE_PROTO";
    case OnnxAttrType::TypeProtos: return "TYPE_PROTOS";
  }
  return "UNKNOWN";
}

// Because the first match wins, a later attribute with the same name is never returned.
const OnnxAttribute* OnnxNode::attribute(std::string_view attr_name) const {
  for (const OnnxAttribute& a : attributes) {
    if (a.name == attr_name) return &a;
  }
  return nullptr;
}

// "" and "ai.onnx" count as one domain, so asking for "ai.onnx" finds an import recorded as "",
// and the reverse; the first matching import wins.
std::optional<std::int64_t> OnnxModel::opset_version(std::string_view domain_name) const {
  auto is_default = [](std::string_view d) { return d.empty() || d == "ai.onnx"; };
  for (const OnnxOpsetImport& o : opset_imports) {
    if (o.domain == domain_name || (is_default(o.domain) && is_default(domain_name))) return o.version;
  }
  return std::nullopt;
}

}  // namespace mdlx::onnx
