// The container reader: header checks, verification failures with their
// trace, the schema version and the metadata.
#include <gtest/gtest.h>

#include "mdlx-model-file/tests/test_models.h"
#include "mdlx/model/tests/model_builder.h"

namespace mdlx::model {
namespace {

using namespace test;  // NOLINT
using Tag = LoadErrorKind::Tag;
using HE = model_file::HeaderError;

// A sound model with one Float value node that is input and output.
Bytes tiny_model() {
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  g.value("x");
  // Node 0 is both the only graph input and the only output.
  return finish_model(b, g.finish({0}, {0}));
}

// Keeps the first n bytes; n must not exceed b.size().
Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

TEST(MdlxReaderTest, HeaderErrorsInOrder) {
  const Bytes md = tiny_model();
  Bytes overflow = header(2, 32, 0, 32);
  // The sum lands inside the file, so only a check that catches the overflow reports
  // InvalidLength.
  put_u64(overflow, 16, ~std::uint64_t{0} - 15);  // 32 + (2^64 - 16) wraps
  Bytes v2_short = header(2, 32, 0, 32);
  struct Case {
    const char* what;
    Bytes bytes;
    HE::Kind kind;
  };
  // A bare header is 32 bytes, so an offset of 32 sits exactly at both the header end and the file
  // end. Fewer than 8 bytes is TooShort. Any version but 2 fails with just 8 bytes. Version 2
  // needs 16 bytes before the model-data offset is judged. Each later case moves one field by a
  // single byte past its limit.
  const Case cases[] = {
      {"empty", {}, HE::TooShort},
      {"three bytes of magic", {'M', 'D', 'L'}, HE::TooShort},
      {"magic alone", {'M', 'D', 'L', 'X'}, HE::TooShort},
      {"magic and three bytes", {'M', 'D', 'L', 'X', 2, 0, 0}, HE::TooShort},
      {"version 1 in 8 bytes", prefix(header(1, 32, 0, 32), 8), HE::UnsupportedVersion},
      {"version 3", header(3, 32, 0, 32), HE::UnsupportedVersion},
      {"version 2 in 8 bytes", prefix(v2_short, 8), HE::TooShort},
      {"version 2 in 15 bytes", prefix(v2_short, 15), HE::TooShort},
      {"version 2 in 16 bytes", prefix(v2_short, 16), HE::InvalidOffset},
      {"version 2 in 31 bytes", prefix(v2_short, 31), HE::InvalidOffset},
      {"model data before the header end", header(2, 31, 0, 32), HE::InvalidOffset},
      {"model data past the end", header(2, 33, 0, 32), HE::InvalidOffset},
      {"model data longer than the file", header(2, 32, 1, 32), HE::InvalidLength},
      {"offset plus length overflows", overflow, HE::InvalidLength},
      {"tensor data before the header end", header(2, 32, 0, 31), HE::InvalidOffset},
      {"tensor data past the end", header(2, 32, 0, 33), HE::InvalidOffset},
  };
  for (const Case& c : cases) {
    auto r = load(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().tag(), Tag::InvalidHeader) << c.what;
    // payload_as returns null unless the payload is a HeaderError; the ASSERT stops the case
    // before h is dereferenced.
    const auto* h = r.error().inner().payload_as<HE>();
    ASSERT_NE(h, nullptr) << c.what;
    EXPECT_EQ(h->kind(), c.kind) << c.what << ": " << r.error().message();
    // Header errors never carry a node name.
    EXPECT_FALSE(r.error().node()) << c.what;
  }
  EXPECT_EQ(error_of(load({})), "invalid header: header is too short");
}

TEST(MdlxReaderTest, ValidHeaderForms) {
  const Bytes md = tiny_model();
  // Model data at 32, tensor-data segment empty at the end of the file.
  Bytes f = header(2, 32, md.size(), 32 + md.size());
  f.insert(f.end(), md.begin(), md.end());
  EXPECT_TRUE(load(f)) << error_of(load(f));
  // A tensor-data segment that overlaps the model data is accepted.
  put_u64(f, 24, 40);
  EXPECT_TRUE(load(f)) << error_of(load(f));
  // Length 0 passes the header and fails verification.
  put_u64(f, 16, 0);
  auto r = load(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tag(), Tag::ParseFailed);
  // With a model-data length of 0, the verifier's first 4-byte read at position 0 falls outside
  // the empty range.
  EXPECT_EQ(r.error().message(), "parse error: Range [0, 4) is out of bounds.\n\n");
  // The headerless form of the same model data.
  EXPECT_TRUE(load(md)) << error_of(load(md));
}

TEST(MdlxReaderTest, VerifierFailureKeepsItsTrace) {
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  g.value("x");
  model_file::testing::RawTable c(b);  // a ConstantNode without its required shape
  // This is node 1, after "x" at 0, which is why the trace below names index 1.
  g.raw("c", sc::NodeKind::ConstantNode, c.done());
  const Bytes md = finish_model(b, g.finish({0}, {0}));
  const model_file::testing::Where where(md);
  // The expected text is the verifier's message, then the trace Where renders for node 1 with its
  // kind, then a closing newline.
  const std::string expected =
      "parse error: Missing required field `shape`.\n" + where.kind_trace(1, "NodeKind::ConstantNode") + "\n";
  auto r = load(md);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tag(), Tag::ParseFailed);
  EXPECT_EQ(r.error().message(), expected);
  // Positions count from the model data, not from the file.
  auto in_container = load(container(md, {}, 8));
  ASSERT_FALSE(in_container);
  EXPECT_EQ(in_container.error().message(), expected);
}

TEST(MdlxReaderTest, SchemaVersionMustBeOne) {
  struct Case {
    std::optional<std::int32_t> version;
    const char* message;
  };
  const Case cases[] = {
      {std::nullopt, "parse error: unsupported model schema version 0"},
      {2, "parse error: unsupported model schema version 2"},
      {-1, "parse error: unsupported model schema version -1"},
  };
  for (const Case& c : cases) {
    fb::FlatBufferBuilder b;
    GraphBuilder g(b);
    // With std::nullopt the field is left out and reads as 0, as the first message shows. When a
    // version is given, finish_model forces defaults so the field is written even if it equals the
    // default.
    const Bytes md = finish_model(b, g.finish({}, {}), c.version);
    auto r = load(md);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), Tag::ParseFailed);
    // Only version 1 loads; 0, 2 and -1 all fail with a parse error.
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(MdlxReaderTest, MetadataKeepsThePresentStrings) {
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  auto graph = g.finish({}, {});
  // Only the first, third and seventh strings are set. The seventh is empty but still present.
  auto meta =
      sc::CreateModelMetadataDirect(b, "abc", nullptr, "Apache-2.0", nullptr, nullptr, nullptr, "", nullptr);
  auto r = load(finish_model(b, graph, 1, meta));
  ASSERT_TRUE(r) << r.error().message();
  // Present fields appear under their field names, the empty string included; null fields produce
  // no entry.
  const std::map<std::string, std::string> want{
      {"onnx_hash", "abc"}, {"license", "Apache-2.0"}, {"run_id", ""}};
  EXPECT_EQ(r->metadata(), want);
  // A model with no metadata table yields an empty map rather than an error.
  auto none = load(tiny_model());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->metadata().empty());
}

}  // namespace
}  // namespace mdlx::model
