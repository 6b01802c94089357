/*
 * Tests the .npy reader and writer. It checks round trips for every element type, the exact header
 * text the writer emits, which stored types the reader accepts and converts, and that malformed
 * files are refused with an error containing a known fragment. It also checks that the writer
 * refuses arrays whose shape and bytes disagree, and it does file I/O in a temporary directory.
 * make builds an NpyArray from typed values; npy_file and header assemble raw files with
 * hand-written headers so the parser can be fed inputs the writer would never produce.
 */
#include "mdlx/npy.h"

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace mdlx {
namespace {

template <class T>
NpyArray make(NpyType type, std::vector<std::int64_t> shape, std::vector<T> values) {
  NpyArray a{type, std::move(shape), {}};
  a.bytes.resize(values.size() * sizeof(T));
  // The guard keeps an empty vector's data pointer out of memcpy. Zero-size and empty-shape cases
  // have no bytes.
  if (!values.empty()) std::memcpy(a.bytes.data(), values.data(), a.bytes.size());
  return a;
}

// A .npy file with a hand-written header (version 1.0 unless given).
std::vector<std::uint8_t> npy_file(const std::string& header, const std::vector<std::uint8_t>& data = {},
                                   std::uint8_t major = 1) {
  // Magic byte 0x93, then "NUMPY", then the major version and a minor version of 0.
  std::vector<std::uint8_t> f = {0x93, 'N', 'U', 'M', 'P', 'Y', major, 0};
  // Version 1 stores the header length in two bytes; versions 2 and 3 use four.
  const std::size_t len_size = major == 1 ? 2 : 4;
  // The length is written little-endian. For example, a 300-byte header becomes 0x2C, 0x01.
  for (std::size_t i = 0; i < len_size; ++i) f.push_back(static_cast<std::uint8_t>(header.size() >> (8 * i)));
  f.insert(f.end(), header.begin(), header.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// The order text is inserted verbatim, so passing "True" produces a Fortran-order header.
std::string header(const std::string& descr, const std::string& shape, const char* order = "False") {
  return "{'descr': '" + descr + "', 'fortran_order': " + order + ", 'shape': " + shape + ", }\n";
}

TEST(Npy, RoundTripsEveryTypeAndShape) {
  const NpyArray cases[] = {
      make<float>(NpyType::Float, {2, 3}, {1.5f, -2, 0, 3, 4, std::numeric_limits<float>::infinity()}),
      make<std::int32_t>(NpyType::Int32, {4}, {0, -1, 2147483647, -2147483647 - 1}),
      make<std::int8_t>(NpyType::Int8, {1, 2, 1}, {-128, 127}),
      make<std::uint8_t>(NpyType::UInt8, {3, 1}, {0, 200, 255}),
      make<float>(NpyType::Float, {}, {42.0f}),    // scalar
      make<float>(NpyType::Float, {2, 0, 3}, {}),  // zero-size
      make<std::int32_t>(NpyType::Int32, {0}, {}),
  };
  for (const NpyArray& a : cases) {
    const auto bytes = format_npy(a);
    ASSERT_TRUE(bytes.ok()) << bytes.error().joined();
    // Everything before the data is padded to a multiple of 64. This holds for the zero-size cases
    // too, where the data is empty.
    EXPECT_EQ((bytes->size() - a.bytes.size()) % 64, 0u) << "data is 64-byte aligned";
    const auto back = parse_npy(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().joined();
    EXPECT_EQ(back->type, a.type);
    EXPECT_EQ(back->shape, a.shape);
    EXPECT_EQ(back->bytes, a.bytes);
  }
}

TEST(Npy, WritesTheHeaderNumpyWrites) {
  const auto bytes = format_npy(make<float>(NpyType::Float, {3}, {1, 2, 3}));
  ASSERT_TRUE(bytes.ok());
  // Drops the 10-byte preamble (6 magic, 2 version, 2 length) and the 12 data bytes of three
  // floats, leaving only the padded header text.
  const std::string text(bytes->begin() + 10, bytes->end() - 12);
  EXPECT_TRUE(text.starts_with("{'descr': '<f4', 'fortran_order': False, 'shape': (3,), }")) << text;
  EXPECT_EQ(text.back(), '\n');
  // A scalar has the shape "()", and single-byte types use the '|' order mark.
  const auto scalar = format_npy(make<std::uint8_t>(NpyType::UInt8, {}, {7}));
  ASSERT_TRUE(scalar.ok());
  EXPECT_NE(std::string(scalar->begin(), scalar->end()).find("'|u1', 'fortran_order': False, 'shape': (), }"),
            std::string::npos);
}

TEST(Npy, ReadsWiderAndOtherStoredTypes) {
  // Four int64 values take 32 bytes.
  std::vector<std::uint8_t> i64(32);
  const std::int64_t values[] = {5, -7, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::min()};
  std::memcpy(i64.data(), values, sizeof values);
  const auto a = parse_npy(npy_file(header("<i8", "(2, 2)"), i64));
  ASSERT_TRUE(a.ok()) << a.error().joined();
  // An '<i8' file is loaded as Int32. Out-of-range values saturate: 1 << 40 becomes the int32
  // maximum, and the int64 minimum becomes the int32 minimum.
  EXPECT_EQ(a->type, NpyType::Int32);
  std::int32_t got[4];
  ASSERT_EQ(a->bytes.size(), sizeof got);
  std::memcpy(got, a->bytes.data(), sizeof got);
  EXPECT_EQ(got[0], 5);
  EXPECT_EQ(got[1], -7);
  EXPECT_EQ(got[2], std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(got[3], std::numeric_limits<std::int32_t>::min());

  // Booleans ('|b1') load as UInt8 with the same byte values.
  const auto b = parse_npy(npy_file(header("|b1", "(3,)"), {1, 0, 1}));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->type, NpyType::UInt8);
  EXPECT_EQ(b->bytes, (std::vector<std::uint8_t>{1, 0, 1}));

  // Versions 2.0 and 3.0 differ only in a four-byte header length.
  for (std::uint8_t major : {2, 3}) {
    // The same version-1-style header is parsed under majors 2 and 3, where npy_file writes a
    // four-byte length. The byte 0xFF loads as Int8.
    const auto v = parse_npy(npy_file(header("|i1", "(1,)"), {0xFF}, major));
    ASSERT_TRUE(v.ok()) << v.error().joined();
    EXPECT_EQ(v->type, NpyType::Int8);
  }
  // Key order and spacing are free; Python 2 wrote long dimensions as 3L.
  const auto c =
      parse_npy(npy_file("{\"shape\":(1L,),\"fortran_order\":False,\"descr\":\"<f4\"}", {0, 0, 0x80, 0x3F}));
  ASSERT_TRUE(c.ok()) << c.error().joined();
  EXPECT_EQ(c->shape, std::vector<std::int64_t>{1});
}

TEST(Npy, RefusesBadFiles) {
  // Sixty-five dimensions of size 1 keep the element count at 1, matching the single data byte, so
  // only the dimension count is at fault.
  std::string dims65 = "(";
  for (int i = 0; i < 65; ++i) dims65 += "1,";
  dims65 += ")";
  // Each case gives a name, the file bytes, and a fragment the joined error text must contain.
  // "truncated length" has version 2 but only one of its four length bytes. "header past the end"
  // declares 255 header bytes but has one. "count overflow" has two dimensions that each fit, but
  // their product, 2^64, does not.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* message_part;
  } cases[] = {
      {"empty", {}, "magic"},
      {"bad magic", {'N', 'U', 'M', 'P', 'Y', 0, 1, 0}, "magic"},
      {"version 4", npy_file(header("<f4", "()"), {0, 0, 0, 0}, 4), "version"},
      {"truncated length", {0x93, 'N', 'U', 'M', 'P', 'Y', 2, 0, 10}, "truncated"},
      {"header past the end", {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, 0xFF, 0x00, '{'}, "truncated"},
      {"huge header length", {0x93, 'N', 'U', 'M', 'P', 'Y', 2, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "too long"},
      {"fortran order", npy_file(header("<f4", "(1,)", "True"), {0, 0, 0, 0}), "Fortran"},
      {"big endian", npy_file(header(">f4", "(1,)"), {0, 0, 0, 0}), "element type"},
      {"float64", npy_file(header("<f8", "(1,)"), std::vector<std::uint8_t>(8)), "element type"},
      {"negative dim", npy_file(header("<f4", "(-1,)")), "negative"},
      {"dim overflow", npy_file(header("<f4", "(99999999999999999999,)")), "too large"},
      {"count overflow", npy_file(header("<f4", "(4294967296, 4294967296)")), "too large"},
      {"too many dims", npy_file(header("|u1", dims65), {1}), "too many"},
      {"short data", npy_file(header("<f4", "(2,)"), {0, 0, 0, 0}), "needs 8"},
      {"long data", npy_file(header("<f4", "(1,)"), std::vector<std::uint8_t>(5)), "needs 4"},
      {"missing key", npy_file("{'descr': '<f4', 'shape': (1,)}", {0, 0, 0, 0}), "required"},
      {"duplicate key", npy_file("{'descr': '<f4', 'descr': '<f4', 'fortran_order': False, 'shape': ()}"),
       "duplicate"},
      {"unknown key", npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (), 'x': 1}"),
       "unexpected key"},
      {"unterminated", npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': (1,"), "shape"},
      {"trailing text", npy_file("{'descr': '<f4', 'fortran_order': False, 'shape': ()} x", {0, 0, 0, 0}),
       "after"},
      {"nul in header", npy_file(std::string("{'descr': '<f4'\0", 16)), "NUL"},
  };
  for (const Case& c : cases) {
    const auto r = parse_npy(c.file);
    ASSERT_FALSE(r.ok()) << c.name;
    // Only a fragment of the message is matched, so wording around it can change.
    EXPECT_NE(r.error().joined().find(c.message_part), std::string::npos)
        << c.name << ": " << r.error().joined();
  }
}

TEST(Npy, FormatRefusesInconsistentArrays) {
  // The shape says two floats but only one is given.
  EXPECT_FALSE(format_npy(make<float>(NpyType::Float, {2}, {1.0f})).ok());
  EXPECT_FALSE(format_npy(make<float>(NpyType::Float, {-1}, {})).ok());
  // Nine is cast into NpyType and is not one of the types the other tests use.
  EXPECT_FALSE(format_npy(NpyArray{static_cast<NpyType>(9), {}, {0}}).ok());
}

TEST(Npy, FilesRoundTripAndMissingFilesNameThePath) {
  // Naming the directory after the process id keeps concurrent test runs out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("npy_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const NpyArray a = make<std::int32_t>(NpyType::Int32, {2, 2}, {1, 2, 3, 4});
  ASSERT_TRUE(write_npy(dir / "a.npy", a).ok());
  const auto back = read_npy(dir / "a.npy");
  ASSERT_TRUE(back.ok()) << back.error().joined();
  EXPECT_EQ(back->bytes, a.bytes);

  const auto missing = read_npy(dir / "missing.npy");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().joined().find("missing.npy"), std::string::npos);
  // A missing-file error carries both the path and the OS error code.
  EXPECT_NE(missing.error().joined().find("(os error 2)"), std::string::npos);
  // write_npy fails when the parent directories do not exist.
  EXPECT_FALSE(write_npy(dir / "no" / "such" / "dir.npy", a).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mdlx
