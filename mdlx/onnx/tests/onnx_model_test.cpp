// Decoding the sample ONNX files (made by make_onnx_samples.py) and reading
// their tensors' data.
#include "mdlx/onnx/onnx_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "mdlx/onnx/external_data.h"
#include "mdlx/onnx/onnx_reader.h"
#include "mdlx/onnx/onnx_tensor_data.h"

namespace mdlx::onnx {
namespace {

const std::filesystem::path kSamples = std::filesystem::path(SCANLET_SOURCE_DIR) / "mdlx/tests/onnx_samples";

// A failed read records a test failure and returns an empty OnnxFile, so later checks fail instead
// of crashing.
OnnxFile load(const char* name) {
  auto f = read_onnx_file(kSamples / name);
  if (!f) ADD_FAILURE() << name << ": " << f.error().message();
  return f ? std::move(*f) : OnnxFile{};
}

// Linear search by name. A missing name records a failure and returns a static empty tensor.
const OnnxTensor& init(const OnnxModel& m, const std::string& name) {
  for (const OnnxTensor& t : m.graph.initializers)
    if (t.name == name) return t;
  ADD_FAILURE() << "no initializer " << name;
  static const OnnxTensor none;
  return none;
}

// T must have the mapped element size. memcpy copies out of data() whether or not it is aligned
// for T.
template <class T>
std::vector<T> elements(const TensorData& d) {
  std::vector<T> out(d.count);
  if (d.count) std::memcpy(out.data(), d.data(), d.count * sizeof(T));
  return out;
}

TEST(OnnxModelFile, HeaderGraphAndDeclaredShapes) {
  const OnnxFile f = load("add_raw.onnx");
  const OnnxModel& m = f.model;
  EXPECT_EQ(m.ir_version, 8);
  EXPECT_EQ(m.producer_name, "scanlet-samples");
  // The empty domain and "ai.onnx" resolve to the same opset entry, while an unknown domain gives
  // nullopt.
  EXPECT_EQ(m.opset_version(""), 13);
  EXPECT_EQ(m.opset_version("ai.onnx"), 13);
  EXPECT_EQ(m.opset_version("other"), std::nullopt);
  EXPECT_EQ(m.metadata_props.size(), 2u);
  EXPECT_EQ(m.graph.name, "main");
  ASSERT_EQ(m.graph.nodes.size(), 1u);
  EXPECT_EQ(m.graph.nodes[0].name, "add0");
  EXPECT_EQ(m.graph.nodes[0].inputs, (std::vector<std::string>{"X", "W"}));
  ASSERT_EQ(m.graph.inputs.size(), 1u);
  const OnnxType& x = m.graph.inputs[0].type;
  EXPECT_EQ(x.kind, OnnxType::Kind::Tensor);
  EXPECT_EQ(x.elem_type, static_cast<int>(OnnxDataType::Float));
  ASSERT_TRUE(x.shape);
  ASSERT_EQ(x.shape->size(), 3u);
  // The first dimension is fixed at 1, and the second is symbolic with the parameter "N".
  EXPECT_EQ((*x.shape)[0].value, 1);
  EXPECT_TRUE((*x.shape)[1].is_symbolic());
  EXPECT_EQ((*x.shape)[1].param, "N");
  EXPECT_EQ(m.graph.value_info.size(), 1u);

  // raw_data is borrowed from the file buffer, and used in place when aligned.
  const OnnxTensor& w = init(m, "W");
  ASSERT_EQ(w.storage, OnnxTensor::Storage::Raw);
  // The raw_data view must lie wholly inside the file's byte block.
  const auto* begin = f.bytes->data();
  EXPECT_GE(w.raw_data.data(), begin);
  EXPECT_LE(w.raw_data.data() + w.raw_data.size(), begin + f.bytes->size());
  auto d = decode_tensor_data(w, NoExternalData{});
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->type, MappedType::F32);
  EXPECT_EQ(elements<float>(*d), (std::vector<float>{1.5f, -2.0f, 3.25f}));
  // Borrowing depends on where the file buffer lands, so the test accepts either outcome as long
  // as it matches alignment to 4.
  EXPECT_EQ(d->is_borrowed(), reinterpret_cast<std::uintptr_t>(w.raw_data.data()) % 4 == 0);
}

TEST(OnnxModelFile, TypedFieldsAndTheirMappedTypes) {
  const OnnxFile f = load("typed_fields.onnx");
  const OnnxModel& m = f.model;
  // The i32 limits expected where int64 values saturate.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    MappedType type;
    std::vector<std::int64_t> dims;
    std::vector<double> values;  // compared element-wise after conversion
  } cases[] = {
      {"f", MappedType::F32, {2, 2}, {1.0, -0.5, 2.5, static_cast<double>(1e-3f)}},
      {"i32", MappedType::I32, {3}, {-7, 0, kMax}},
      {"i64", MappedType::I32, {5}, {kMax, kMin, -1, 5, kMax}},
      {"i64raw", MappedType::I32, {3}, {kMax, -3, kMin}},
      {"ends", MappedType::I32, {1}, {kMax}},  // Slice's INT64_MAX keeps meaning "to the end"
      {"i8", MappedType::I8, {3}, {-128, 0, 127}},
      {"i8raw", MappedType::I8, {2}, {-1, 7}},
      {"u8", MappedType::U8, {3}, {0, 200, 255}},
      {"b", MappedType::U8, {2}, {1, 0}},
      {"scalar", MappedType::F32, {}, {42.0}},
      {"empty", MappedType::F32, {0, 3}, {}},
  };
  // Expected values are held as double, which holds every i32, u8 and i8 value and the float 1e-3f
  // exactly, so EXPECT_EQ compares without rounding.
  for (const Case& c : cases) {
    auto d = decode_tensor_data(init(m, c.name), NoExternalData{});
    ASSERT_TRUE(d) << c.name << ": " << d.error().message();
    EXPECT_EQ(d->type, c.type) << c.name;
    EXPECT_EQ(d->dims, c.dims) << c.name;
    // A wrong count stops this case before the element loop can read past the buffer.
    ASSERT_EQ(d->count, c.values.size()) << c.name;
    for (std::size_t i = 0; i < d->count; ++i) {
      double v = 0;
      switch (d->type) {
        case MappedType::F32: v = elements<float>(*d)[i]; break;
        case MappedType::I32: v = elements<std::int32_t>(*d)[i]; break;
        case MappedType::I8: v = elements<std::int8_t>(*d)[i]; break;
        case MappedType::U8: v = elements<std::uint8_t>(*d)[i]; break;
      }
      EXPECT_EQ(v, c.values[i]) << c.name << "[" << i << "]";
    }
  }
  // A double tensor is refused as Unsupported, and the message is prefixed with the tensor's
  // label.
  auto dbl = decode_tensor_data(init(m, "dbl"), NoExternalData{});
  ASSERT_FALSE(dbl);
  EXPECT_EQ(dbl.error().kind(), OnnxErrorKind::Unsupported);
  EXPECT_EQ(
      dbl.error().message(),
      "tensor \"dbl\": element type double is not supported (float, int32, int64, int8, uint8 and bool are)");
}

TEST(OnnxModelFile, AttributesOfEveryTypeAndAbsentOptionalInputs) {
  const OnnxFile f = load("attributes.onnx");
  const OnnxGraph& g = f.model.graph;
  ASSERT_EQ(g.nodes.size(), 2u);
  const OnnxNode& n = g.nodes[0];
  EXPECT_EQ(n.domain, "test.domain");
  EXPECT_EQ(f.model.opset_version("test.domain"), 1);
  // Checks that the attribute is present and has the expected type. A missing one yields a static
  // empty attribute, so the field reads that follow stay defined.
  auto attr = [&](const char* name, OnnxAttrType type) -> const OnnxAttribute& {
    const OnnxAttribute* a = n.attribute(name);
    EXPECT_TRUE(a) << name;
    static const OnnxAttribute none;
    if (!a) return none;
    EXPECT_EQ(a->type, type) << name;
    return *a;
  };
  EXPECT_EQ(attr("f", OnnxAttrType::Float).f, 0.25f);
  EXPECT_EQ(attr("i", OnnxAttrType::Int).i, -9);
  EXPECT_EQ(attr("s", OnnxAttrType::String).s, "hello");
  const OnnxAttribute& t = attr("t", OnnxAttrType::Tensor);
  ASSERT_TRUE(t.t);
  EXPECT_EQ(t.t->int32_data, (std::vector<std::int32_t>{3, 4}));
  const OnnxAttribute& body = attr("g", OnnxAttrType::Graph);
  ASSERT_TRUE(body.g);
  EXPECT_EQ(body.g->name, "body");
  ASSERT_EQ(body.g->nodes.size(), 1u);
  EXPECT_EQ(body.g->nodes[0].op_type, "Identity");
  EXPECT_EQ(attr("floats", OnnxAttrType::Floats).floats, (std::vector<float>{1.0f, 2.0f}));
  // Attribute ints keep the full int64 range; saturation applies only to decoded tensor data.
  EXPECT_EQ(attr("ints", OnnxAttrType::Ints).ints,
            (std::vector<std::int64_t>{1, -2, std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(attr("strings", OnnxAttrType::Strings).strings, (std::vector<std::string>{"a", "bc"}));
  const OnnxAttribute& ts = attr("tensors", OnnxAttrType::Tensors);
  ASSERT_EQ(ts.tensors.size(), 2u);
  EXPECT_EQ(ts.tensors[1].name, "t2");
  const OnnxAttribute& gs = attr("graphs", OnnxAttrType::Graphs);
  ASSERT_EQ(gs.graphs.size(), 2u);
  EXPECT_EQ(gs.graphs[1].name, "body2");

  const OnnxNode& clip = g.nodes[1];
  // An empty input name marks an omitted optional input, keeping the later inputs in their
  // positions.
  EXPECT_EQ(clip.inputs, (std::vector<std::string>{"Z", "", "hi"}));  // min is absent
  EXPECT_TRUE((*g.inputs[0].type.shape)[0].is_symbolic());
}

TEST(OnnxModelFile, IfWithBodyGraphs) {
  const OnnxFile f = load("if_subgraphs.onnx");
  const OnnxNode& n = f.model.graph.nodes.at(0);
  EXPECT_EQ(n.op_type, "If");
  for (const char* branch : {"then_branch", "else_branch"}) {
    const OnnxAttribute* a = n.attribute(branch);
    ASSERT_TRUE(a && a->g) << branch;
    ASSERT_EQ(a->g->nodes.size(), 2u) << branch;
    const OnnxNode& c = a->g->nodes[0];
    EXPECT_EQ(c.op_type, "Constant");
    ASSERT_TRUE(c.attribute("value") && c.attribute("value")->t);
    auto d = decode_tensor_data(*c.attribute("value")->t, NoExternalData{});
    ASSERT_TRUE(d);
    // The then branch holds the constant 1.0 and the else branch -1.0.
    EXPECT_EQ(elements<float>(*d), (std::vector<float>{std::string(branch) == "then_branch" ? 1.0f : -1.0f}));
    EXPECT_EQ(a->g->nodes[1].inputs[0], "X");  // a value of the outer graph
  }
  EXPECT_EQ(f.model.graph.inputs[0].type.elem_type, static_cast<int>(OnnxDataType::Bool));
  // A shape that is present but empty marks the condition as a scalar.
  EXPECT_TRUE(f.model.graph.inputs[0].type.shape && f.model.graph.inputs[0].type.shape->empty());
}

TEST(OnnxModelFile, ReadFailuresCarryTheOsError) {
  auto missing = read_onnx_file(kSamples / "no_such_model.onnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), OnnxErrorKind::ReadFailed);
  // ENOENT is 2, matching the "(os error 2)" text checked next. Reading a directory also fails as
  // ReadFailed.
  EXPECT_EQ(missing.error().errnum(), ENOENT);
  EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos) << missing.error().message();
  auto dir = read_onnx_file(kSamples);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), OnnxErrorKind::ReadFailed);
}

// ---- Tensor data checks on hand-made tensors ----

TEST(TensorData, DimsAgainstDataAndAlignment) {
  // With buf aligned to 8, offset 8 is a multiple of 4 and offset 1 is not, so the same float is
  // placed once aligned and once misaligned.
  alignas(8) std::uint8_t buf[17] = {};
  const float one = 1.0f;
  std::memcpy(buf + 1, &one, 4);
  std::memcpy(buf + 8, &one, 4);
  OnnxTensor t;
  t.name = "w";
  t.data_type = static_cast<int>(OnnxDataType::Float);
  t.storage = OnnxTensor::Storage::Raw;
  t.dims = {1};

  t.raw_data = Bytes(buf + 8, 4);  // aligned: borrowed in place
  auto aligned = decode_tensor_data(t, NoExternalData{});
  ASSERT_TRUE(aligned);
  // The data pointer equals buf + 8, so the bytes were used in place.
  EXPECT_EQ(aligned->data(), buf + 8);

  t.raw_data = Bytes(buf + 1, 4);  // misaligned: copied
  auto copied = decode_tensor_data(t, NoExternalData{});
  ASSERT_TRUE(copied);
  EXPECT_FALSE(copied->is_borrowed());
  EXPECT_EQ(elements<float>(*copied), std::vector<float>{1.0f});

  struct Bad {
    const char* name;
    std::vector<std::int64_t> dims;
    std::size_t raw;
    const char* error;
  } bad[] = {
      {"too few bytes", {2}, 4, "tensor \"w\" has 4 bytes of data for 2 elements of float"},
      {"too many bytes", {1}, 8, "has 8 bytes of data for 1 elements"},
      {"count overflows", {std::numeric_limits<std::int64_t>::max(), 4}, 4, "more elements than memory"},
      {"bytes overflow", {std::int64_t{1} << 62}, 4, "more elements than memory"},
      {"product overflows", {1 << 30, 1 << 30, 1 << 30}, 4, "more elements than memory"},
      {"negative", {-1}, 4, "negative dimension"},
  };
  // Each case fails before any byte is read. For float, dims {2} want 8 bytes but 4 are given.
  // INT64_MAX exceeds the limit at once, and so does 2^62 with a 64-bit size_t. Three factors of
  // 2^30 reach 2^60 after two steps, and 2^60 then exceeds limit / 2^30, about 2^32.
  for (const Bad& b : bad) {
    t.dims = b.dims;
    t.raw_data = Bytes(buf, b.raw);
    auto d = decode_tensor_data(t, NoExternalData{});
    ASSERT_FALSE(d) << b.name;
    EXPECT_NE(d.error().message().find(b.error), std::string::npos) << b.name << ": " << d.error().message();
  }
  // A zero dimension makes an empty tensor, whatever the others say.
  t.dims = {0, std::numeric_limits<std::int64_t>::max()};
  // Zero elements want zero bytes, so the empty raw_data matches.
  t.raw_data = {};
  auto empty = decode_tensor_data(t, NoExternalData{});
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->count, 0u);

  // Typed data must match the count too.
  OnnxTensor typed;
  typed.data_type = static_cast<int>(OnnxDataType::Int64);
  typed.dims = {3};
  typed.int64_data = {1, 2};
  // Two int64_data values cannot fill dims {3}.
  EXPECT_FALSE(decode_tensor_data(typed, NoExternalData{}));
}

}  // namespace
}  // namespace mdlx::onnx
