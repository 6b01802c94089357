/*
 * Decodes UTF-8 one sequence at a time through a shared helper that enforces each byte's valid
 * range, so utf8_decode and utf8_lossy agree on where replacements go. It also encodes scalar
 * values, tests the Unicode White_Space set and formats errno values.
 */
#include "support/text.h"

#include <cstring>

namespace support {

namespace {

// Decodes one sequence at s[i]; returns its length (>= 1) and the value,
// U+FFFD for a maximal invalid prefix.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need;
  char32_t cp;
  // lo and hi bound the first continuation byte. The E0, ED, F0 and F4 leads tighten them to
  // reject overlong forms, surrogates and values past U+10FFFF, and both reset to the full range
  // after that byte.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    out = 0xFFFD;
    return 1;
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + n >= s.size()) {
      out = 0xFFFD;
      return n;
    }
    const auto b = static_cast<unsigned char>(s[i + n]);
    // A missing or out-of-range byte ends the sequence before that byte: E2 82 followed by 'a'
    // returns 2, and 'a' is decoded next.
    if (b < lo || b > hi) {
      out = 0xFFFD;
      return n;
    }
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: for C3 A9, cp = (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
    ++n;
  }
  out = cp;
  return n;
}

}  // namespace

std::vector<char32_t> utf8_decode(std::string_view s) {
  std::vector<char32_t> out;
  // Each scalar takes at least one byte, so s.size() bounds the output.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    i += decode_one(s, i, c);
    out.push_back(c);
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    const std::size_t n = decode_one(s, i, c);
    // A U+FFFD that the input spelled validly as EF BF BD is copied like any other valid sequence;
    // every other replacement writes a fresh U+FFFD.
    if (c == 0xFFFD && !(n == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) {
      utf8_append(out, 0xFFFD);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace support
