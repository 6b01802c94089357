// The glyphless font that carries the invisible text layer.
//
// glyphless_font() builds, byte by byte, a 368-byte TrueType file with one
// empty glyph whose advance is half an em (500 of 1000 units): the offset
// table, nine directory records (cmap, glyf, head, hhea, hmtx, loca, maxp,
// name, post) with their checksums, and the tables padded to 4 bytes. The
// head table's checkSumAdjustment makes the whole file sum to 0xB1B0AFBA.
//
// add_font_objects() adds the six objects that embed and describe it, in
// this order: FontFile2 stream, FontDescriptor, CIDToGIDMap stream
// (every CID to glyph 0), CIDFontType2 font (DW 500), ToUnicode CMap
// stream (code = UTF-16 unit) and the Type0 font (Identity-H), whose id it
// returns. The three streams are compressed. Pure functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/searchable/pdf_object.h"

namespace core {

// The base font name of both font dictionaries and the descriptor.
inline constexpr std::string_view kGlyphlessFontName = "ScanletGlyphless";

std::vector<uint8_t> glyphless_font();

// The CMap text of the ToUnicode stream (346 bytes, no final line feed).
std::string_view to_unicode_cmap();

ObjectId add_font_objects(PdfOutDocument& doc);

}  // namespace core
