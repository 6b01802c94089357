/*
 * Reads typed attributes from ONNX nodes for the operator factories. Every reader goes through
 * find_typed, which tells an absent attribute (the caller's fallback) apart from one present with
 * another type (a malformed-model error), so a wrong type is never mistaken for a missing one.
 * Higher-level helpers are built on the readers: attr_flag on attr_int, attr_sizes on attr_ints,
 * attr_padding on attr_string and attr_sizes. attr_narrow checks 64-bit values against the int32
 * range, and every error is built by bad_attr so its message names the attribute.
 */
#include "mdlx/onnx/onnx_op_factories.h"

#include <cstring>
#include <limits>

#include "mdlx/onnx/onnx_tensor_data.h"

namespace mdlx::onnx {
namespace {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Success carrying nullptr means absent. The type is checked only when the attribute is present,
// so a FLOAT "axis" read as Int fails with `attribute "axis" has the wrong attribute type`.
OnnxResult<const OnnxAttribute*> find_typed(const OnnxNode& n, std::string_view name, OnnxAttrType want) {
  const OnnxAttribute* a = n.attribute(name);
  if (a == nullptr) return static_cast<const OnnxAttribute*>(nullptr);
  if (a->type != want) return support::err(bad_attr(name, "has the wrong attribute type"));
  return a;
}

}  // namespace

// The message is "attribute", the quoted name and the reason: bad_attr("axis", "is missing") gives
// `attribute "axis" is missing`.
OnnxError bad_attr(std::string_view name, std::string_view why) {
  return OnnxError::malformed("attribute " + quoted(name) + " " + std::string(why));
}

// True for a present attribute of any type, so a caller that checks this before reading still gets
// the reader's type error.
bool has_attr(const OnnxNode& n, std::string_view name) { return n.attribute(name) != nullptr; }

OnnxResult<std::int64_t> attr_int(const OnnxNode& n, std::string_view name, std::int64_t fallback) {
  const OnnxAttribute* a = SUPPORT_TRY(find_typed(n, name, OnnxAttrType::Int));
  return a ? a->i : fallback;
}

OnnxResult<float> attr_float(const OnnxNode& n, std::string_view name, float fallback) {
  const OnnxAttribute* a = SUPPORT_TRY(find_typed(n, name, OnnxAttrType::Float));
  return a ? a->f : fallback;
}

OnnxResult<std::string> attr_string(const OnnxNode& n, std::string_view name, std::string fallback) {
  const OnnxAttribute* a = SUPPORT_TRY(find_typed(n, name, OnnxAttrType::String));
  return a ? a->s : fallback;
}

OnnxResult<std::vector<std::int64_t>> attr_ints(const OnnxNode& n, std::string_view name,
                                                std::vector<std::int64_t> fallback) {
  const OnnxAttribute* a = SUPPORT_TRY(find_typed(n, name, OnnxAttrType::Ints));
  return a ? a->ints : fallback;
}

OnnxResult<std::vector<float>> attr_floats(const OnnxNode& n, std::string_view name,
                                           std::vector<float> fallback) {
  const OnnxAttribute* a = SUPPORT_TRY(find_typed(n, name, OnnxAttrType::Floats));
  return a ? a->floats : fallback;
}

OnnxResult<std::vector<std::string>> attr_strings(const OnnxNode& n, std::string_view name) {
  const OnnxAttribute* a = SUPPORT_TRY(find_typed(n, name, OnnxAttrType::Strings));
  return a ? a->strings : std::vector<std::string>{};
}

OnnxResult<std::optional<Tensor>> attr_tensor(const OnnxNode& n, std::string_view name) {
  const OnnxAttribute* a = SUPPORT_TRY(find_typed(n, name, OnnxAttrType::Tensor));
  // An absent attribute, or one whose tensor field is empty, yields nullopt rather than an error.
  if (a == nullptr || !a->t) return std::optional<Tensor>();
  // Tensor attributes are decoded with no external-data source. The function-local static is
  // constructed once, thread-safely under C++ rules, and shared by all calls.
  static const NoExternalData no_external;
  const TensorData d = SUPPORT_TRY(decode_tensor_data(*a->t, no_external));
  DataType dtype = DataType::Float;
  switch (d.type) {
    case MappedType::F32: dtype = DataType::Float; break;
    case MappedType::I32: dtype = DataType::Int32; break;
    case MappedType::I8: dtype = DataType::Int8; break;
    case MappedType::U8: dtype = DataType::UInt8; break;
  }
  // Tensor::empty allocates with the decoded dims. If it fails, the error is reported as
  // malformed, prefixed with the quoted attribute name.
  auto t = Tensor::empty(dtype, d.dims);
  if (!t) return support::err(OnnxError::malformed("attribute " + quoted(name) + ": " + t.error().message()));
  // Zero-byte copies are skipped, so memcpy is never handed the buffers of an empty tensor.
  if (d.byte_size()) std::memcpy(t->mutable_raw_data(), d.data(), d.byte_size());
  return std::optional<Tensor>(std::move(*t));
}

OnnxResult<const OnnxGraph*> attr_graph(const OnnxNode& n, std::string_view name) {
  const OnnxAttribute* a = SUPPORT_TRY(find_typed(n, name, OnnxAttrType::Graph));
  return a ? a->g.get() : static_cast<const OnnxGraph*>(nullptr);
}

OnnxResult<std::int32_t> attr_narrow(std::string_view name, std::int64_t v) {
  // The range is checked before the cast, so 2147483648 fails as out of range instead of wrapping
  // to a negative int32.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return support::err(bad_attr(name, "is out of range"));
  return static_cast<std::int32_t>(v);
}

OnnxResult<std::vector<std::int32_t>> attr_narrow(std::string_view name, const std::vector<std::int64_t>& v) {
  std::vector<std::int32_t> out;
  out.reserve(v.size());
  // Stops at the first out-of-range entry; the error names the attribute but not the entry's
  // position.
  for (std::int64_t x : v) out.push_back(SUPPORT_TRY(attr_narrow(name, x)));
  return out;
}

OnnxResult<bool> attr_flag(const OnnxNode& n, std::string_view name, bool fallback) {
  // The bool fallback is passed to attr_int as 1 or 0, and any nonzero value reads as true, so an
  // attribute of 2 gives true.
  const std::int64_t v = SUPPORT_TRY(attr_int(n, name, fallback ? 1 : 0));
  return v != 0;
}

OnnxResult<std::vector<std::size_t>> attr_sizes(const OnnxNode& n, std::string_view name) {
  const std::vector<std::int64_t> v = SUPPORT_TRY(attr_ints(n, name));
  std::vector<std::size_t> out;
  out.reserve(v.size());
  for (std::int64_t x : v) {
    // The sign is checked first, so the unsigned cast only sees non-negative values. For example,
    // -1 fails, and so does anything above kMaxSpatial. An absent attribute gives an empty list.
    if (x < 0 || static_cast<std::uint64_t>(x) > ops::kMaxSpatial)
      return support::err(bad_attr(name, "has an entry out of range"));
    out.push_back(static_cast<std::size_t>(x));
  }
  return out;
}

OnnxResult<ops::Padding> attr_padding(const OnnxNode& n) {
  const std::string mode = SUPPORT_TRY(attr_string(n, "auto_pad", "NOTSET"));
  ops::Padding p;
  // Comparisons are case-sensitive, so "same_upper" is rejected. Only NOTSET reads pads; under the
  // other modes a pads attribute is left unread.
  if (mode == "NOTSET") {
    p.auto_pad = ops::AutoPad::NotSet;
    p.pads = SUPPORT_TRY(attr_sizes(n, "pads"));
  } else if (mode == "SAME_UPPER") {
    p.auto_pad = ops::AutoPad::SameUpper;
  } else if (mode == "SAME_LOWER") {
    p.auto_pad = ops::AutoPad::SameLower;
  } else if (mode == "VALID") {
    p.auto_pad = ops::AutoPad::Valid;
  } else {
    return support::err(bad_attr("auto_pad", "has the unknown value \"" + mode + "\""));
  }
  return p;
}

}  // namespace mdlx::onnx
