// Small model files for the reader's tests, built with the FlatBuffers
// builder: graphs of value, constant and operator nodes, single operator
// nodes with attribute tables, and the container around model data.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mdlx-model-file/schema_generated.h"
#include "mdlx/model/model.h"

namespace mdlx::model::test {

namespace fb = flatbuffers;
namespace sc = mdlx::schema;
using Bytes = std::vector<std::uint8_t>;

// One graph under construction; nodes are numbered from 0 in adding order.
class GraphBuilder {
 public:
  explicit GraphBuilder(fb::FlatBufferBuilder& b) : b_(b) {}

  std::uint32_t value(const char* name, std::optional<std::uint8_t> dtype = 1,
                      std::vector<fb::Offset<sc::Dim>> dims = {}) {
    auto shape = dims.empty() ? 0 : b_.CreateVector(dims).o;
    sc::ValueNodeBuilder v(b_);
    if (shape) v.add_shape(fb::Offset<fb::Vector<fb::Offset<sc::Dim>>>(shape));
    if (dtype) v.add_dtype(static_cast<sc::DataType>(*dtype));
    return node(name, sc::NodeKind::ValueNode, v.Finish().Union());
  }

  std::uint32_t op(const char* name, std::uint8_t type, std::vector<std::int32_t> inputs,
                   std::vector<std::int32_t> outputs, sc::OperatorAttrs tag = sc::OperatorAttrs::NONE,
                   fb::Offset<void> attrs = 0) {
    auto n = sc::CreateOperatorNodeDirect(b_, type, tag, attrs, &inputs, &outputs);
    return node(name, sc::NodeKind::OperatorNode, n.Union());
  }

  template <class T>
  std::uint32_t inline_const(const char* name, std::vector<std::uint32_t> shape, const std::vector<T>& v) {
    auto s = b_.CreateVector(shape);
    fb::Offset<void> data;
    sc::ConstantData tag;
    if constexpr (std::is_same_v<T, float>) {
      tag = sc::ConstantData::FloatData;
      data = sc::CreateFloatDataDirect(b_, &v).Union();
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      tag = sc::ConstantData::Int32Data;
      data = sc::CreateInt32DataDirect(b_, &v).Union();
    } else if constexpr (std::is_same_v<T, std::int8_t>) {
      tag = sc::ConstantData::Int8Data;
      data = sc::CreateInt8DataDirect(b_, &v).Union();
    } else {
      tag = sc::ConstantData::UInt8Data;
      data = sc::CreateUInt8DataDirect(b_, &v).Union();
    }
    return node(name, sc::NodeKind::ConstantNode, sc::CreateConstantNode(b_, s, tag, data).Union());
  }

  // A constant in the tensor-data segment; optionally also inline data.
  std::uint32_t external_const(const char* name, std::vector<std::uint32_t> shape,
                               std::optional<std::uint16_t> dtype, std::optional<std::uint64_t> offset,
                               const std::vector<float>* also_inline = nullptr) {
    auto s = b_.CreateVector(shape);
    fb::Offset<void> data = also_inline ? sc::CreateFloatDataDirect(b_, also_inline).Union() : 0;
    sc::ConstantNodeBuilder c(b_);
    c.add_shape(s);
    if (also_inline) {
      c.add_data_type(sc::ConstantData::FloatData);
      c.add_data(data);
    }
    if (dtype) c.add_dtype(*dtype);
    if (offset) c.add_data_offset(*offset);
    return node(name, sc::NodeKind::ConstantNode, c.Finish().Union());
  }

  // A node of any kind tag with any table (or none).
  std::uint32_t raw(const char* name, sc::NodeKind tag, fb::Offset<void> table) {
    return node(name, tag, table);
  }

  fb::Offset<sc::Graph> finish(std::vector<std::uint32_t> inputs, std::vector<std::uint32_t> outputs,
                               std::vector<std::uint32_t> captures = {}) {
    return sc::CreateGraphDirect(b_, &nodes_, &inputs, &outputs, captures.empty() ? nullptr : &captures);
  }

 private:
  std::uint32_t node(const char* name, sc::NodeKind tag, fb::Offset<void> table) {
    nodes_.push_back(sc::CreateNodeDirect(b_, name, tag, table));
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  fb::FlatBufferBuilder& b_;
  std::vector<fb::Offset<sc::Node>> nodes_;
};

inline Bytes finish_model(fb::FlatBufferBuilder& b, fb::Offset<sc::Graph> g,
                          std::optional<std::int32_t> version = 1,
                          fb::Offset<sc::ModelMetadata> metadata = 0) {
  sc::ModelRootBuilder r(b);
  if (version) {
    b.ForceDefaults(true);
    r.add_schema_version(*version);
    b.ForceDefaults(false);
  }
  r.add_graph(g);
  if (!metadata.IsNull()) r.add_metadata(metadata);
  b.Finish(r.Finish());
  return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

inline void put_u32(Bytes& b, std::size_t pos, std::uint32_t v) { std::memcpy(&b[pos], &v, 4); }
inline void put_u64(Bytes& b, std::size_t pos, std::uint64_t v) { std::memcpy(&b[pos], &v, 8); }

// A header with the given fields (no segments).
inline Bytes header(std::uint32_t version, std::uint64_t md_offset, std::uint64_t md_length,
                    std::uint64_t td_offset) {
  Bytes h(32, 0);
  std::memcpy(h.data(), "MDLX", 4);
  put_u32(h, 4, version);
  put_u64(h, 8, md_offset);
  put_u64(h, 16, md_length);
  put_u64(h, 24, td_offset);
  return h;
}

// Header, `gap` bytes, model data, then the tensor-data segment at the next
// multiple of 8.
inline Bytes container(const Bytes& model_data, const Bytes& tensor_data, std::size_t gap = 0) {
  const std::size_t md_offset = 32 + gap;
  std::size_t td_offset = md_offset + model_data.size();
  td_offset = (td_offset + 7) / 8 * 8;
  Bytes f = header(2, md_offset, model_data.size(), td_offset);
  f.resize(td_offset, 0);
  std::memcpy(f.data() + md_offset, model_data.data(), model_data.size());
  f.insert(f.end(), tensor_data.begin(), tensor_data.end());
  return f;
}

// The registries of a normal load, built once for the tests.
inline const std::shared_ptr<const Registries>& registries() {
  static const std::shared_ptr<const Registries> r = build_registries();
  return r;
}

// Loads a copy of the bytes through the container reader; the model owns it.
inline LoadResult load(const Bytes& bytes, const std::shared_ptr<const Registries>& reg = registries()) {
  return read_mdlx_model(ModelBytes::owned(bytes), make_load_options(reg));
}

// The same without a copy: `bytes` must outlive the model.
inline LoadResult load_borrowed(const Bytes& bytes,
                                const std::shared_ptr<const Registries>& reg = registries()) {
  return read_mdlx_model(ModelBytes::borrowed(bytes), make_load_options(reg));
}

inline std::string error_of(const LoadResult& r) { return r ? std::string("(loaded)") : r.error().message(); }

}  // namespace mdlx::model::test
