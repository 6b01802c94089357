/*
 * Parses option text into the option values. trim strips Unicode white space from both ends by
 * decoding UTF-8 one character at a time, and folded lowercases ASCII letters only.
 * parse_page_number reads one number, and PageRange::parse splits at a dash and reuses it for each
 * half. Rotation and language are compared against fixed spellings, and every error carries the
 * original untrimmed text.
 */
#include "core/options.h"

#include <limits>

#include "support/text.h"

namespace core {

namespace {

using support::is_white_space;

// A UTF-8 continuation byte has the bit pattern 10xxxxxx.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Every White_Space character is at most three bytes long in UTF-8, so only
// one-, two- and three-byte forms need decoding here.

// Length of the white-space character at the start of s, or 0.
std::size_t leading_space(std::string_view s) {
  // s must be non-empty; trim checks this before each call.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  // Lead bytes C2..DF start two-byte forms for U+0080..U+07FF. For example, C2 A0 decodes to
  // U+00A0.
  if (b0 >= 0xC2 && b0 <= 0xDF && s.size() >= 2 && is_continuation(s[1])) {
    const char32_t c = (char32_t(b0 & 0x1F) << 6) | (s[1] & 0x3F);
    return is_white_space(c) ? 2 : 0;
  }
  // Lead bytes E1..E3 cover U+1000..U+3FFF, the only three-byte range holding white space. Any
  // other byte returns 0, which stops trimming there.
  if (b0 >= 0xE1 && b0 <= 0xE3 && s.size() >= 3 && is_continuation(s[1]) && is_continuation(s[2])) {
    const char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

// Length of the white-space character at the end of s, or 0.
std::size_t trailing_space(std::string_view s) {
  const std::size_t n = s.size();
  // s must be non-empty, as in leading_space.
  const auto last = static_cast<unsigned char>(s[n - 1]);
  if (last < 0x80) return is_white_space(last) ? 1 : 0;
  // A trailing ASCII-range byte is handled above; otherwise the scan walks back over at most two
  // continuation bytes to find a lead byte.
  if (!is_continuation(last) || n < 2) return 0;
  const auto b1 = static_cast<unsigned char>(s[n - 2]);
  if (b1 >= 0xC2 && b1 <= 0xDF) {
    const char32_t c = (char32_t(b1 & 0x1F) << 6) | (last & 0x3F);
    return is_white_space(c) ? 2 : 0;
  }
  if (!is_continuation(b1) || n < 3) return 0;
  const auto b0 = static_cast<unsigned char>(s[n - 3]);
  if (b0 >= 0xE1 && b0 <= 0xE3) {
    const char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (last & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const std::size_t k = leading_space(s);
    if (k == 0) break;
    s.remove_prefix(k);
  }
  while (!s.empty()) {
    const std::size_t k = trailing_space(s);
    if (k == 0) break;
    s.remove_suffix(k);
  }
  return s;
}

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

PageNumber parse_page_number(std::string_view text) {
  const std::string_view s = trim(text);
  // Blank text is Absent rather than Failed, so the range parser can tell an open end ("2-") from
  // a bad one.
  if (s.empty()) return {PageNumber::State::Absent};
  std::string_view digits = s;
  // Only one leading '+' is allowed, and "+" alone fails.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return {PageNumber::State::Failed};
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {PageNumber::State::Failed};
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The limit is checked after each digit, so the uint64 never holds more than ten digits'
    // worth. "4294967296" fails on its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return {PageNumber::State::Failed};
  }
  // "0" and "000" are rejected, since pages are numbered from 1.
  if (value == 0) return {PageNumber::State::Failed};
  return {PageNumber::State::Number, static_cast<std::uint32_t>(value)};
}

Result<PageRange> PageRange::parse(std::string_view text) {
  const auto invalid = [&] { return support::err(Error(Error::InvalidPageRange{std::string(text)})); };
  const std::string_view s = trim(text);
  // The split is at the first dash. In "1-2-3" the end half "2-3" fails because '-' is not a
  // digit.
  const std::size_t dash = s.find('-');
  if (dash == std::string_view::npos) {
    const PageNumber n = parse_page_number(s);
    if (n.state != PageNumber::State::Number) return invalid();
    return PageRange{n.value, n.value};
  }
  // A lone dash would pass as two absent halves, so it is rejected here. " - " trims to "-" as
  // well.
  if (s == "-") return invalid();
  const PageNumber start = parse_page_number(s.substr(0, dash));
  const PageNumber end = parse_page_number(s.substr(dash + 1));
  if (start.state == PageNumber::State::Failed || end.state == PageNumber::State::Failed) {
    return invalid();
  }
  PageRange range;
  // An absent start means page 1 and an absent end leaves the range open. "-5" gives 1..5, and
  // "2-" gives 2 to the document's end.
  range.first = start.state == PageNumber::State::Number ? start.value : 1;
  if (end.state == PageNumber::State::Number) range.last = end.value;
  // A reversed range such as "5-3" is invalid.
  if (range.last && *range.last < range.first) return invalid();
  return range;
}

Result<Rotation> parse_rotation(std::string_view text) {
  // Folding runs after trimming, so " AUTO " matches "auto".
  const std::string s = folded(trim(text));
  if (s == "0" || s == "none") return Rotation::None;
  if (s == "auto") return Rotation::Auto;
  if (s == "90") return Rotation::Deg90;
  if (s == "180") return Rotation::Deg180;
  if (s == "270") return Rotation::Deg270;
  return support::err(Error(Error::InvalidRotation{std::string(text)}));
}

Result<Lang> parse_lang(std::string_view text) {
  const std::string s = folded(trim(text));
  if (s == "lat" || s == "latin") return Lang::Latin;
  return support::err(Error(Error::UnsupportedLang{std::string(text)}));
}

std::string to_string(QuarterTurns turns) {
  // count 3 gives "270°"; the count is widened before multiplying.
  return std::to_string(std::uint64_t{turns.count} * 90) + "\u00B0";
}

}  // namespace core
