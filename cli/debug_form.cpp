/*
 * Formats option values as text for the debug and detail lines. The path overload walks the path's
 * native bytes, checking each UTF-8 sequence with valid_sequence. A byte that starts no valid
 * sequence becomes \xNN on its own, and valid multi-byte characters are copied except C1 controls.
 * ASCII gets string-style escapes. Enumerations map to their variant names with "?" for any other
 * value, and the record overloads join the debug forms of their fields.
 */
#include "cli/debug_form.h"

#include <cstdio>

namespace cli {

namespace {

void append_hex_escape(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

// Continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n;
  // lo and hi bound only the second byte; after it they reset to the general continuation range
  // 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) return 1;
  // Leads 80..C1 fall through to invalid: 80..BF are continuation bytes, and C0 and C1 could only
  // start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    // E0 needs a second byte of A0 or more to rule out overlong three-byte forms; ED capped at 9F
    // excludes the UTF-16 surrogates U+D800..U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    // F0 with 90 or more rules out overlong four-byte forms; F4 capped at 8F keeps the value at or
    // below U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid, so its lead byte is escaped alone and
  // the bytes after it are examined in turn.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!is_continuation(b) || b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
  }
  return n;
}

}  // namespace

std::string debug_form(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = valid_sequence(s, i);
    if (n == 0) {
      // A byte that is not text shows as \xNN.
      append_hex_escape(out, "\\x%02X", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (n == 2 && static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // C1 control characters U+0080..U+009F.
      append_hex_escape(out, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
    } else if (n > 1) {
      out.append(s, i, n);
    } else {
      const char c = s[i];
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            append_hex_escape(out, "\\u{%x}", static_cast<unsigned char>(c));
          } else {
            out += c;
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string debug_form(bool value) { return value ? "true" : "false"; }
std::string debug_form(std::uint32_t value) { return std::to_string(value); }
std::string debug_form(std::uint8_t value) { return std::to_string(unsigned{value}); }

std::string debug_form(core::Rotation rotation) {
  switch (rotation) {
    case core::Rotation::None: return "None";
    case core::Rotation::Auto: return "Auto";
    case core::Rotation::Deg90: return "Deg90";
    case core::Rotation::Deg180: return "Deg180";
    case core::Rotation::Deg270: return "Deg270";
  }
  // Reached only by a value outside the listed enumerators, e.g. one cast from an integer.
  return "?";
}

std::string debug_form(core::TextPolicy policy) {
  switch (policy) {
    case core::TextPolicy::Skip: return "Skip";
    case core::TextPolicy::Force: return "Force";
    case core::TextPolicy::Redo: return "Redo";
  }
  return "?";
}

std::string debug_form(core::Lang lang) {
  switch (lang) {
    case core::Lang::Latin: return "Latin";
  }
  return "?";
}

std::string debug_form(core::SourceKind kind) {
  switch (kind) {
    case core::SourceKind::ScannedPdf: return "ScannedPdf";
    case core::SourceKind::Image: return "Image";
    case core::SourceKind::Rendered: return "Rendered";
  }
  return "?";
}

std::string debug_form(const core::PageRange& range) {
  return "PageRange { first: " + debug_form(range.first) + ", last: " + debug_form(range.last) + " }";
}

std::string debug_form(const ExtractOpts& opts) {
  return "ExtractOpts { pages: " + debug_form(opts.pages) + ", dpi: " + debug_form(opts.dpi) +
         ", deskew: " + debug_form(opts.deskew) + ", rotate: " + debug_form(opts.rotate) +
         ", text_policy: " + debug_form(opts.text_policy) + ", lang: " + debug_form(opts.lang) +
         ", model_dir: " + debug_form(opts.model_dir) + ", optimize: " + debug_form(opts.optimize) +
         ", quality: " + debug_form(opts.quality) + " }";
}

}  // namespace cli
