/*
 * Decodes ONNX protobuf bytes into OnnxModel and OnnxTensor values using WireReader.
 * decode_onnx_model reads the top-level fields and descends from graph to node to attribute, and
 * from there to a tensor or a nested graph; value infos descend to a type and then a shape. Each
 * decoder loops over tags, handles the fields it maps and skips the rest. Errors from nested
 * decoders are wrapped with context through within(): graph name, node index and name,
 * initializer, attribute or value. When decoding stopped before a name was reached, peek_string
 * recovers it. Graph and type nesting are bounded by kMaxGraphDepth and kMaxTypeDepth.
 */
#include "mdlx/onnx/onnx_decoder.h"

#include <bit>
#include <limits>
#include <string>
#include <string_view>

namespace mdlx::onnx {
namespace {

// Field numbers of the ONNX messages, from the public description of the format.
namespace model_field {
constexpr std::uint32_t kIrVersion = 1, kProducerName = 2, kProducerVersion = 3, kDomain = 4,
                        kModelVersion = 5, kGraph = 7, kOpsetImport = 8, kMetadataProps = 14;
}
namespace opset_field {
constexpr std::uint32_t kDomain = 1, kVersion = 2;
}
namespace entry_field {
constexpr std::uint32_t kKey = 1, kValue = 2;
}
namespace graph_field {
constexpr std::uint32_t kNode = 1, kName = 2, kInitializer = 5, kInput = 11, kOutput = 12, kValueInfo = 13,
                        kSparseInitializer = 15;
}
namespace node_field {
constexpr std::uint32_t kInput = 1, kOutput = 2, kName = 3, kOpType = 4, kAttribute = 5, kDomain = 7;
}
namespace attr_field {
constexpr std::uint32_t kName = 1, kF = 2, kI = 3, kS = 4, kT = 5, kG = 6, kFloats = 7, kInts = 8,
                        kStrings = 9, kTensors = 10, kGraphs = 11, kTp = 14, kTypeProtos = 15, kType = 20,
                        kRefAttrName = 21, kSparseTensor = 22, kSparseTensors = 23;
}
namespace tensor_field {
constexpr std::uint32_t kDims = 1, kDataType = 2, kSegment = 3, kFloatData = 4, kInt32Data = 5,
                        kStringData = 6, kInt64Data = 7, kName = 8, kRawData = 9, kDoubleData = 10,
                        kUint64Data = 11, kExternalData = 13, kDataLocation = 14;
// The two accepted data_location values; decode_tensor rejects any other value.
constexpr std::uint64_t kLocationDefault = 0, kLocationExternal = 1;
}  // namespace tensor_field
namespace value_info_field {
constexpr std::uint32_t kName = 1, kType = 2;
}
namespace type_field {
constexpr std::uint32_t kTensorType = 1, kSequenceType = 4, kMapType = 5, kSparseTensorType = 8,
                        kOptionalType = 9;
// TypeProto.Tensor / SparseTensor, Sequence and Optional.
constexpr std::uint32_t kElemType = 1, kShape = 2;
}  // namespace type_field
namespace shape_field {
constexpr std::uint32_t kDim = 1;
// Fields of one Dimension message inside a shape's dim field; they have their own numbering,
// though kDimValue shares the value 1 with kDim.
constexpr std::uint32_t kDimValue = 1, kDimParam = 2;
}  // namespace shape_field

// Evaluates a Result; on error returns it with "<where>: " prefixed
// (where is evaluated only then).
#define ONNX_TRY(expr, where)                                                            \
  ({                                                                                     \
    auto onnx_try_r_ = (expr);                                                           \
    if (!onnx_try_r_) return support::err(std::move(onnx_try_r_).error().within(where)); \
    std::move(onnx_try_r_).value();                                                      \
  })

// Same as ONNX_TRY, for results that carry no value.
#define ONNX_TRY_VOID(expr, where)                                                       \
  do {                                                                                   \
    auto onnx_try_r_ = (expr);                                                           \
    if (!onnx_try_r_) return support::err(std::move(onnx_try_r_).error().within(where)); \
  } while (0)

// Unlike external_data.cpp's quoted, this one inserts the bytes as they are, with no lossy
// conversion.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Checks the wire type first, so a field with the right number but the wrong encoding is an error
// rather than being misread.
OnnxResult<std::string> read_string(WireReader& r, FieldTag t, const char* name) {
  SUPPORT_TRY_VOID(expect_wire_type(r, t, WireType::Length, name));
  Bytes b = SUPPORT_TRY(r.length_delimited());
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

OnnxResult<std::int64_t> read_int64(WireReader& r, FieldTag t, const char* name) {
  SUPPORT_TRY_VOID(expect_wire_type(r, t, WireType::Varint, name));
  // Varints are read as uint64, and the cast keeps the bits, so a negative int64 encoded in ten
  // bytes comes back negative.
  return static_cast<std::int64_t>(SUPPORT_TRY(r.varint()));
}

// int32 and enum fields: negative values arrive sign-extended to 64 bits.
OnnxResult<std::int32_t> read_int32(WireReader& r, FieldTag t, const char* name) {
  // Example: -1 arrives as the varint 2^64 - 1, read_int64 turns it back into -1, and -1 fits;
  // 2^32 is rejected.
  const std::int64_t v = SUPPORT_TRY(read_int64(r, t, name));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return support::err(OnnxError::malformed(std::string("field ") + name + " value " + std::to_string(v) +
                                             " does not fit 32 bits"));
  }
  return static_cast<std::int32_t>(v);
}

// Returns a reader limited to the embedded message's bytes, while r moves past them.
OnnxResult<WireReader> read_message(WireReader& r, FieldTag t, const char* name) {
  SUPPORT_TRY_VOID(expect_wire_type(r, t, WireType::Length, name));
  return r.message();
}

// Counts the elements of a repeated field we do not map; checks its wire form.
OnnxResult<void> count_repeated(WireReader& r, FieldTag t, std::size_t fixed_width, std::size_t& count) {
  // The packed form is one length-delimited run holding many values. Varint runs are decoded one
  // value at a time to count them; fixed-width runs are divided, so 24 bytes of doubles count 3
  // and 20 bytes fail. In the unpacked form each tag carries one value, which is skipped and
  // counted. count is added to, never reset.
  if (t.type == WireType::Length) {
    WireReader run = SUPPORT_TRY(r.message());
    if (fixed_width == 0) {
      while (!run.done()) {
        SUPPORT_TRY(run.varint());
        ++count;
      }
    } else {
      if (run.remaining() % fixed_width != 0)
        return support::err(OnnxError::malformed("packed run of fixed-width values has a partial element"));
      count += run.remaining() / fixed_width;
    }
    return support::ok;
  }
  SUPPORT_TRY_VOID(r.skip(t));
  ++count;
  return support::ok;
}

// A missing key or value stays empty, and a repeated one keeps the last value.
OnnxResult<std::pair<std::string, std::string>> decode_entry(WireReader r) {
  std::pair<std::string, std::string> e;
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    if (t.field == entry_field::kKey) {
      e.first = SUPPORT_TRY(read_string(r, t, "key"));
    } else if (t.field == entry_field::kValue) {
      e.second = SUPPORT_TRY(read_string(r, t, "value"));
    } else {
      SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  return e;
}

// A decimal u64 as external_data writes it; nothing else accepted.
OnnxResult<std::uint64_t> parse_decimal(const std::string& key, const std::string& text) {
  // The largest uint64 has 20 digits, so longer text fails before the loop.
  if (text.empty() || text.size() > 20)
    return support::err(
        OnnxError::malformed("external data " + key + " " + quoted(text) + " is not a number"));
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return support::err(
          OnnxError::malformed("external data " + key + " " + quoted(text) + " is not a number"));
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before the multiply: "18446744073709551615" passes and "18446744073709551616" fails
    // at its last digit.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
      return support::err(
          OnnxError::malformed("external data " + key + " " + quoted(text) + " is too large"));
    v = v * 10 + d;
  }
  return v;
}

// Gathers all fields in one pass and decides the storage only after the loop, because
// data_location and external_data may come in any order. string, double and uint64 data are not
// kept, only counted in other_typed_count, so their presence stays visible.
OnnxResult<OnnxTensor> decode_tensor(WireReader r) {
  OnnxTensor out;
  bool has_raw = false;
  std::uint64_t location = tensor_field::kLocationDefault;
  std::vector<std::pair<std::string, std::string>> external;
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    switch (t.field) {
      case tensor_field::kDims: SUPPORT_TRY_VOID(read_repeated_varint(r, t, out.dims)); break;
      case tensor_field::kDataType: out.data_type = SUPPORT_TRY(read_int32(r, t, "data_type")); break;
      case tensor_field::kSegment:
        // A segmented tensor fails the whole decode instead of being skipped.
        return support::err(OnnxError::unsupported("segmented tensors are not supported"));
      case tensor_field::kFloatData: SUPPORT_TRY_VOID(read_repeated_float(r, t, out.float_data)); break;
      case tensor_field::kInt32Data: SUPPORT_TRY_VOID(read_repeated_int32(r, t, out.int32_data)); break;
      case tensor_field::kInt64Data: SUPPORT_TRY_VOID(read_repeated_varint(r, t, out.int64_data)); break;
      case tensor_field::kStringData:
        SUPPORT_TRY_VOID(expect_wire_type(r, t, WireType::Length, "string_data"));
        // The string's bytes are consumed and discarded; only the count grows.
        SUPPORT_TRY(r.length_delimited());
        ++out.other_typed_count;
        break;
      case tensor_field::kDoubleData: SUPPORT_TRY_VOID(count_repeated(r, t, 8, out.other_typed_count)); break;
      case tensor_field::kUint64Data: SUPPORT_TRY_VOID(count_repeated(r, t, 0, out.other_typed_count)); break;
      case tensor_field::kName: out.name = SUPPORT_TRY(read_string(r, t, "name")); break;
      case tensor_field::kRawData:
        SUPPORT_TRY_VOID(expect_wire_type(r, t, WireType::Length, "raw_data"));
        out.raw_data = SUPPORT_TRY(r.length_delimited());
        has_raw = true;
        break;
      case tensor_field::kExternalData: {
        WireReader m = SUPPORT_TRY(read_message(r, t, "external_data"));
        // Entries stay as text until the loop ends and the location is known to be external.
        external.push_back(SUPPORT_TRY(decode_entry(m)));
        break;
      }
      case tensor_field::kDataLocation:
        SUPPORT_TRY_VOID(expect_wire_type(r, t, WireType::Varint, "data_location"));
        location = SUPPORT_TRY(r.varint());
        break;
      default: SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  // Later messages name the tensor only if it has a name.
  const std::string where = out.name.empty() ? std::string("tensor") : "tensor " + quoted(out.name);
  for (std::int64_t d : out.dims) {
    if (d < 0)
      return support::err(OnnxError::malformed(where + " has negative dimension " + std::to_string(d)));
  }
  // External storage requires a non-empty location. offset and length keep their defaults when
  // absent, and a repeated key keeps its last value.
  if (location == tensor_field::kLocationExternal) {
    out.storage = OnnxTensor::Storage::External;
    bool has_location = false;
    for (const auto& [key, value] : external) {
      if (key == "location") {
        out.external.location = value;
        has_location = true;
      } else if (key == "offset") {
        out.external.offset = ONNX_TRY(parse_decimal(key, value), where);
      } else if (key == "length") {
        out.external.length = ONNX_TRY(parse_decimal(key, value), where);
      }
      // "checksum" and other keys carry nothing we act on.
    }
    if (!has_location || out.external.location.empty())
      return support::err(OnnxError::malformed(where + " is external but names no location"));
  } else if (location != tensor_field::kLocationDefault) {
    return support::err(
        OnnxError::malformed(where + " has unknown data_location " + std::to_string(location)));
  } else {
    // With the default location, the presence of raw_data means Raw, even if typed fields were
    // also seen; otherwise the storage is Typed.
    out.storage = has_raw ? OnnxTensor::Storage::Raw : OnnxTensor::Storage::Typed;
  }
  return out;
}

// A dim with neither value nor param stays fully unknown; fields of the shape other than dim are
// skipped.
OnnxResult<std::vector<OnnxDim>> decode_shape(WireReader r) {
  std::vector<OnnxDim> dims;
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    if (t.field != shape_field::kDim) {
      SUPPORT_TRY_VOID(r.skip(t));
      continue;
    }
    WireReader d = SUPPORT_TRY(read_message(r, t, "dim"));
    OnnxDim dim;
    while (!d.done()) {
      const FieldTag dt = SUPPORT_TRY(d.tag());
      // dim_value and dim_param exclude each other: each one clears the other, so the last on the
      // wire wins.
      if (dt.field == shape_field::kDimValue) {
        dim.value = SUPPORT_TRY(read_int64(d, dt, "dim_value"));
        dim.param.clear();
      } else if (dt.field == shape_field::kDimParam) {
        dim.param = SUPPORT_TRY(read_string(d, dt, "dim_param"));
        dim.value.reset();
      } else {
        SUPPORT_TRY_VOID(d.skip(dt));
      }
    }
    // A negative fixed size means nothing sound; keep the dimension as unknown.
    if (dim.value && *dim.value < 0) dim.value.reset();
    dims.push_back(std::move(dim));
  }
  return dims;
}

// Declared ahead because decode_wrapped_type and decode_type call each other.
OnnxResult<OnnxType> decode_type(WireReader r, int depth);

// TypeProto.Tensor and TypeProto.SparseTensor share this layout.
OnnxResult<void> decode_tensor_type(WireReader r, OnnxType& out) {
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    // Here elem_type is an int32 enum; in decode_wrapped_type the same field number holds a nested
    // TypeProto message.
    if (t.field == type_field::kElemType) {
      out.elem_type = SUPPORT_TRY(read_int32(r, t, "elem_type"));
    } else if (t.field == type_field::kShape) {
      WireReader s = SUPPORT_TRY(read_message(r, t, "shape"));
      out.shape = SUPPORT_TRY(decode_shape(s));
    } else {
      SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  return support::ok;
}

// TypeProto.Sequence and TypeProto.Optional: one element type.
OnnxResult<void> decode_wrapped_type(WireReader r, OnnxType& out, int depth) {
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    if (t.field == type_field::kElemType) {
      WireReader e = SUPPORT_TRY(read_message(r, t, "elem_type"));
      // Each nested level passes depth + 1, so decode_type ends deep chains with an error instead
      // of exhausting the stack.
      out.elem = std::make_unique<OnnxType>(SUPPORT_TRY(decode_type(e, depth + 1)));
    } else {
      SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  return support::ok;
}

OnnxResult<OnnxType> decode_type(WireReader r, int depth) {
  // Each recognized case resets out before filling it, so if several type cases arrive the last
  // one wins.
  if (depth > kMaxTypeDepth) return support::err(OnnxError::malformed("type descriptions nested too deep"));
  OnnxType out;
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    switch (t.field) {
      case type_field::kTensorType:
      case type_field::kSparseTensorType: {
        // Sparse tensor types share the tensor layout and differ only in kind.
        WireReader m = SUPPORT_TRY(read_message(r, t, "tensor_type"));
        out = OnnxType{};
        out.kind = t.field == type_field::kTensorType ? OnnxType::Kind::Tensor : OnnxType::Kind::SparseTensor;
        SUPPORT_TRY_VOID(decode_tensor_type(m, out));
        break;
      }
      case type_field::kSequenceType:
      case type_field::kOptionalType: {
        WireReader m = SUPPORT_TRY(read_message(r, t, "sequence_type"));
        out = OnnxType{};
        out.kind = t.field == type_field::kSequenceType ? OnnxType::Kind::Sequence : OnnxType::Kind::Optional;
        SUPPORT_TRY_VOID(decode_wrapped_type(m, out, depth));
        break;
      }
      case type_field::kMapType:
        // A map's key and value types are not decoded; only the kind is kept.
        SUPPORT_TRY(read_message(r, t, "map_type"));
        out = OnnxType{};
        out.kind = OnnxType::Kind::Map;
        break;
      default: SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  return out;
}

OnnxResult<OnnxValueInfo> decode_value_info(WireReader r) {
  OnnxValueInfo out;
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    if (t.field == value_info_field::kName) {
      out.name = SUPPORT_TRY(read_string(r, t, "name"));
    } else if (t.field == value_info_field::kType) {
      WireReader m = SUPPORT_TRY(read_message(r, t, "type"));
      // Types start at depth 0 for each value. Errors name the value only if its name came before
      // the type on the wire.
      out.type = ONNX_TRY(decode_type(m, 0), "value " + quoted(out.name));
    } else {
      SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  return out;
}

// The first string in field `field` of message m that precedes any fault,
// for naming a message whose decoding failed.
std::string peek_string(WireReader m, std::uint32_t field) {
  // Works on a best-effort basis: any fault ends the scan and yields an empty string, so it never
  // fails. m is taken by value, leaving the caller's reader in place.
  while (!m.done()) {
    auto t = m.tag();
    if (!t) break;
    if (t->field == field && t->type == WireType::Length) {
      auto b = m.length_delimited();
      if (!b) break;
      return std::string(reinterpret_cast<const char*>(b->data()), b->size());
    }
    if (!m.skip(*t)) break;
  }
  return {};
}

// Declared ahead because attributes can hold graphs, so decode_graph and decode_attribute_fields
// call each other.
OnnxResult<OnnxGraph> decode_graph(WireReader r, int depth);

// Reads every value field present. depth is the enclosing graph's depth and is passed to nested
// graphs as depth + 1.
OnnxResult<OnnxAttribute> decode_attribute_fields(WireReader r, int depth) {
  OnnxAttribute a;
  bool has_type = false;
  OnnxAttrType seen = OnnxAttrType::Undefined;  // the type of the last value field read
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    switch (t.field) {
      case attr_field::kName: a.name = SUPPORT_TRY(read_string(r, t, "name")); break;
      case attr_field::kF:
        SUPPORT_TRY_VOID(expect_wire_type(r, t, WireType::Fixed32, "f"));
        // The 32 bits are reinterpreted as a float, not converted.
        a.f = std::bit_cast<float>(SUPPORT_TRY(r.fixed32()));
        seen = OnnxAttrType::Float;
        break;
      case attr_field::kI:
        a.i = SUPPORT_TRY(read_int64(r, t, "i"));
        seen = OnnxAttrType::Int;
        break;
      case attr_field::kS:
        a.s = SUPPORT_TRY(read_string(r, t, "s"));
        seen = OnnxAttrType::String;
        break;
      case attr_field::kT: {
        WireReader m = SUPPORT_TRY(read_message(r, t, "t"));
        a.t = SUPPORT_TRY(decode_tensor(m));
        seen = OnnxAttrType::Tensor;
        break;
      }
      case attr_field::kG: {
        WireReader m = SUPPORT_TRY(read_message(r, t, "g"));
        a.g = std::make_unique<OnnxGraph>(SUPPORT_TRY(decode_graph(m, depth + 1)));
        seen = OnnxAttrType::Graph;
        break;
      }
      case attr_field::kFloats:
        SUPPORT_TRY_VOID(read_repeated_float(r, t, a.floats));
        seen = OnnxAttrType::Floats;
        break;
      case attr_field::kInts:
        SUPPORT_TRY_VOID(read_repeated_varint(r, t, a.ints));
        seen = OnnxAttrType::Ints;
        break;
      case attr_field::kStrings:
        // strings is not packed: each occurrence adds one element.
        a.strings.push_back(SUPPORT_TRY(read_string(r, t, "strings")));
        seen = OnnxAttrType::Strings;
        break;
      case attr_field::kTensors: {
        WireReader m = SUPPORT_TRY(read_message(r, t, "tensors"));
        a.tensors.push_back(SUPPORT_TRY(decode_tensor(m)));
        seen = OnnxAttrType::Tensors;
        break;
      }
      case attr_field::kGraphs: {
        WireReader m = SUPPORT_TRY(read_message(r, t, "graphs"));
        a.graphs.push_back(SUPPORT_TRY(decode_graph(m, depth + 1)));
        seen = OnnxAttrType::Graphs;
        break;
      }
      case attr_field::kType: {
        const std::int32_t v = SUPPORT_TRY(read_int32(r, t, "type"));
        // The declared type is stored as given and is not compared with the value fields.
        a.type = static_cast<OnnxAttrType>(v);
        has_type = true;
        break;
      }
      case attr_field::kRefAttrName: a.ref_attr_name = SUPPORT_TRY(read_string(r, t, "ref_attr_name")); break;
      case attr_field::kTp:
      case attr_field::kTypeProtos:
      case attr_field::kSparseTensor:
      case attr_field::kSparseTensors:
        // These value kinds are skipped but still recorded in seen, so an attribute without an
        // explicit type still gets the right kind.
        SUPPORT_TRY_VOID(r.skip(t));
        seen = t.field == attr_field::kTp             ? OnnxAttrType::TypeProto
               : t.field == attr_field::kTypeProtos   ? OnnxAttrType::TypeProtos
               : t.field == attr_field::kSparseTensor ? OnnxAttrType::SparseTensor
                                                      : OnnxAttrType::SparseTensors;
        break;
      default: SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  // Without an explicit type, the last value field read decides it: an attribute with i then f
  // becomes Float, and one with no value field stays Undefined.
  if (!has_type) a.type = seen;
  return a;
}

// On failure, adds the attribute's name by rescanning r, which decode_attribute_fields received by
// value; if no name can be read it shows as "".
OnnxResult<OnnxAttribute> decode_attribute(WireReader r, int depth) {
  auto a = decode_attribute_fields(r, depth);
  if (!a)
    return support::err(
        std::move(a).error().within("attribute " + quoted(peek_string(r, attr_field::kName))));
  return a;
}

// Inputs and outputs keep their wire order, including empty names. depth passes to attributes so
// that their graphs count toward the nesting limit.
OnnxResult<OnnxNode> decode_node(WireReader r, int depth) {
  OnnxNode n;
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    switch (t.field) {
      case node_field::kInput: n.inputs.push_back(SUPPORT_TRY(read_string(r, t, "input"))); break;
      case node_field::kOutput: n.outputs.push_back(SUPPORT_TRY(read_string(r, t, "output"))); break;
      case node_field::kName: n.name = SUPPORT_TRY(read_string(r, t, "name")); break;
      case node_field::kOpType: n.op_type = SUPPORT_TRY(read_string(r, t, "op_type")); break;
      case node_field::kDomain: n.domain = SUPPORT_TRY(read_string(r, t, "domain")); break;
      case node_field::kAttribute: {
        WireReader m = SUPPORT_TRY(read_message(r, t, "attribute"));
        n.attributes.push_back(SUPPORT_TRY(decode_attribute(m, depth)));
        break;
      }
      default: SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  return n;
}

// Example: index 4, name "conv1" and op_type Conv give node 4 "conv1" (Conv); empty parts are left
// out.
std::string node_where(std::size_t index, const OnnxNode& n) {
  std::string s = "node " + std::to_string(index);
  if (!n.name.empty()) s += " " + quoted(n.name);
  if (!n.op_type.empty()) s += " (" + n.op_type + ")";
  return s;
}

OnnxResult<OnnxGraph> decode_graph(WireReader r, int depth) {
  // The check runs on entry, so a graph at exactly kMaxGraphDepth is still decoded.
  if (depth > kMaxGraphDepth)
    return support::err(
        OnnxError::malformed("body graphs nested deeper than " + std::to_string(kMaxGraphDepth) + " levels"));
  OnnxGraph g;
  // whole keeps the graph's start, so where() can find the name even when the failure comes before
  // the name field.
  const WireReader whole = r;
  // A lambda, so the name is looked up only when an error message is built.
  auto where = [&] {
    const std::string name = g.name.empty() ? peek_string(whole, graph_field::kName) : g.name;
    return name.empty() ? std::string("graph") : "graph " + quoted(name);
  };
  while (!r.done()) {
    const FieldTag t = ONNX_TRY(r.tag(), where());
    switch (t.field) {
      case graph_field::kNode: {
        WireReader m = ONNX_TRY(read_message(r, t, "node"), where());
        auto node = decode_node(m, depth);
        if (!node) {
          // The node's name and type may follow the fault on the wire.
          OnnxNode partial;
          partial.name = peek_string(m, node_field::kName);
          partial.op_type = peek_string(m, node_field::kOpType);
          // The failing node's index is the number of nodes already decoded; the node's context is
          // nested inside the graph's.
          return support::err(
              std::move(node).error().within(node_where(g.nodes.size(), partial)).within(where()));
        }
        g.nodes.push_back(std::move(*node));
        break;
      }
      case graph_field::kName: g.name = ONNX_TRY(read_string(r, t, "name"), where()); break;
      case graph_field::kInitializer: {
        WireReader m = ONNX_TRY(read_message(r, t, "initializer"), where());
        // Initializer context adds the initializer's index and its name, taken from a fresh scan
        // of the tensor message.
        auto t_where = [&] {
          const std::string name = peek_string(m, tensor_field::kName);
          return where() + ": initializer " + std::to_string(g.initializers.size()) +
                 (name.empty() ? "" : " " + quoted(name));
        };
        g.initializers.push_back(ONNX_TRY(decode_tensor(m), t_where()));
        break;
      }
      case graph_field::kSparseInitializer:
        // Sparse initializers fail the whole decode.
        return support::err(OnnxError::unsupported("sparse initializers are not supported").within(where()));
      case graph_field::kInput:
      case graph_field::kOutput:
      case graph_field::kValueInfo: {
        WireReader m = ONNX_TRY(read_message(r, t, "value_info"), where());
        // Inputs, outputs and value_info share one decoder; the field number picks the list the
        // result goes to.
        OnnxValueInfo v = ONNX_TRY(decode_value_info(m), where());
        (t.field == graph_field::kInput    ? g.inputs
         : t.field == graph_field::kOutput ? g.outputs
                                           : g.value_info)
            .push_back(std::move(v));
        break;
      }
      default: ONNX_TRY_VOID(r.skip(t), where());
    }
  }
  return g;
}

// A missing domain or version keeps its default, and a repeated field keeps the last value.
OnnxResult<OnnxOpsetImport> decode_opset(WireReader r) {
  OnnxOpsetImport o;
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    if (t.field == opset_field::kDomain) {
      o.domain = SUPPORT_TRY(read_string(r, t, "domain"));
    } else if (t.field == opset_field::kVersion) {
      o.version = SUPPORT_TRY(read_int64(r, t, "version"));
    } else {
      SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  return o;
}

}  // namespace

// Top-level fields may come in any order and unknown ones are skipped, but the graph must appear
// exactly once.
OnnxResult<OnnxModel> decode_onnx_model(Bytes bytes) {
  WireReader r(bytes);
  OnnxModel m;
  bool has_graph = false;
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    switch (t.field) {
      case model_field::kIrVersion: m.ir_version = SUPPORT_TRY(read_int64(r, t, "ir_version")); break;
      case model_field::kProducerName:
        m.producer_name = SUPPORT_TRY(read_string(r, t, "producer_name"));
        break;
      case model_field::kProducerVersion:
        m.producer_version = SUPPORT_TRY(read_string(r, t, "producer_version"));
        break;
      case model_field::kDomain: m.domain = SUPPORT_TRY(read_string(r, t, "domain")); break;
      case model_field::kModelVersion:
        m.model_version = SUPPORT_TRY(read_int64(r, t, "model_version"));
        break;
      case model_field::kGraph: {
        // A second graph is rejected rather than merged or replacing the first.
        if (has_graph) return support::err(OnnxError::malformed("model has more than one graph"));
        WireReader g = SUPPORT_TRY(read_message(r, t, "graph"));
        // The top graph starts at depth 0; each level of body graphs adds one.
        m.graph = SUPPORT_TRY(decode_graph(g, 0));
        has_graph = true;
        break;
      }
      case model_field::kOpsetImport: {
        WireReader o = SUPPORT_TRY(read_message(r, t, "opset_import"));
        m.opset_imports.push_back(SUPPORT_TRY(decode_opset(o)));
        break;
      }
      case model_field::kMetadataProps: {
        WireReader e = SUPPORT_TRY(read_message(r, t, "metadata_props"));
        m.metadata_props.push_back(SUPPORT_TRY(decode_entry(e)));
        break;
      }
      default: SUPPORT_TRY_VOID(r.skip(t));
    }
  }
  if (!has_graph) return support::err(OnnxError::malformed("model has no graph"));
  return m;
}

// Decodes a standalone TensorProto with the same checks as an initializer, without any graph
// context in errors.
OnnxResult<OnnxTensor> decode_onnx_tensor(Bytes bytes) { return decode_tensor(WireReader(bytes)); }

}  // namespace mdlx::onnx
