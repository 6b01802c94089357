/*
 * Checks that sniff_input picks a file's kind from its leading bytes alone. Each table case writes
 * its bytes to a scratch file, sniffs that file, and compares either the accepted InputKind or the
 * UnsupportedInput reason and path. Formats that are recognised but not read get a per-format
 * refusal, and unknown signatures get one shared message. Two further tests show that the file
 * name is ignored and that unreadable paths give Io errors, which open_source passes on as they
 * are.
 */
#include <gtest/gtest.h>

#include "core/source/sniff.h"
#include "core/source/source.h"
#include "testing/source_fixtures.h"

namespace core {
namespace {

using test::Bytes;
using test::ScratchDir;
using test::to_bytes;

// The refusal expected when no signature matches, including empty files and heads cut short before
// a full signature.
const std::string kUnrecognized = "unrecognized file signature (v0.1 reads PDF, PNG, JPEG and TIFF)";

// Refusal for a recognised format that is not read; for example, refused("gif") is the text
// expected for both GIF87a and GIF89a heads.
std::string refused(const std::string& word) {
  return word + " images are not supported yet (v0.1 reads PDF, PNG, JPEG and TIFF)";
}

// Puts `tail` after `junk` filler bytes, so the signature starts at offset `junk`. junk_then(1019,
// "%PDF-1.4") still has the five bytes "%PDF-" inside the first 1024 bytes (1019 + 5 = 1024). At
// offset 1020 only "%PDF" fits, which four_byte_pdf shows is not enough.
Bytes junk_then(std::size_t junk, const std::string& tail) {
  Bytes b(junk, 'x');
  const Bytes t = to_bytes(tail);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// Each int is cut to one byte, so tables can spell binary signatures containing zero bytes, which
// a C string literal would end at.
Bytes bytes_of(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(std::uint8_t(v));
  return b;
}

struct SniffCase {
  const char* name;
  Bytes head;
  std::optional<InputKind> kind;  // absent: refused with `reason`
  std::string reason;
};

class SniffTable : public ::testing::TestWithParam<SniffCase> {};

// Sniffing goes through a real file, so the 1024-byte read limit is part
// of what is checked.
TEST_P(SniffTable, ClassifiesFileHead) {
  const SniffCase& c = GetParam();
  ScratchDir dir;
  const auto path = dir.write("input.bin", c.head);
  auto kind = sniff_input(path);
  if (c.kind) {
    // If sniffing fails where acceptance was expected, the error text is printed with the failure.
    ASSERT_TRUE(kind) << kind.error().message();
    EXPECT_EQ(*kind, *c.kind);
  } else {
    ASSERT_FALSE(kind);
    // A refusal must be the UnsupportedInput alternative; get_if gives null for any other error
    // kind, such as Io, and the path check shows that the error names the file that was sniffed.
    const auto* e = kind.error().get_if<Error::UnsupportedInput>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->reason, c.reason);
    EXPECT_EQ(e->path, path);
  }
}

// Cases come in pairs around each boundary: a signature and a near miss (png_short, riff_wave, the
// avif pair) or an offset just inside and just outside the read window. The lambda names each run
// by its `name` field, so a failure reports which case it was.
INSTANTIATE_TEST_SUITE_P(
    Signatures, SniffTable,
    ::testing::Values(
        SniffCase{"pdf_at_start", to_bytes("%PDF-1.7\n"), InputKind::pdf(), ""},
        SniffCase{"pdf_after_junk", junk_then(500, "%PDF-1.4"), InputKind::pdf(), ""},
        SniffCase{"pdf_at_1019", junk_then(1019, "%PDF-1.4"), InputKind::pdf(), ""},
        SniffCase{"pdf_at_1020", junk_then(1020, "%PDF-1.4"), std::nullopt, kUnrecognized},
        SniffCase{"four_byte_pdf", to_bytes("%PDF"), std::nullopt, kUnrecognized},
        SniffCase{"empty", Bytes{}, std::nullopt, kUnrecognized},
        SniffCase{"text", to_bytes("Hello, world"), std::nullopt, kUnrecognized},
        SniffCase{"png", bytes_of({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0}),
                  InputKind::image(RasterFormat::Png), ""},
        SniffCase{"png_short", bytes_of({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a}), std::nullopt,
                  kUnrecognized},
        SniffCase{"jpeg", bytes_of({0xff, 0xd8, 0xff, 0xe0}), InputKind::image(RasterFormat::Jpeg), ""},
        SniffCase{"tiff_be", bytes_of({'M', 'M', 0, 42}), InputKind::image(RasterFormat::Tiff), ""},
        SniffCase{"tiff_le", bytes_of({'I', 'I', 42, 0}), InputKind::image(RasterFormat::Tiff), ""},
        SniffCase{"gif89", to_bytes("GIF89a...."), std::nullopt, refused("gif")},
        SniffCase{"gif87", to_bytes("GIF87a"), std::nullopt, refused("gif")},
        SniffCase{"webp_any_size", to_bytes(std::string("RIFF\xff\x01\x7f\x00WEBPVP8 ", 16)), std::nullopt,
                  refused("webp")},
        SniffCase{"riff_wave", to_bytes(std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16)), std::nullopt,
                  kUnrecognized},
        SniffCase{"dds", to_bytes("DDS |"), std::nullopt, refused("dds")},
        SniffCase{"bmp_text", to_bytes("BM is how this text starts"), std::nullopt, refused("bmp")},
        SniffCase{"ico", bytes_of({0, 0, 1, 0, 1, 0}), std::nullopt, refused("ico")},
        SniffCase{"hdr", to_bytes("#?RADIANCE\n"), std::nullopt, refused("hdr")},
        SniffCase{"avif_any_size", junk_then(0, std::string("\0\0\x01\x3c", 4) + "ftypavif"), std::nullopt,
                  refused("avif")},
        SniffCase{"avif_unmasked_bytes_count", junk_then(0, std::string("\0\x01\0\x20", 4) + "ftypavif"),
                  std::nullopt, kUnrecognized},
        SniffCase{"exr", bytes_of({0x76, 0x2f, 0x31, 0x01}), std::nullopt, refused("exr")},
        SniffCase{"qoi", to_bytes("qoif...."), std::nullopt, refused("qoi")},
        SniffCase{"pbm_text", to_bytes("P3 is a colour"), std::nullopt, refused("pbm")},
        SniffCase{"pgm", to_bytes("P5\n2 2\n255\n"), std::nullopt, refused("pbm")},
        SniffCase{"farbfeld", to_bytes("farbfeld"), std::nullopt, refused("ff")}),
    [](const ::testing::TestParamInfo<SniffCase>& info) { return std::string(info.param.name); });

// A PNG saved under a .pdf name still sniffs as PNG.
TEST(Sniff, NameOfFilePlaysNoPart) {
  ScratchDir dir;
  const auto path = dir.write("scan.pdf", test::png_bytes(1, 1, 0, 8, {0}));
  auto kind = sniff_input(path);
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, InputKind::image(RasterFormat::Png));
}

TEST(Sniff, UnreadablePathsAreIoErrors) {
  ScratchDir dir;
  // Both a directory and a missing file must give an Io error carrying that exact path.
  for (const auto& path : {dir.path(), dir.path() / "missing.pdf"}) {
    auto kind = sniff_input(path);
    ASSERT_FALSE(kind);
    const auto* e = kind.error().get_if<Error::Io>();
    ASSERT_NE(e, nullptr) << kind.error().message();
    EXPECT_EQ(e->path, path);
  }
  // open_source passes the sniffing error on unchanged.
  auto source = open_source(dir.path());
  // The directory error reaches open_source's caller with its Io kind intact.
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().kind(), Error::Kind::Io);
}

}  // namespace
}  // namespace core
