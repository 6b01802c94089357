/*
 * Builds a minimal TrueType font in memory and registers it as objects of an output document,
 * together with the PDF dictionaries that describe it. Each table builder writes its fields
 * big-endian through the chained Bytes builder. glyphless_font lays the tables out behind a
 * directory and patches the head table's whole-file checksum last, which needs every other byte to
 * be final first. add_font_objects wraps that file as an embedded font stream and builds the
 * descriptor, glyph map, descendant CID font, Unicode map and Type0 font around it, each referring
 * to ids of objects added before it.
 */
#include "core/searchable/font.h"

#include <array>
#include <string>

namespace core {
namespace {

// Appends fields in big-endian order, as TrueType requires; each setter returns the builder so a
// table layout reads as one chain. take() moves the bytes out, so a builder is used up once it is
// called.
class Bytes {
 public:
  Bytes& u16(uint16_t v) {
    b_.push_back(uint8_t(v >> 8));
    b_.push_back(uint8_t(v));
    return *this;
  }
  // Reuses the two's-complement bit pattern, so -200 is written as 0xFF38.
  Bytes& i16(int16_t v) { return u16(uint16_t(v)); }
  // High half first, so u32(12) writes 00 00 00 0C.
  Bytes& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
  Bytes& zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  // Copies the four tag characters and drops the literal's terminating NUL.
  Bytes& tag(const char (&t)[5]) {
    b_.insert(b_.end(), t, t + 4);
    return *this;
  }
  std::vector<uint8_t> take() { return std::move(b_); }

 private:
  std::vector<uint8_t> b_;
};

// Big-endian u32 words, the data zero-padded to a multiple of 4.
uint32_t checksum(const std::vector<uint8_t>& data, size_t begin, size_t end) {
  // Unsigned addition wraps modulo 2^32, which is how TrueType checksums are summed. Bytes past
  // `end` count as zero: a 6-byte range sums its first word plus a second word made of bytes 4 and
  // 5 followed by two zeros.
  uint32_t sum = 0;
  for (size_t i = begin; i < end; i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < end ? data[i + k] : 0);
    sum += word;
  }
  return sum;
}

// A format 4 subtable holding only the closing segment 0xFFFF to 0xFFFF; its idDelta of 1 wraps
// 0xFFFF round to glyph 0. The subtable is 24 bytes (14 bytes of header fields plus five two-byte
// segment fields), and it sits 12 bytes in, after the 4-byte table header and the one 8-byte
// encoding record.
std::vector<uint8_t> cmap_table() {
  return Bytes()
      .u16(0)
      .u16(1)  // version, numTables
      .u16(3)
      .u16(1)
      .u32(12)  // Windows, Unicode BMP, subtable offset
      .u16(4)
      .u16(24)
      .u16(0)  // format 4, length, language
      .u16(2)
      .u16(2)
      .u16(0)
      .u16(0)  // segCountX2, searchRange, entrySelector, rangeShift
      .u16(0xFFFF)
      .u16(0)  // endCode, reservedPad
      .u16(0xFFFF)
      .u16(1)
      .u16(0)  // startCode, idDelta, idRangeOffset
      .take();
}

// indexToLocFormat 0 matches the two u16 entries of the loca table built in glyphless_font.
// checkSumAdjustment sits 8 bytes into this table, which is where glyphless_font patches it.
std::vector<uint8_t> head_table() {
  return Bytes()
      .u16(1)
      .u16(0)           // version 1.0
      .u32(0x00010000)  // fontRevision
      .u32(0)           // checkSumAdjustment, filled in last
      .u32(0x5F0F3CF5)  // magicNumber
      .u16(0)           // flags
      .u16(1000)        // unitsPerEm
      .zeros(16)        // created, modified
      .i16(0)
      .i16(0)
      .i16(0)
      .i16(0)  // bounding box
      .u16(0)  // macStyle
      .u16(3)  // lowestRecPPEM
      .i16(2)  // fontDirectionHint
      .i16(0)  // indexToLocFormat: short offsets
      .i16(0)  // glyphDataFormat
      .take();
}

// Ascender and descender equal the descriptor's Ascent and Descent, and the single horizontal
// metric matches the one hmtx entry.
std::vector<uint8_t> hhea_table() {
  return Bytes()
      .u32(0x00010000)
      .i16(800)
      .i16(-200)
      .i16(0)    // ascender, descender, lineGap
      .u16(500)  // advanceWidthMax
      .i16(0)
      .i16(0)
      .i16(0)  // minLSB, minRSB, xMaxExtent
      .i16(1)
      .i16(0)
      .i16(0)    // caretSlopeRise, caretSlopeRun, caretOffset
      .zeros(8)  // reserved
      .i16(0)    // metricDataFormat
      .u16(1)    // numberOfHMetrics
      .take();
}

// The version 1.0 layout is 32 bytes long; with one glyph and no outlines, every point and contour
// limit is 0.
std::vector<uint8_t> maxp_table() {
  return Bytes()
      .u32(0x00010000)
      .u16(1)  // numGlyphs
      .u16(0)
      .u16(0)
      .u16(0)
      .u16(0)     // points, contours, composite points and contours
      .u16(2)     // maxZones
      .zeros(16)  // the eight remaining limits
      .take();
}

// Version 3.0 carries no glyph names; isFixedPitch is set because the only glyph has the only
// advance.
std::vector<uint8_t> post_table() {
  return Bytes()
      .u32(0x00030000)  // no glyph names
      .u32(0)           // italicAngle
      .i16(0)
      .i16(0)     // underline position and thickness
      .u32(1)     // isFixedPitch
      .zeros(16)  // memory hints
      .take();
}

// Maps every two-byte code from 0000 to FFFF to the UTF-16 unit of the same value, so code n
// extracts as that unit.
constexpr char kCmap[] =
    "/CIDInit /ProcSet findresource begin\n"
    "12 dict begin\n"
    "begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def\n"
    "/CMapType 2 def\n"
    "1 begincodespacerange\n"
    "<0000> <FFFF>\n"
    "endcodespacerange\n"
    "1 beginbfrange\n"
    "<0000> <FFFF> <0000>\n"
    "endbfrange\n"
    "endcmap\n"
    "CMapName currentdict /CMap defineresource pop\n"
    "end\n"
    "end";

}  // namespace

std::vector<uint8_t> glyphless_font() {
  struct Table {
    char tag[5];
    std::vector<uint8_t> data;
  };
  // Tags are listed in ascending order, as the table directory is searched by tag. loca's two zero
  // offsets give glyph 0 an empty outline.
  const std::array<Table, 9> tables = {{
      {"cmap", cmap_table()},
      {"glyf", std::vector<uint8_t>(4, 0)},
      {"head", head_table()},
      {"hhea", hhea_table()},
      {"hmtx", Bytes().u16(500).i16(0).take()},
      {"loca", Bytes().u16(0).u16(0).take()},
      {"maxp", maxp_table()},
      {"name", Bytes().u16(0).u16(0).u16(6).take()},
      {"post", post_table()},
  }};

  Bytes header;
  // Offset table for 9 tables: searchRange = 16 × 8 (the largest power of two not above 9) = 128,
  // entrySelector = log2 8 = 3, rangeShift = 9 × 16 − 128 = 16.
  header.u32(0x00010000).u16(9).u16(128).u16(3).u16(16);
  std::vector<uint8_t> data_area;
  // The first table starts after the 12-byte offset table and nine 16-byte records, at byte 156.
  uint32_t offset = 12 + 16 * 9;
  uint32_t head_offset = 0;
  for (const Table& t : tables) {
    std::vector<uint8_t> padded = t.data;
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    // The checksum covers the padded bytes while the recorded length is the unpadded one. For
    // head, the checksum is taken while checkSumAdjustment is still 0.
    header.tag(t.tag).u32(checksum(padded, 0, padded.size())).u32(offset).u32(uint32_t(t.data.size()));
    if (std::string_view(t.tag) == "head") head_offset = offset;
    data_area.insert(data_area.end(), padded.begin(), padded.end());
    offset += uint32_t(padded.size());
  }
  std::vector<uint8_t> file = header.take();
  file.insert(file.end(), data_area.begin(), data_area.end());

  // Subtracting the finished file's sum (with the head adjustment still 0) gives the value that
  // brings the file's total to the target. It is written big-endian over the 4 bytes at
  // head_offset + 8.
  const uint32_t adjustment = 0xB1B0AFBAu - checksum(file, 0, file.size());
  for (int k = 0; k < 4; ++k) file[head_offset + 8 + k] = uint8_t(adjustment >> (24 - 8 * k));
  return file;
}

// sizeof counts the literal's trailing NUL, which the stream must not carry.
std::string_view to_unicode_cmap() { return std::string_view(kCmap, sizeof kCmap - 1); }

ObjectId add_font_objects(PdfOutDocument& doc) {
  const PdfName font_name = name(kGlyphlessFontName);

  std::vector<uint8_t> font = glyphless_font();
  PdfDict file_dict;
  // Length1 is the font's unencoded size and is set before compression, so it stays correct when
  // Length shrinks.
  file_dict.set("Length1", PdfValue(int64_t(font.size())));
  PdfStream file = make_stream(std::move(file_dict), std::move(font));
  (void)compress_stream(file);  // a raw stream is as valid
  const ObjectId file_id = doc.add(std::move(file));

  PdfDict descriptor;
  // Ascent and Descent repeat the hhea values; the bounding box is all zero because the only glyph
  // has no outline.
  descriptor.set("Type", name("FontDescriptor"))
      .set("FontName", font_name)
      .set("Flags", 4)
      .set("FontBBox", PdfArray{{0, 0, 0, 0}})
      .set("ItalicAngle", 0)
      .set("Ascent", 800)
      .set("Descent", -200)
      .set("CapHeight", 800)
      .set("StemV", 80)
      .set("FontFile2", file_id);
  const ObjectId descriptor_id = doc.add(PdfValue(std::move(descriptor)));

  // Two bytes of glyph id per CID for 65536 CIDs, all zero, so every code shows glyph 0.
  PdfStream map = make_stream(PdfDict{}, std::vector<uint8_t>(131072, 0));
  (void)compress_stream(map);
  const ObjectId map_id = doc.add(std::move(map));

  PdfDict system_info;
  system_info.set("Registry", PdfString{"Adobe"}).set("Ordering", PdfString{"Identity"}).set("Supplement", 0);
  PdfDict cid_font;
  // DW 500 gives every CID the glyph's 500-unit advance, so no W array is needed.
  cid_font.set("Type", name("Font"))
      .set("Subtype", name("CIDFontType2"))
      .set("BaseFont", font_name)
      .set("CIDSystemInfo", std::move(system_info))
      .set("FontDescriptor", descriptor_id)
      .set("DW", 500)
      .set("CIDToGIDMap", map_id);
  const ObjectId cid_font_id = doc.add(PdfValue(std::move(cid_font)));

  const std::string_view cmap = to_unicode_cmap();
  PdfStream to_unicode = make_stream(PdfDict{}, std::vector<uint8_t>(cmap.begin(), cmap.end()));
  (void)compress_stream(to_unicode);
  const ObjectId to_unicode_id = doc.add(std::move(to_unicode));

  PdfDict type0;
  // Identity-H takes each two-byte code as the CID itself. Together with the glyph map and the
  // ToUnicode stream, a code draws nothing, advances half an em and extracts as the same UTF-16
  // unit.
  type0.set("Type", name("Font"))
      .set("Subtype", name("Type0"))
      .set("BaseFont", font_name)
      .set("Encoding", name("Identity-H"))
      .set("DescendantFonts", PdfArray{{cid_font_id}})
      .set("ToUnicode", to_unicode_id);
  return doc.add(PdfValue(std::move(type0)));
}

}  // namespace core
