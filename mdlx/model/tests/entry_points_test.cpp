// The entry points: the choice of reader by content and by extension,
// file reading, the ONNX reader, and the two built-in networks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "mdlx/model/tests/model_builder.h"

namespace mdlx::model {
namespace {

using namespace test;  // NOLINT
using Tag = LoadErrorKind::Tag;

// The source tree root, from which the ONNX samples, the fuzz inputs and the built-in networks are
// read. The build must define SCANLET_SOURCE_DIR.
const std::filesystem::path kSource = SCANLET_SOURCE_DIR;

// The smallest loadable model: values x and y joined by one operator of code 23, with input x and
// output y. It has three nodes and no header, and callers wrap it in container() to get the framed
// form.
Bytes tiny_model() {
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  g.value("x");
  g.value("y");
  g.op("id", 23, {0}, {1});
  return finish_model(b, g.finish({0}, {1}));
}

// Reads the whole file as bytes. A missing or unreadable file gives an empty buffer, which callers
// reject with ASSERT_FALSE(empty()).
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder removed with the test.
class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in t's own buffer with a unique suffix and creates the folder
  // there.
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "mdlx_model_test_XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  // remove_all deletes the folder together with every file written into it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Returns the full path written, so each call can be handed straight to Model::from_path.
  std::filesystem::path write(const std::string& name, const Bytes& b) const {
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path_ / name;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(EntryPointsTest, ContentDecidesTheReader) {
  Bytes equal_length(12, 0);
  equal_length[0] = 12;  // a root offset equal to the length: headerless, fails verification
  Bytes beyond(12, 0);
  beyond[0] = 13;
  struct Case {
    const char* what;
    Bytes bytes;
    Tag tag;
    const char* message;
  };
  // "MDLX" alone is taken as a header but is too short. Three bytes, empty input, and a root
  // offset of 13 in a 12-byte buffer match no format at all. An offset equal to the length passes
  // as headerless and then fails parsing, so only its tag is checked.
  const Case cases[] = {
      {"magic alone", {'M', 'D', 'L', 'X'}, Tag::InvalidHeader, "invalid header: header is too short"},
      {"three bytes", {0x0C, 0, 0}, Tag::UnknownFileType, "unknown model file type"},
      {"empty", {}, Tag::UnknownFileType, "unknown model file type"},
      {"root offset beyond the length", beyond, Tag::UnknownFileType, "unknown model file type"},
      {"root offset equal to the length", equal_length, Tag::ParseFailed, nullptr},
  };
  for (const Case& c : cases) {
    auto r = Model::from_static_bytes(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().tag(), c.tag) << c.what << ": " << r.error().message();
    if (c.message) {
      EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
    // Errors about the file as a whole carry no node name.
    EXPECT_FALSE(r.error().node());
  }
  // The same model loads both bare and framed. Its three nodes are x, y and the operator.
  const Bytes md = tiny_model();
  auto headerless = Model::from_static_bytes(md);
  ASSERT_TRUE(headerless) << headerless.error().message();
  auto framed = Model::from_static_bytes(container(md, {}));
  ASSERT_TRUE(framed) << framed.error().message();
  EXPECT_EQ(framed->graph().node_count(), 3u);
}

TEST(EntryPointsTest, OnnxBytesGoToTheOnnxReader) {
  const Bytes onnx = read_file(kSource / "mdlx/tests/onnx_samples/add_raw.onnx");
  ASSERT_FALSE(onnx.empty());
  // No extension is involved here: the content alone sends these bytes to the ONNX reader.
  auto r = Model::from_static_bytes(onnx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->metadata().at("author"), "scanlet");
  // A block has no folder, so its external tensors are refused.
  const Bytes ext = read_file(kSource / "mdlx/tests/onnx_samples/external/inside.onnx");
  // Loaded from a file path instead, the same sample succeeds (see PathExtensionDecidesTheReader),
  // because its folder is then known.
  auto e = Model::from_static_bytes(ext);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().tag(), Tag::ExternalDataError) << e.error().message();
}

TEST(EntryPointsTest, FuzzFindingsGiveErrors) {
  // Inputs the fuzz targets found; each must be refused, not crash.
  for (const char* name : {"onnx_external_dims_overflow.onnx"}) {
    const Bytes bytes = read_file(kSource / "mdlx/model/tests/data" / name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_FALSE(Model::from_static_bytes(bytes)) << name;
  }
}

TEST(EntryPointsTest, PathExtensionDecidesTheReader) {
  TempDir dir;
  const Bytes md = tiny_model();
  // The extension is compared without regard to case.
  for (const char* name : {"m.mdlx", "m.MDLX", "m.Mdlx"}) {
    auto r = Model::from_path(dir.write(name, md));
    EXPECT_TRUE(r) << name << ": " << error_of(r);
  }
  // An mdlx file is never given to the ONNX probe, and the content decides
  // between header and headerless.
  EXPECT_TRUE(Model::from_path(dir.write("framed.mdlx", container(md, {}))));
  const Bytes onnx = read_file(kSource / "mdlx/tests/onnx_samples/add_raw.onnx");
  auto onnx_as_mdlx = Model::from_path(dir.write("onnx.mdlx", onnx));
  ASSERT_FALSE(onnx_as_mdlx);
  // Any tag but UnknownFileType shows the mdlx reader was chosen and failed on ONNX content.
  EXPECT_NE(onnx_as_mdlx.error().tag(), Tag::UnknownFileType);
  // "m.mdlx.bak" ends in .bak. For ".mdlx" and "mdlx", std::filesystem reports an empty extension,
  // so neither is recognised.
  for (const char* name : {"m.mdlx.bak", ".mdlx", "mdlx"}) {
    auto r = Model::from_path(dir.write(name, md));
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "unknown model file type") << name;
  }
  EXPECT_TRUE(Model::from_path(kSource / "mdlx/tests/onnx_samples/add_raw.onnx"));
  EXPECT_TRUE(Model::from_path(kSource / "mdlx/tests/onnx_samples/external/inside.onnx"));
}

TEST(EntryPointsTest, FileErrors) {
  TempDir dir;
  auto missing = Model::from_path(dir.path() / "none.mdlx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().tag(), Tag::ReadFailed);
  // The message carries the OS text and errno: 2 for a missing file, 21 for a directory.
  EXPECT_EQ(missing.error().message(), "read error: No such file or directory (os error 2)");
  // A directory with the .mdlx extension passes the extension check and then fails to read.
  std::filesystem::create_directory(dir.path() / "folder.mdlx");
  auto folder = Model::from_path(dir.path() / "folder.mdlx");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "read error: Is a directory (os error 21)");
  // A missing ONNX file fails when its external-data source is made.
  auto onnx = Model::from_path(dir.path() / "none.onnx");
  ASSERT_FALSE(onnx);
  EXPECT_EQ(onnx.error().tag(), Tag::ExternalDataError) << onnx.error().message();
  // Names are not opened when the extension is unknown.
  auto unknown = Model::from_path(dir.path() / "none.txt");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().tag(), Tag::UnknownFileType);
}

// Only the registries are given, and every other option keeps its default.
TEST(EntryPointsTest, OptionsDefaults) {
  const LoadOptions o = make_load_options(registries());
  EXPECT_EQ(o.registries, registries());
  EXPECT_TRUE(o.optimize);
  EXPECT_FALSE(o.pack_weights);
  EXPECT_EQ(o.onnx_optimize_mode, 0);
  EXPECT_TRUE(o.onnx_table.empty());
}

// A zero input of the network's declared shape, symbolic sizes filled in.
Tensor zero_input(const Model& m, std::int64_t batch, std::int64_t width) {
  const ValueNode* v = m.graph().get_node(m.input_ids().at(0))->as_value();
  EXPECT_TRUE(v && v->shape);
  Shape shape;
  for (const Dim& d : *v->shape) {
    // Fixed dims are kept. A symbolic dim becomes batch only while shape is still empty, that is
    // in the first position, and every later symbolic dim becomes width. For example, [sym, 3,
    // sym, sym] with batch 1 and width 1 gives [1, 3, 1, 1].
    shape.push_back(d.is_fixed() ? static_cast<std::int64_t>(d.size()) : shape.empty() ? batch : width);
  }
  return Tensor::zeros(DataType::Float, shape).value();
}

TEST(EntryPointsTest, BuiltInNetworksLoadAndRun) {
  auto det = Model::from_path(kSource / "models/text-detection.mdlx");
  ASSERT_TRUE(det) << det.error().message();
  auto rec = Model::from_path(kSource / "models/text-recognition.mdlx");
  ASSERT_TRUE(rec) << rec.error().message();
  for (const Model* m : {&*det, &*rec}) {
    EXPECT_TRUE(m->metadata().empty());
    EXPECT_EQ(m->input_ids().size(), 1u);
    EXPECT_EQ(m->output_ids().size(), 1u);
  }
  // A zero input with batch 1 and width 1 must give a detection output of [1, 1, 1024, 768].
  auto det_out = det->graph().run({{det->input_ids()[0], Value(zero_input(*det, 1, 1))}});
  ASSERT_TRUE(det_out) << det_out.error().message();
  EXPECT_EQ((*det_out)[0].as_tensor()->shape(), (Shape{1, 1, 1024, 768}));

  // With batch 2 and width 160, the recognition output is [n, 2, 97] for some n > 0.
  auto rec_out = rec->graph().run({{rec->input_ids()[0], Value(zero_input(*rec, 2, 160))}});
  ASSERT_TRUE(rec_out) << rec_out.error().message();
  const Shape& s = (*rec_out)[0].as_tensor()->shape();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_GT(s[0], 0);
  EXPECT_EQ(s[1], 2);
  EXPECT_EQ(s[2], 97);
}

TEST(EntryPointsTest, BuiltInBytesLoadInPlace) {
  // As the executable holds them: an aligned block, borrowed.
  const Bytes file = read_file(kSource / "models/text-recognition.mdlx");
  // size / 8 + 1 whole 8-byte words always cover the file, with between 1 and 8 spare bytes. A
  // vector of uint64 gives the data 8-byte alignment.
  std::vector<std::uint64_t> aligned(file.size() / 8 + 1);
  std::memcpy(aligned.data(), file.data(), file.size());
  // The span covers only file.size() bytes, so the spare bytes are never seen by the loader.
  const std::span<const std::uint8_t> block(reinterpret_cast<const std::uint8_t*>(aligned.data()),
                                            file.size());
  // The block is borrowed, so `aligned` must outlive r, which it does within this test.
  auto r = Model::from_static_bytes(block);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->output_ids().size(), 1u);
}

}  // namespace
}  // namespace mdlx::model
