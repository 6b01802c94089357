/*
 * Reads and writes NumPy .npy arrays, moving them between files, byte blocks and NpyArray values.
 * parse_npy checks the magic, the version and the header length, then passes the header text to
 * HeaderParser. descr_of maps the header's descr to an NpyType, and parse_npy then requires the
 * data after the header to be exactly the shape's size; only '<i8' is converted, narrowed to
 * int32. format_npy goes the other way: it builds the header text and pads it so the data starts
 * on a 64-byte boundary. read_npy and write_npy only move whole files to and from these two
 * functions, adding the path to any error.
 */
#include "mdlx/npy.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/text.h"

namespace mdlx {
namespace {

// The data bytes are copied unchanged into NpyArray::bytes, and '<i8' values are memcpy'd into
// int64_t with no byte swapping, so the values are right only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "npy data is read in place as little-endian");

using support::ErrorChain;
using support::Expected;

// The literal's terminating NUL is not part of the magic; kMagicSize limits every comparison and
// copy to the six bytes before it.
constexpr char kMagic[] = "\x93NUMPY";
constexpr std::size_t kMagicSize = 6;

// Gives every header-syntax error one fixed prefix, so the message shows which stage failed.
ErrorChain malformed(std::string_view what) {
  return ErrorChain::msg("malformed .npy header: " + std::string(what));
}

// The header is a Python dict literal with the keys 'descr', 'fortran_order'
// and 'shape'; this reads exactly that subset of Python's syntax.
class HeaderParser {
 public:
  // Only a view is kept, so the text must outlive every call to parse().
  explicit HeaderParser(std::string_view text) : s_(text) {}

  // A returned Header has all three fields set from the text, because parse() fails unless each
  // key appeared.
  struct Header {
    std::string descr;
    bool fortran = false;
    std::vector<std::int64_t> shape;
  };

  // Reads '{', then key ':' value pairs separated by commas until '}'. One trailing comma is
  // allowed, as in "{'descr': '<f4', }". Each known key may appear once, in any order. Parsing
  // fails at the first syntax error, and the message says what was expected there.
  Expected<Header> parse() {
    Header h;
    bool have_descr = false, have_order = false, have_shape = false;
    skip_ws();
    if (!eat('{')) return support::err(malformed("expected '{'"));
    skip_ws();
    // The loop ends only when '}' is eaten; the end of the body requires a ',' or a '}' after each
    // value.
    while (!eat('}')) {
      const std::optional<std::string> key = string_literal();
      if (!key) return support::err(malformed("expected a quoted key"));
      skip_ws();
      if (!eat(':')) return support::err(malformed("expected ':' after a key"));
      skip_ws();
      if (*key == "descr") {
        if (have_descr) return support::err(malformed("duplicate key 'descr'"));
        const std::optional<std::string> v = string_literal();
        if (!v) return support::err(malformed("'descr' must be a string"));
        h.descr = *v;
        have_descr = true;
      } else if (*key == "fortran_order") {
        if (have_order) return support::err(malformed("duplicate key 'fortran_order'"));
        if (word("True"))
          h.fortran = true;
        else if (word("False"))
          h.fortran = false;
        else
          return support::err(malformed("'fortran_order' must be True or False"));
        have_order = true;
      } else if (*key == "shape") {
        if (have_shape) return support::err(malformed("duplicate key 'shape'"));
        SUPPORT_TRY_VOID(shape(h.shape));
        have_shape = true;
      } else {
        // Unknown keys are errors rather than being skipped; utf8_lossy keeps arbitrary header
        // bytes printable in the message.
        return support::err(malformed("unexpected key '" + support::utf8_lossy(*key) + "'"));
      }
      skip_ws();
      if (eat(',')) {
        skip_ws();
      } else if (peek() != '}') {
        return support::err(malformed("expected ',' or '}'"));
      }
    }
    skip_ws();
    // Real headers end in spaces and a newline, which the skip_ws just above consumes; any other
    // leftover text fails.
    if (pos_ != s_.size()) return support::err(malformed("unexpected text after the dictionary"));
    if (!have_descr || !have_order || !have_shape)
      return support::err(malformed("the keys 'descr', 'fortran_order' and 'shape' are required"));
    return h;
  }

 private:
  // Returns '\0' past the end, so callers can compare without bounds checks; parse_npy rejects
  // headers that contain a NUL, so '\0' never stands for a real character.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  // Consumes c only if it is the next character; otherwise pos_ does not move.
  bool eat(char c) {
    if (peek() != c || pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  // Matches w literally, and substr clamps at the end, so a short tail simply fails. What follows
  // is not checked: "Truex" matches "True", and the leftover 'x' then fails the separator check.
  bool word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  // Only space, tab, newline and carriage return are skipped.
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  // Accepts a single- or double-quoted string that ends at the next matching quote. Any backslash
  // makes it fail, so escapes never need decoding, and on failure pos_ is unchanged. Example:
  // "'<f4'" yields "<f4" and leaves pos_ just past the closing quote.
  std::optional<std::string> string_literal() {
    const char q = peek();
    if (q != '\'' && q != '"') return std::nullopt;
    const std::size_t end = s_.find(q, pos_ + 1);
    if (end == std::string_view::npos) return std::nullopt;
    std::string v(s_.substr(pos_ + 1, end - pos_ - 1));
    if (v.find('\\') != std::string::npos) return std::nullopt;
    pos_ = end + 1;
    return v;
  }
  // Reads a tuple of non-negative decimal integers such as "()", "(3,)" or "(2, 3)" into out,
  // allowing a trailing comma; the loop ends when ')' is eaten.
  Expected<void> shape(std::vector<std::int64_t>& out) {
    if (!eat('(')) return support::err(malformed("'shape' must be a tuple"));
    skip_ws();
    while (!eat(')')) {
      if (peek() == '-') return support::err(malformed("negative dimension in 'shape'"));
      if (peek() < '0' || peek() > '9') return support::err(malformed("expected a dimension in 'shape'"));
      std::int64_t v = 0;
      while (peek() >= '0' && peek() <= '9') {
        const int digit = peek() - '0';
        // The test runs before the multiply. With v = 922337203685477580 and digit 8, (max - 8) /
        // 10 = 922337203685477579 < v, so the digit is refused; digit 7 passes and gives exactly
        // the int64 maximum.
        if (v > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
          return support::err(malformed("dimension too large in 'shape'"));
        v = v * 10 + digit;
        ++pos_;
      }
      eat('L');  // written by old Python 2 versions
      // The cap is checked before the push, so out never holds more than kNpyMaxDims entries.
      if (out.size() == kNpyMaxDims) return support::err(malformed("too many dimensions in 'shape'"));
      out.push_back(v);
      skip_ws();
      if (eat(',')) {
        skip_ws();
      } else if (peek() != ')') {
        return support::err(malformed("expected ',' or ')' in 'shape'"));
      }
    }
    return support::ok;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// How the file stores elements compared with NpyType. Same is copied byte for byte, Int64 is
// narrowed to int32, and Bool is one byte per value kept as uint8.
enum class Stored { Same, Int64, Bool };

// stored_size is the file's byte count per element; it is used to check the data length before any
// conversion.
struct Descr {
  NpyType type;
  Stored stored;
  std::size_t stored_size;
};

// Only these exact strings are accepted, so big-endian '>' forms return nullopt. For one-byte
// types both the '|' and '<' prefixes are accepted.
std::optional<Descr> descr_of(std::string_view d) {
  if (d == "<f4") return Descr{NpyType::Float, Stored::Same, 4};
  if (d == "<i4") return Descr{NpyType::Int32, Stored::Same, 4};
  if (d == "|i1" || d == "<i1") return Descr{NpyType::Int8, Stored::Same, 1};
  if (d == "|u1" || d == "<u1") return Descr{NpyType::UInt8, Stored::Same, 1};
  if (d == "<i8") return Descr{NpyType::Int32, Stored::Int64, 8};
  if (d == "|b1") return Descr{NpyType::UInt8, Stored::Bool, 1};
  return std::nullopt;
}

// Each type is written in its Same form, so reading the file back gives the same type. "?" is
// reached only for values outside the enum, and format_npy rejects those first with valid_type.
const char* descr_text(NpyType t) {
  switch (t) {
    case NpyType::Int32: return "<i4";
    case NpyType::Float: return "<f4";
    case NpyType::Int8: return "|i1";
    case NpyType::UInt8: return "|u1";
  }
  return "?";
}

// Relies on the four enumerators being 0 through 3.
bool valid_type(NpyType t) { return static_cast<std::uint8_t>(t) <= 3; }

// Product of the dimensions, or nullopt on overflow or a negative dimension.
std::optional<std::uint64_t> checked_count(std::span<const std::int64_t> shape, std::size_t element) {
  // Starting from the element size makes the result a byte count, and element = 1 gives the
  // element count. Example: shape [2, 3] with element 4 gives 24, shape [] gives 4, and any zero
  // dimension gives 0.
  std::uint64_t n = element;
  for (std::int64_t d : shape) {
    if (d < 0) return std::nullopt;
    // The division test comes before the multiply; it is skipped for d = 0, which would divide by
    // zero and cannot overflow.
    if (d != 0 && n > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(d))
      return std::nullopt;
    n *= static_cast<std::uint64_t>(d);
  }
  return n;
}

// Builds the value from the highest address down, so the first byte is the lowest: {0x76, 0x00}
// with bytes = 2 gives 118. Callers pass 2 or 4, so the result fits 32 bits.
std::uint32_t read_le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// Int32 and Float take 4 bytes; every other value, including the two byte types, gets 1.
std::size_t npy_element_size(NpyType type) {
  return (type == NpyType::Int32 || type == NpyType::Float) ? 4 : 1;
}

// Counts with element size 1, then also rejects products above the int64 maximum, because
// checked_count works in uint64.
std::int64_t NpyArray::element_count() const {
  const std::optional<std::uint64_t> n = checked_count(shape, 1);
  if (!n || *n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
  return static_cast<std::int64_t>(*n);
}

// The file is the magic, two version bytes, a 2- or 4-byte header length, the header text and then
// the data. Each length is checked against the span before it is read, so a truncated file gives
// an error, not a read past the end.
Expected<NpyArray> parse_npy(std::span<const std::uint8_t> file) {
  if (file.size() < kMagicSize + 2 || std::memcmp(file.data(), kMagic, kMagicSize) != 0)
    return support::err(ErrorChain::msg("not a .npy file: the magic bytes are missing"));
  // Bytes 6 and 7 exist because the check above required at least kMagicSize + 2 bytes.
  const unsigned major = file[6], minor = file[7];
  if ((major != 1 && major != 2 && major != 3) || minor != 0)
    return support::err(ErrorChain::msg("unsupported .npy format version " + std::to_string(major) + "." +
                                        std::to_string(minor)));
  // Version 1 stores the header length in 2 bytes; versions 2 and 3 use 4.
  const std::size_t len_size = major == 1 ? 2 : 4;
  const std::size_t prefix = kMagicSize + 2 + len_size;
  if (file.size() < prefix) return support::err(ErrorChain::msg("truncated .npy header"));
  const std::size_t header_len = read_le(file.data() + kMagicSize + 2, static_cast<int>(len_size));
  // The cap applies before parsing, so a 4-byte length cannot send the parser over a huge region.
  if (header_len > kNpyMaxHeaderBytes)
    return support::err(
        ErrorChain::msg("the .npy header is too long (" + std::to_string(header_len) + " bytes)"));
  // Written as a subtraction so it cannot overflow; prefix <= file.size() was checked above.
  if (file.size() - prefix < header_len) return support::err(ErrorChain::msg("truncated .npy header"));
  const std::string_view text(reinterpret_cast<const char*>(file.data() + prefix), header_len);
  // A NUL here could not be told apart from HeaderParser::peek's end-of-text marker.
  if (text.find('\0') != std::string_view::npos) return support::err(malformed("NUL byte"));

  HeaderParser parser(text);
  HeaderParser::Header h = SUPPORT_TRY(parser.parse());
  const std::optional<Descr> d = descr_of(h.descr);
  if (!d)
    return support::err(
        ErrorChain::msg("unsupported .npy element type '" + support::utf8_lossy(h.descr) + "'"));
  // Only C order is accepted, so the data bytes can be copied in file order.
  if (h.fortran) return support::err(ErrorChain::msg("Fortran-order .npy arrays are not supported"));

  const std::optional<std::uint64_t> stored_bytes = checked_count(h.shape, d->stored_size);
  // The count is in stored bytes, so '<i8' shapes are checked at 8 bytes per element; the result
  // must also stay within half the size_t range.
  if (!stored_bytes || *stored_bytes > std::numeric_limits<std::size_t>::max() / 2)
    return support::err(ErrorChain::msg("the .npy shape is too large"));
  const std::span<const std::uint8_t> data = file.subspan(prefix + header_len);
  // The length must match exactly, so bytes left after the data are an error too. Example: shape
  // (3,) with '<f4' needs exactly 12 bytes.
  if (data.size() != *stored_bytes)
    return support::err(ErrorChain::msg("the .npy data holds " + std::to_string(data.size()) +
                                        " bytes but its shape needs " + std::to_string(*stored_bytes)));

  NpyArray out;
  out.type = d->type;
  out.shape = std::move(h.shape);
  // Each '<i8' value saturates at the int32 bounds: 5000000000 becomes 2147483647 and -5000000000
  // becomes -2147483648. memcpy reads the values without assuming alignment.
  if (d->stored == Stored::Int64) {
    const std::size_t n = data.size() / 8;
    out.bytes.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
      std::int64_t v;
      std::memcpy(&v, data.data() + i * 8, 8);
      const auto clamped = static_cast<std::int32_t>(
          v < std::numeric_limits<std::int32_t>::min()   ? std::numeric_limits<std::int32_t>::min()
          : v > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                         : v);
      std::memcpy(out.bytes.data() + i * 4, &clamped, 4);
    }
  } else {
    // Same and Bool data are copied unchanged; each '|b1' byte stays as stored.
    out.bytes.assign(data.begin(), data.end());
  }
  return out;
}

// Reads the whole file into memory and hands it to parse_npy, so parse errors also carry the path.
Expected<NpyArray> read_npy(const std::filesystem::path& path) {
  const auto fail = [&](int errnum) {
    return support::err(
        ErrorChain(support::OsError(errnum)).context("cannot read " + support::path_text(path)));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return fail(errno);
  std::vector<std::uint8_t> bytes;
  // The 64 KiB buffer lives on the stack; bytes grows one chunk at a time.
  std::uint8_t chunk[1 << 16];
  while (true) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    bytes.insert(bytes.end(), chunk, chunk + n);
    // A short read means end of file or an error; ferror below tells the two apart.
    if (n < sizeof chunk) break;
  }
  // fread gives no reason for a failure, so a read error is reported as EIO.
  if (std::ferror(f.get())) return fail(EIO);
  return support::with_context(parse_npy(bytes), "cannot read " + support::path_text(path));
}

// Checks the array first, then writes the magic, version, length, padded header and data into one
// buffer.
Expected<std::vector<std::uint8_t>> format_npy(const NpyArray& a) {
  if (!valid_type(a.type)) return support::err(ErrorChain::msg("unknown array element type"));
  if (a.shape.size() > kNpyMaxDims) return support::err(ErrorChain::msg("too many dimensions for .npy"));
  // A negative dimension or an overflowing product fails here.
  const std::optional<std::uint64_t> size = checked_count(a.shape, npy_element_size(a.type));
  if (!size) return support::err(ErrorChain::msg("invalid array shape"));
  if (*size != a.bytes.size())
    return support::err(ErrorChain::msg("the array holds " + std::to_string(a.bytes.size()) +
                                        " bytes but its shape needs " + std::to_string(*size)));

  std::string header = "{'descr': '";
  header += descr_text(a.type);
  header += "', 'fortran_order': False, 'shape': (";
  for (std::size_t i = 0; i < a.shape.size(); ++i) {
    if (i) header += ", ";
    header += std::to_string(a.shape[i]);
  }
  // A one-element tuple needs a trailing comma in Python syntax: [3] becomes "(3,)", while []
  // gives "()" and [2, 3] gives "(2, 3)".
  if (a.shape.size() == 1) header += ",";
  header += "), }";
  // Pad with spaces and a final newline so the data starts 64-byte aligned.
  std::size_t len_size = 2;
  // Padding adds at most 64 bytes (spaces plus the newline), so when 2 is chosen the final length
  // still fits the 2-byte field; otherwise a 4-byte field and version 2.0 are used.
  if (header.size() + 64 + 16 > 65535) len_size = 4;
  const std::size_t prefix = kMagicSize + 2 + len_size;
  // Rounds prefix + header + newline up to a multiple of 64. Example: a float array of shape [3]
  // has a 57-character header and prefix 10; 68 rounds up to 128, so 60 spaces are added and the
  // newline ends at byte 128.
  const std::size_t total = (prefix + header.size() + 1 + 63) / 64 * 64;
  header.append(total - prefix - header.size() - 1, ' ');
  header += '\n';

  std::vector<std::uint8_t> out(total + a.bytes.size());
  std::memcpy(out.data(), kMagic, kMagicSize);
  // Writes version 1.0 for a 2-byte length and 2.0 for a 4-byte one.
  out[6] = len_size == 2 ? 1 : 2;
  out[7] = 0;
  // Stores the padded header's length lowest byte first.
  for (std::size_t i = 0; i < len_size; ++i) out[8 + i] = static_cast<std::uint8_t>(header.size() >> (8 * i));
  std::memcpy(out.data() + prefix, header.data(), header.size());
  // The guard keeps an empty vector's data() pointer out of memcpy.
  if (!a.bytes.empty()) std::memcpy(out.data() + total, a.bytes.data(), a.bytes.size());
  return out;
}

// Formats before opening the file, so an invalid array fails before any existing file is
// truncated.
Expected<void> write_npy(const std::filesystem::path& path, const NpyArray& array) {
  const std::vector<std::uint8_t> bytes = SUPPORT_TRY(format_npy(array));
  const auto fail = [&](int errnum) {
    return support::err(
        ErrorChain(support::OsError(errnum)).context("cannot write " + support::path_text(path)));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return fail(errno);
  // EIO is reported when fwrite leaves errno at zero.
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return fail(errno ? errno : EIO);
  // Closing explicitly after release() lets a failure to flush buffered data be reported;
  // release() also keeps the deleter from closing the file a second time.
  if (std::fclose(f.release()) != 0) return fail(errno);
  return support::ok;
}

}  // namespace mdlx
