/*
 * Builds the two content-stream fragments of a searchable page: the image placement and the
 * invisible text layer over it. layout_text_runs walks the lines from group_lines, trims each word
 * to scalars, may stretch it towards the next word, and converts pixel boxes to points with the
 * top-left origin flipped to bottom-left. text_content then writes those runs, and image_content
 * writes the image placement from image_matrix. Both render numbers through append_2 and text
 * through utf16_hex, so the two fragments share one number format.
 */
#include "core/searchable/text_layer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "support/text.h"

namespace core {
namespace {

// Exactly the code points with the Unicode White_Space property; zero-width characters such as
// U+200B are not in the set and survive trimming.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without leading and trailing Unicode white space, as scalars.
std::u32string trimmed(std::string_view text) {
  const std::vector<char32_t> cps = support::utf8_decode(text);
  size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  return std::u32string(cps.begin() + ptrdiff_t(b), cps.begin() + ptrdiff_t(e));
}

// Scalars above U+FFFF take a surrogate pair, so "a" followed by U+1F600 counts 3 units, not 2.
size_t utf16_units(std::u32string_view cps) {
  size_t n = 0;
  for (char32_t c : cps) n += c > 0xFFFF ? 2 : 1;
  return n;
}

void append_2(std::string& out, float v) {
  // std::to_chars would otherwise write "inf" or "nan" into a content stream.
  if (!std::isfinite(v)) v = 0.0f;
  // The widest finite float in fixed form, about 3.4e38, needs 39 digits plus sign and ".00", so
  // 64 bytes always suffice.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  out.append(buf, r.ptr);
}

void append_hex4(std::string& out, uint32_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Four digits from the high nibble down: 0x20AC gives "20AC". Only the low 16 bits are written,
  // so callers pass values up to 0xFFFF.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 15]);
}

}  // namespace

float points_per_pixel(float dpi) { return dpi > 0.0f ? 72.0f / dpi : 0.24f; }

std::vector<TextRun> layout_text_runs(const std::vector<Word>& words, float dpi, float page_height) {
  const float s = points_per_pixel(dpi);
  std::vector<TextRun> runs;
  for (const WordLine& line : group_lines(words)) {
    for (size_t i = 0; i < line.size(); ++i) {
      const Word& w = *line[i];
      std::u32string text = trimmed(w.text);
      if (text.empty()) continue;
      const float right = w.rect.x + w.rect.width;
      float end = right;
      // Only a word gap reaches over: a run stretched across a column gap or
      // a leader would put the word's text far beyond its box.
      if (i + 1 < line.size() && line[i + 1]->rect.x > right &&
          line[i + 1]->rect.x - right <= w.rect.height) {
        end = line[i + 1]->rect.x;
        text.push_back(U' ');
      }
      // Some viewers leave a run of a single code out of selection and
      // search; a blank inside the word's own box keeps the word in.
      if (utf16_units(text) == 1) text.push_back(U' ');
      const float width_pt = (end - w.rect.x) * s;
      // Written as a negated comparison so that a NaN width or size is skipped too.
      if (!(width_pt > 0.0f)) continue;
      const float size = s * w.rect.height;
      if (!(size > 0.0f)) continue;
      const float n = float(utf16_units(text));
      TextRun run;
      for (char32_t c : text) support::utf8_append(run.text, c);
      run.x = w.rect.x * s;
      // At 300 dpi, a box at y 1000 with height 50 has its bottom at 1050 px = 252 pt and a size
      // of 12 pt, so the baseline is page_height − 252 + 2.4.
      run.y = page_height - (w.rect.y + w.rect.height) * s + 0.2f * size;
      run.size = size;
      // Takes each UTF-16 unit as half an em wide: a run 30 pt wide with 5 units at size 12 has a
      // natural width of 5 × 0.5 × 12 = 30 pt, giving 100 percent.
      run.hscale = std::min(std::max(width_pt * 100.0f / (n * 0.5f * size), 1.0f), 1000.0f);
      runs.push_back(std::move(run));
    }
  }
  return runs;
}

std::string utf16_hex(std::string_view text) {
  std::string out;
  for (char32_t c : support::utf8_decode(text)) {
    if (c > 0xFFFF) {
      // U+1F600 gives v = 0xF600, which is written as D83D DE00.
      const uint32_t v = uint32_t(c) - 0x10000;
      append_hex4(out, 0xD800 + (v >> 10));
      append_hex4(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_hex4(out, uint32_t(c));
    }
  }
  return out;
}

std::string format_2(float v) {
  std::string out;
  append_2(out, v);
  return out;
}

std::array<float, 6> image_matrix(uint32_t quarter_turns, float pw, float ph) {
  // Any count is reduced first, so 5 turns behave as 1. In every case the unit square lands on [0,
  // pw] × [0, ph]; for example, case 2 negates both axes and shifts by (pw, ph).
  switch (quarter_turns % 4) {
    case 1: return {0.0f, -ph, pw, 0.0f, 0.0f, ph};
    case 2: return {-pw, 0.0f, 0.0f, -ph, pw, ph};
    case 3: return {0.0f, ph, -pw, 0.0f, pw, 0.0f};
    default: return {pw, 0.0f, 0.0f, ph, 0.0f, 0.0f};
  }
}

std::string image_content(uint32_t quarter_turns, float pw, float ph) {
  // The q/Q pair keeps the cm transform from reaching the text layer drawn after it. With 0 turns
  // on a 612 × 792 page, the output is "q\n612.00 0.00 0.00 792.00 0.00 0.00 cm\n/Im0 Do\nQ\n".
  std::string out = "q\n";
  const std::array<float, 6> m = image_matrix(quarter_turns, pw, ph);
  for (float v : m) {
    append_2(out, v);
    out.push_back(' ');
  }
  out += "cm\n/Im0 Do\nQ\n";
  return out;
}

std::string text_content(const std::vector<TextRun>& runs) {
  if (runs.empty()) return {};
  // Render mode 3 neither fills nor strokes, so the text can be found and selected but is not
  // seen.
  std::string out = "BT\n3 Tr\n";
  for (const TextRun& r : runs) {
    out += "/F0 ";
    append_2(out, r.size);
    out += " Tf\n";
    append_2(out, r.hscale);
    // Each run sets its own size, scaling and absolute text matrix, so no state carries from one
    // run to the next inside the single BT block.
    out += " Tz\n1 0 0 1 ";
    append_2(out, r.x);
    out.push_back(' ');
    append_2(out, r.y);
    out += " Tm\n<";
    out += utf16_hex(r.text);
    out += "> Tj\n";
  }
  out += "ET\n";
  return out;
}

}  // namespace core
