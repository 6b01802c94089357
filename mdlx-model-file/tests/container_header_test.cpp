/*
 * Tests read_container, which splits a file into model data and tensor data from a 32-byte header,
 * and open_model_data, which adds FlatBuffers verification and a schema version check on top. The
 * local container helper writes the header as "MDLX", a 4-byte version, then 8-byte data offset,
 * data length and tensor offset. The tests pin the order of the header checks, where each segment
 * starts and ends, the headerless fallback and the error texts. They also check that verifier
 * positions count from the start of the model data, not from the start of the file.
 */
#include "mdlx-model-file/container_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mdlx-model-file/model_data.h"
#include "mdlx-model-file/tests/test_models.h"

namespace mdlx::model_file {
namespace {

using testing::Bytes;

// A container of `total` bytes (at least 8) with the given header fields;
// fields that do not fit are cut off.
Bytes container(std::size_t total, std::uint32_t version, std::uint64_t data_offset,
                std::uint64_t data_length, std::uint64_t tensor_offset) {
  // Starts from at least 32 bytes so every memcpy below stays in range, then resizes to `total`.
  // Below 32 this cuts trailing fields; for example, total 15 keeps the magic, the version and 7
  // bytes of the data offset. Above 32 the added bytes are zero.
  Bytes full(std::max<std::size_t>(total, 32), 0xAB);
  std::memcpy(full.data(), "MDLX", 4);
  std::memcpy(full.data() + 4, &version, 4);
  std::memcpy(full.data() + 8, &data_offset, 8);
  std::memcpy(full.data() + 16, &data_length, 8);
  std::memcpy(full.data() + 24, &tensor_offset, 8);
  full.resize(total);
  return full;
}

// Each case trips one check, so the expected kind shows which check runs first. "version 1 in 8
// bytes" fails on the version while "version 2 in 8 bytes" fails as TooShort, so the version is
// judged before the header length. Fewer than four bytes are TooShort with or without the magic.
// Offsets below 32 or past the end and data ranges past the end, including an offset plus length
// that overflows 64 bits, are refused.
TEST(ContainerHeader, RefusesBadHeadersInCheckOrder) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    Bytes bytes;
    HeaderError::Kind expected;
  };
  const Case cases[] = {
      {"empty", {}, HeaderError::TooShort},
      {"three bytes of magic", {'M', 'D', 'L'}, HeaderError::TooShort},
      {"three other bytes", {1, 2, 3}, HeaderError::TooShort},
      {"magic and three bytes", {'M', 'D', 'L', 'X', 2, 0, 0}, HeaderError::TooShort},
      {"version 1 in 8 bytes", container(8, 1, 32, 0, 32), HeaderError::UnsupportedVersion},
      {"version 3", container(64, 3, 32, 0, 32), HeaderError::UnsupportedVersion},
      {"version 2 in 8 bytes", container(8, 2, 32, 0, 32), HeaderError::TooShort},
      {"version 2 in 15 bytes", container(15, 2, 32, 0, 32), HeaderError::TooShort},
      {"16 bytes", container(16, 2, 16, 0, 16), HeaderError::InvalidOffset},
      {"31 bytes", container(31, 2, 31, 0, 31), HeaderError::InvalidOffset},
      {"31 bytes, offset 32", container(31, 2, 32, 0, 32), HeaderError::InvalidOffset},
      {"data offset inside the header", container(64, 2, 31, 0, 32), HeaderError::InvalidOffset},
      {"data offset past the end", container(64, 2, 65, 0, 32), HeaderError::InvalidOffset},
      {"data length past the end", container(64, 2, 32, 33, 32), HeaderError::InvalidLength},
      {"offset plus length overflows", container(64, 2, 32, kMax - 15, 32), HeaderError::InvalidLength},
      {"huge length", container(64, 2, 64, kMax, 32), HeaderError::InvalidLength},
      {"tensor offset inside the header", container(64, 2, 32, 0, 31), HeaderError::InvalidOffset},
      {"tensor offset past the end", container(64, 2, 32, 0, 65), HeaderError::InvalidOffset},
  };
  // ASSERT_FALSE ends the whole test at the first case that is wrongly accepted; the message names
  // that case.
  for (const Case& c : cases) {
    auto r = read_container(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), c.expected) << c.what;
  }
}

// The tensor segment always runs from the tensor offset to the end of the buffer: container(100,
// 2, 40, 60, 36) gives 100 - 36 = 64 tensor bytes. The segments may overlap, come in either order,
// or end exactly at the end of the buffer.
TEST(ContainerHeader, FindsTheSegments) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t data_start, data_len, tensor_start, tensor_len;
  };
  const Case cases[] = {
      {"smallest container", container(32, 2, 32, 0, 32), 32, 0, 32, 0},
      {"tensor segment empty at the end", container(100, 2, 32, 20, 100), 32, 20, 100, 0},
      {"data reaching the end", container(100, 2, 40, 60, 36), 40, 60, 36, 64},
      {"overlapping segments", container(100, 2, 40, 50, 48), 40, 50, 48, 52},
      {"tensor data first", container(100, 2, 80, 20, 32), 80, 20, 32, 68},
  };
  for (const Case& c : cases) {
    auto r = read_container(c.bytes);
    ASSERT_TRUE(r) << c.what;
    EXPECT_TRUE(r->has_header);
    // Comparing pointers against the input proves the spans point into the caller's bytes.
    EXPECT_EQ(r->model_data.data() - c.bytes.data(), static_cast<std::ptrdiff_t>(c.data_start)) << c.what;
    EXPECT_EQ(r->model_data.size(), c.data_len) << c.what;
    EXPECT_EQ(r->tensor_data_offset, c.tensor_start) << c.what;
    EXPECT_EQ(r->tensor_data.data() - c.bytes.data(), static_cast<std::ptrdiff_t>(c.tensor_start)) << c.what;
    EXPECT_EQ(r->tensor_data.size(), c.tensor_len) << c.what;
  }
}

// Only the exact magic switches to header parsing: with "MDLY" all six bytes are model data and
// there is no tensor data.
TEST(ContainerHeader, WithoutTheMagicAllBytesAreModelData) {
  const Bytes bytes{'M', 'D', 'L', 'Y', 1, 2};
  auto r = read_container(bytes);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_header);
  EXPECT_EQ(r->model_data.data(), bytes.data());
  EXPECT_EQ(r->model_data.size(), bytes.size());
  EXPECT_TRUE(r->tensor_data.empty());
}

TEST(ContainerHeader, MessagesAndDebugNames) {
  const std::tuple<HeaderError::Kind, const char*, const char*> cases[] = {
      {HeaderError::TooShort, "header is too short", "TooShort"},
      {HeaderError::UnsupportedVersion, "unsupported file version", "UnsupportedVersion"},
      {HeaderError::InvalidMagic, "incorrect file magic", "InvalidMagic"},
      {HeaderError::InvalidOffset, "segment offset is invalid", "InvalidOffset"},
      {HeaderError::InvalidLength, "segment length is invalid", "InvalidLength"},
  };
  // The kinds must be numbered 0 to 4 in the listed order, so the loop checks each enum value as
  // well as its texts.
  int tag = 0;
  for (const auto& [kind, message, name] : cases) {
    EXPECT_EQ(static_cast<int>(kind), tag++);
    EXPECT_EQ(HeaderError(kind).message(), message);
    EXPECT_EQ(HeaderError(kind).debug(), name);
  }
}

// --- open_model_data: header, verification, schema version ---

Bytes model_with_version(std::optional<std::int32_t> version) {
  // A root with an empty graph; the schema version is written only when one is given, so nullopt
  // leaves the field absent.
  testing::fb::FlatBufferBuilder b;
  auto graph = testing::sc::CreateGraph(b);
  testing::sc::ModelRootBuilder root(b);
  if (version) {
    // ForceDefaults makes the builder store the version even when it equals the field default; it
    // is switched off again so the graph field is written normally.
    b.ForceDefaults(true);
    root.add_schema_version(*version);
    b.ForceDefaults(false);
  }
  root.add_graph(graph);
  return testing::finish(b, root.Finish());
}

// The model data placed at `offset` inside a container, tensor data after it.
Bytes in_container(const Bytes& data, std::size_t offset) {
  // The total size is offset + data + 8, and the tensor offset is the end of the model data, so
  // the tensor segment is exactly the 8 filler bytes after it.
  Bytes out = container(offset + data.size() + 8, 2, offset, data.size(), offset + data.size());
  std::memcpy(out.data() + offset, data.data(), data.size());
  return out;
}

// Checks run in order: header, then verification, then schema version. An empty data segment fails
// verification because the 4-byte root offset cannot be read, and that is not a header error. A
// missing version reads as 0. Versions 0, 2 and -3 are refused, while the version 1 models used
// elsewhere here are accepted.
TEST(ModelData, ChecksHeaderThenDataThenSchemaVersion) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
    bool header_error;
  };
  const Case cases[] = {
      {"magic alone", {'M', 'D', 'L', 'X'}, "header is too short", true},
      {"empty model data", container(40, 2, 32, 0, 32), "Range [0, 4) is out of bounds.\n\n", false},
      {"version absent", model_with_version(std::nullopt), "unsupported model schema version 0", false},
      {"version 2", model_with_version(2), "unsupported model schema version 2", false},
      {"version -3", model_with_version(-3), "unsupported model schema version -3", false},
  };
  for (const Case& c : cases) {
    auto r = open_model_data(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    EXPECT_EQ(r.error().is_header_error(), c.header_error) << c.what;
  }
}

// full_model has 60 nodes: the input, four inline constants, one external constant and 54
// operators. Offsets 36 and 33 are not multiples of 8, so their data is copied, and the root still
// lands on a 4-byte boundary.
TEST(ModelData, PositionsCountFromTheStartOfTheModelData) {
  const Bytes data = testing::full_model();
  for (std::size_t offset : {32, 36, 33}) {
    const Bytes file = in_container(data, offset);
    auto r = open_model_data(file);
    ASSERT_TRUE(r) << offset << ": " << r.error().message();
    EXPECT_TRUE(r->container.has_header);
    EXPECT_EQ(r->container.tensor_data_offset, offset + data.size());
    EXPECT_EQ(r->container.tensor_data.size(), 8u);
    EXPECT_EQ(r->root->graph()->nodes()->size(), 60u);
    // Model data off an 8-byte boundary is read from an aligned copy.
    EXPECT_EQ(r->copied, offset % 8 != 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r->root) % 4, 0u);
  }
  // An error inside the segment reports the same position as headerless.
  Bytes broken = data;
  // This damages the low byte of the root offset. The headerless error and the error with the data
  // at offset 36 must read the same, which shows positions are relative to the model data.
  broken[0] = 2;  // root offset no longer aligned
  auto headerless = open_model_data(broken);
  auto boxed = open_model_data(in_container(broken, 36));
  ASSERT_FALSE(headerless);
  ASSERT_FALSE(boxed);
  EXPECT_EQ(headerless.error().message(), "Type `i32` at position 2 is unaligned.\n\n");
  EXPECT_EQ(boxed.error().message(), headerless.error().message());
}

// Only the metadata fields that were set appear, named and in schema field order: the 1st, 3rd and
// 7th arguments here. A root with no metadata table gives an empty list.
TEST(ModelData, MetadataInFieldOrder) {
  testing::fb::FlatBufferBuilder b;
  auto meta = testing::sc::CreateModelMetadataDirect(b, "h", nullptr, "MIT", nullptr, nullptr, nullptr, "r1");
  auto root = testing::sc::CreateModelRoot(b, 1, testing::sc::CreateGraph(b), meta);
  const Bytes bytes = testing::finish(b, root);
  auto r = open_model_data(bytes);
  ASSERT_TRUE(r);
  using Entry = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(metadata_entries(*r->root),
            (std::vector<Entry>{{"onnx_hash", "h"}, {"license", "MIT"}, {"run_id", "r1"}}));
  EXPECT_TRUE(metadata_entries(*testing::sc::GetModelRoot(model_with_version(1).data())).empty());
}

}  // namespace
}  // namespace mdlx::model_file
