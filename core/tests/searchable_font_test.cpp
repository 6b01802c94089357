/*
 * Checks the built-in glyphless TrueType font byte by byte, then the font objects that a freshly
 * created SearchablePdf holds. be32 and sum_words read big-endian words and add them the way
 * TrueType checksums do. The first test walks the 9-entry table directory and checks each record's
 * tag, offset, length and checksum against the table bytes. The second test follows the references
 * from the Type0 font (object 7) down through the CID font, descriptor, embedded font file,
 * CIDToGIDMap and ToUnicode streams (objects 2–6), while object 1 stays empty for the page tree.
 */
#include "core/searchable/font.h"

#include <string>

#include <gtest/gtest.h>

#include "core/searchable/searchable_pdf.h"
#include "searchable_test_support.h"

namespace core {
namespace {

using testing::dict_of;
using testing::int_of;
using testing::name_of;
using testing::ref_of;
using testing::stream_content;
using testing::stream_of;

// The caller must ensure that four bytes exist from `at` onward.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Sums big-endian 32-bit words, with unsigned wraparound standing in for the mod 2^32 arithmetic.
// A last partial word is padded with zero bytes, so a 6-byte table reads as two words whose second
// has zero low halves.
uint32_t sum_words(const std::vector<uint8_t>& b, size_t begin, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < length ? b[begin + i + k] : 0);
    sum += w;
  }
  return sum;
}

TEST(GlyphlessFont, FileSumsToTheMagicAndEachRecordSumsItsTable) {
  const std::vector<uint8_t> font = glyphless_font();
  // Byte 4 onward holds the table count (9), after the 0x00010000 TrueType version.
  ASSERT_EQ(font.size(), 368u);
  EXPECT_EQ(sum_words(font, 0, font.size()), 0xB1B0AFBAu);
  EXPECT_EQ(be32(font, 0), 0x00010000u);
  EXPECT_EQ(font[4] << 8 | font[5], 9);

  struct Record {
    const char* tag;
    uint32_t length, offset, checksum;
  } const records[] = {
      {"cmap", 36, 156, 0x000C0026}, {"glyf", 4, 192, 0x00000000}, {"head", 54, 196, 0x5F1340E0},
      {"hhea", 36, 252, 0x0322012E}, {"hmtx", 4, 288, 0x01F40000}, {"loca", 4, 292, 0x00000000},
      {"maxp", 32, 296, 0x00020002}, {"name", 6, 328, 0x00060000}, {"post", 32, 336, 0x00030001},
  };
  std::vector<uint8_t> unadjusted = font;
  // Zeroes head's checkSumAdjustment (8 bytes into head at offset 196), because head's own
  // checksum is defined with that field as zero. The unmodified font is still used for the
  // whole-file sum.
  for (int k = 0; k < 4; ++k) unadjusted[196 + 8 + k] = 0;
  for (size_t i = 0; i < 9; ++i) {
    // The directory begins at byte 12 with 16-byte records laid out as tag, checksum, offset,
    // length.
    const size_t at = 12 + 16 * i;
    const Record& r = records[i];
    SCOPED_TRACE(r.tag);
    EXPECT_EQ(std::string(font.begin() + at, font.begin() + at + 4), r.tag);
    EXPECT_EQ(be32(font, at + 4), r.checksum);
    EXPECT_EQ(be32(font, at + 8), r.offset);
    EXPECT_EQ(be32(font, at + 12), r.length);
    EXPECT_EQ(sum_words(unadjusted, r.offset, r.length), r.checksum);
  }
  EXPECT_EQ(be32(font, 196 + 8), 0x2C6C4E0Fu);
  EXPECT_EQ(be32(font, 196 + 12), 0x5F0F3CF5u);  // head's magic sits after the adjustment
}

// A new document already holds objects 2 to 7 and reserves object 1. Each object is checked for
// its exact key order and for references that form the chain 7 → 5 → 3 → 2, plus 5 → 4 and 7 → 6.
TEST(GlyphlessFont, ANewDocumentHoldsTheSixFontObjects) {
  const SearchablePdf pdf = SearchablePdf::create();
  const PdfOutDocument& doc = pdf.document();
  EXPECT_EQ(pdf.pages_id(), (ObjectId{1, 0}));
  EXPECT_EQ(pdf.font_id(), (ObjectId{7, 0}));
  EXPECT_TRUE(pdf.page_ids().empty());
  EXPECT_EQ(doc.max_number(), 7u);
  EXPECT_EQ(doc.get(ObjectId{1, 0}), nullptr);  // reserved for the page tree

  const PdfStream& file = stream_of(doc, 2);
  EXPECT_EQ(file.dict.keys(), (std::vector<std::string>{"Length1", "Length", "Filter"}));
  EXPECT_EQ(int_of(file.dict, "Length1"), 368);
  // Length counts the stored (filtered) bytes; Length1 is the 368 bytes of the unfiltered font,
  // which stream_content decodes back.
  EXPECT_EQ(int_of(file.dict, "Length"), int64_t(file.data.size()));
  EXPECT_EQ(stream_content(file, 368), glyphless_font());

  const PdfDict& descriptor = dict_of(doc, 3);
  EXPECT_EQ(descriptor.keys(),
            (std::vector<std::string>{"Type", "FontName", "Flags", "FontBBox", "ItalicAngle", "Ascent",
                                      "Descent", "CapHeight", "StemV", "FontFile2"}));
  EXPECT_EQ(name_of(descriptor, "FontName"), "ScanletGlyphless");
  EXPECT_EQ(int_of(descriptor, "Flags"), 4);
  EXPECT_EQ(int_of(descriptor, "Descent"), -200);
  EXPECT_EQ(ref_of(descriptor, "FontFile2"), 2u);

  const PdfStream& map = stream_of(doc, 4);
  EXPECT_EQ(map.dict.keys(), (std::vector<std::string>{"Length", "Filter"}));
  EXPECT_LT(map.data.size(), 1000u);
  // 65536 CIDs at 2 bytes each, all zero, map every CID to glyph 0. The Filter has to shrink these
  // 131072 bytes below 1000.
  EXPECT_EQ(stream_content(map, 131072), std::vector<uint8_t>(131072, 0));

  const PdfDict& cid = dict_of(doc, 5);
  EXPECT_EQ(cid.keys(), (std::vector<std::string>{"Type", "Subtype", "BaseFont", "CIDSystemInfo",
                                                  "FontDescriptor", "DW", "CIDToGIDMap"}));
  EXPECT_EQ(name_of(cid, "Subtype"), "CIDFontType2");
  EXPECT_EQ(int_of(cid, "DW"), 500);
  EXPECT_EQ(ref_of(cid, "FontDescriptor"), 3u);
  EXPECT_EQ(ref_of(cid, "CIDToGIDMap"), 4u);
  const PdfDict* info = cid.get("CIDSystemInfo")->as_dict();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->keys(), (std::vector<std::string>{"Registry", "Ordering", "Supplement"}));

  const PdfStream& to_unicode = stream_of(doc, 6);
  EXPECT_EQ(to_unicode_cmap().size(), 346u);
  const std::vector<uint8_t> cmap = stream_content(to_unicode, 346);
  EXPECT_EQ(std::string(cmap.begin(), cmap.end()), std::string(to_unicode_cmap()));
  // The CMap ends at the last "end" with no trailing newline.
  EXPECT_TRUE(to_unicode_cmap().ends_with("\nend\nend"));

  const PdfDict& type0 = dict_of(doc, 7);
  EXPECT_EQ(type0.keys(), (std::vector<std::string>{"Type", "Subtype", "BaseFont", "Encoding",
                                                    "DescendantFonts", "ToUnicode"}));
  EXPECT_EQ(name_of(type0, "Subtype"), "Type0");
  EXPECT_EQ(name_of(type0, "Encoding"), "Identity-H");
  EXPECT_EQ(ref_of(type0, "ToUnicode"), 6u);
  const PdfArray* kids = type0.get("DescendantFonts")->as_array();
  // Exactly one descendant is expected, and it must reference the CID font, object 5.
  ASSERT_TRUE(kids && kids->items.size() == 1);
  EXPECT_EQ(kids->items[0].as_ref()->number, 5u);
}

}  // namespace
}  // namespace core
