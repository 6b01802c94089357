/*
 * Implements the object model's values, the document's numbering table and the byte serialiser. A
 * PdfValue is a variant whose arrays and dictionaries sit behind shared pointers, which lets the
 * variant hold those still-incomplete types. PdfOutDocument keeps one optional slot per object
 * number. serialise walks the slots in order, writing each through put_indirect and the put_*
 * helpers while recording its start offset. It then builds the cross-reference stream from those
 * offsets, so that stream has to be written last.
 */
#include "core/searchable/pdf_object.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/searchable/deflate.h"

namespace core {

// Copies of a PdfValue share the one array or dictionary; the accessors only hand it out as const.
PdfValue::PdfValue(PdfArray a) : v_(std::make_shared<PdfArray>(std::move(a))) {}
PdfValue::PdfValue(PdfDict d) : v_(std::make_shared<PdfDict>(std::move(d))) {}

const PdfArray* PdfValue::as_array() const {
  const auto* p = std::get_if<std::shared_ptr<PdfArray>>(&v_);
  return p ? p->get() : nullptr;
}

const PdfDict* PdfValue::as_dict() const {
  const auto* p = std::get_if<std::shared_ptr<PdfDict>>(&v_);
  return p ? p->get() : nullptr;
}

// Linear search; an existing key keeps its position. Appending a new key can invalidate pointers
// that get() handed out into entries.
PdfDict& PdfDict::set(std::string_view key, PdfValue value) {
  for (auto& [k, v] : entries) {
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  }
  entries.emplace_back(std::string(key), std::move(value));
  return *this;
}

const PdfValue* PdfDict::get(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Keys come back in first-set order, the same order in which they are serialised.
std::vector<std::string> PdfDict::keys() const {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

// If dict already has a Length, it is overwritten in place rather than appended.
PdfStream make_stream(PdfDict dict, std::vector<uint8_t> content) {
  dict.set("Length", PdfValue(int64_t(content.size())));
  return PdfStream{std::move(dict), std::move(content)};
}

support::Result<bool, std::string> compress_stream(PdfStream& stream) {
  // An existing Filter means the data is already encoded (an image's DCT or Flate data, or an
  // earlier call), so it is left alone and a second call does nothing.
  if (stream.dict.get("Filter")) return false;
  auto packed = zlib_compress(stream.data);
  // On failure the stream is not touched.
  if (!packed) return support::err(std::move(packed).error());
  // Deflate only pays when it saves more than the filter entry costs.
  if (packed->size() + 19 >= stream.data.size()) return false;
  stream.data = std::move(*packed);
  stream.dict.set("Length", PdfValue(int64_t(stream.data.size())));
  stream.dict.set("Filter", name("FlateDecode"));
  return true;
}

// The slot stays empty until insert fills it, and serialise fails while it is empty. Numbers are
// slot index + 1, so the first is 1.
ObjectId PdfOutDocument::reserve() {
  objects_.emplace_back();
  return ObjectId{uint32_t(objects_.size()), 0};
}

ObjectId PdfOutDocument::add(PdfOutObject object) {
  objects_.emplace_back(std::move(object));
  return ObjectId{uint32_t(objects_.size()), 0};
}

bool PdfOutDocument::insert(ObjectId id, PdfOutObject object) {
  // Only a number already handed out, with generation 0 and a still-empty slot, can be filled, so
  // an added object is never overwritten.
  if (id.number == 0 || id.number > objects_.size() || id.generation != 0) return false;
  auto& slot = objects_[id.number - 1];
  if (slot) return false;
  slot = std::move(object);
  return true;
}

const PdfOutObject* PdfOutDocument::get(ObjectId id) const {
  if (id.number == 0 || id.number > objects_.size() || id.generation != 0) return nullptr;
  const auto& slot = objects_[id.number - 1];
  return slot ? &*slot : nullptr;
}

namespace {

void put(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void put_int(std::vector<uint8_t>& out, int64_t v) {
  // 24 bytes hold any int64_t, which needs at most 19 digits and a sign.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.insert(out.end(), buf, r.ptr);
}

void put_real(std::vector<uint8_t>& out, float v) {
  if (!std::isfinite(v)) v = 0.0f;
  // Shortest fixed form that reads back as the same f32; PDF has no
  // exponent notation.
  char buf[64];
  // With fixed format and no precision, to_chars gives the shortest digits that read back the
  // same, e.g. 0.1f becomes 0.1. Large magnitudes spell out every integer digit, which 64 bytes
  // covers for a float.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.insert(out.end(), buf, r.ptr);
}

// Printable ASCII other than the PDF delimiters and '#', which introduces an escape.
bool is_regular_name_char(unsigned char c) {
  if (c < 0x21 || c > 0x7E) return false;
  return std::strchr("()<>[]{}/%#", c) == nullptr;
}

void put_name(std::vector<uint8_t>& out, std::string_view n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('/');
  for (unsigned char c : n) {
    if (is_regular_name_char(c)) {
      out.push_back(c);
    } else {
      // Any other byte is written as # and two upper-case hex digits, so a space becomes #20.
      out.push_back('#');
      out.push_back(uint8_t(kHex[c >> 4]));
      out.push_back(uint8_t(kHex[c & 15]));
    }
  }
}

// Parentheses and backslash are escaped so that unbalanced parentheses cannot end the string
// early. CR and LF are escaped because a reader turns a bare line end inside a literal string into
// LF. Other bytes, non-ASCII included, go out raw.
void put_string(std::vector<uint8_t>& out, std::string_view s) {
  out.push_back('(');
  for (unsigned char c : s) {
    switch (c) {
      case '(':
      case ')':
      case '\\':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\r': put(out, "\\r"); break;
      case '\n': put(out, "\\n"); break;
      default: out.push_back(c); break;
    }
  }
  out.push_back(')');
}

void put_ref(std::vector<uint8_t>& out, ObjectId id) {
  put_int(out, id.number);
  out.push_back(' ');
  put_int(out, id.generation);
  put(out, " R");
}

void put_value(std::vector<uint8_t>& out, const PdfValue& value);

// A space is always written before each key and before the closing >>, so an empty dictionary
// comes out as << >>.
void put_dict(std::vector<uint8_t>& out, const PdfDict& dict) {
  put(out, "<<");
  for (const auto& [k, v] : dict.entries) {
    out.push_back(' ');
    put_name(out, k);
    out.push_back(' ');
    put_value(out, v);
  }
  put(out, " >>");
}

void put_value(std::vector<uint8_t>& out, const PdfValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          put(out, "null");
        } else if constexpr (std::is_same_v<T, bool>) {
          put(out, v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, int64_t>) {
          put_int(out, v);
        } else if constexpr (std::is_same_v<T, float>) {
          put_real(out, v);
        } else if constexpr (std::is_same_v<T, PdfName>) {
          put_name(out, v.name);
        } else if constexpr (std::is_same_v<T, PdfString>) {
          put_string(out, v.bytes);
        } else if constexpr (std::is_same_v<T, ObjectId>) {
          put_ref(out, v);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<PdfArray>>) {
          // Items are separated by single spaces, with none next to the brackets.
          out.push_back('[');
          for (size_t i = 0; i < v->items.size(); ++i) {
            if (i > 0) out.push_back(' ');
            put_value(out, v->items[i]);
          }
          out.push_back(']');
        } else {
          // Only the shared_ptr<PdfDict> alternative reaches this branch.
          put_dict(out, *v);
        }
      },
      value.value());
}

// Every object is written as generation 0, the only generation the document hands out.
void put_indirect(std::vector<uint8_t>& out, uint32_t number, const PdfOutObject& object) {
  put_int(out, number);
  put(out, " 0 obj\n");
  if (const PdfValue* v = std::get_if<PdfValue>(&object)) {
    put_value(out, *v);
  } else {
    const PdfStream& s = std::get<PdfStream>(object);
    put_dict(out, s.dict);
    // The line end before endstream is not part of the data, so Length counts only s.data.
    put(out, "\nstream\n");
    out.insert(out.end(), s.data.begin(), s.data.end());
    put(out, "\nendstream");
  }
  put(out, "\nendobj\n");
}

// One cross-reference entry: type (1 byte), offset or 0 (4), generation (2).
void put_xref_entry(std::vector<uint8_t>& out, uint8_t type, uint32_t field2, uint16_t field3) {
  // Big-endian fields in the widths W [1 4 2] of the cross-reference stream.
  out.push_back(type);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(field2 >> shift));
  out.push_back(uint8_t(field3 >> 8));
  out.push_back(uint8_t(field3));
}

}  // namespace

support::Result<std::vector<uint8_t>, std::string> PdfOutDocument::serialise() const {
  // Checked before any bytes are produced.
  if (!root_) return support::err(std::string("the document has no root object"));
  std::vector<uint8_t> out;
  // The second line is a comment made of bytes above 0x7F, which marks the file as binary.
  put(out, "%PDF-1.7\n%\xBB\xAD\xC0\xDE\n");

  std::vector<uint64_t> offsets;
  offsets.reserve(objects_.size() + 1);
  for (size_t i = 0; i < objects_.size(); ++i) {
    // Each offset is recorded just before its object is written, so offsets[i] is where object i +
    // 1 starts.
    if (!objects_[i]) {
      return support::err("object " + std::to_string(i + 1) + " was reserved but never set");
    }
    offsets.push_back(out.size());
    put_indirect(out, uint32_t(i + 1), *objects_[i]);
  }

  const uint64_t xref_offset = out.size();
  offsets.push_back(xref_offset);
  // Every object starts before the xref stream, so checking the stream's offset covers all the
  // 4-byte offset fields.
  if (xref_offset > UINT32_MAX) {
    return support::err(std::string("the file is too large for its cross-reference stream"));
  }
  // The xref stream takes the number after the last object and has an entry for itself, the last
  // offset pushed above. Example: 7 objects make the xref stream object 8, with entries 0 to 8,
  // Size 9 and 63 bytes before compression.
  const uint32_t xref_number = uint32_t(objects_.size() + 1);
  std::vector<uint8_t> entries;
  entries.reserve(7 * (size_t(xref_number) + 1));
  // Entry 0 heads the free list: type 0, next free 0, generation 65535.
  put_xref_entry(entries, 0, 0, 65535);
  for (uint64_t off : offsets) put_xref_entry(entries, 1, uint32_t(off), 0);

  PdfDict dict;
  dict.set("Type", name("XRef"));
  dict.set("Size", PdfValue(int64_t(xref_number) + 1));
  dict.set("Root", PdfValue(*root_));
  dict.set("W", PdfArray{{PdfValue(1), PdfValue(4), PdfValue(2)}});
  PdfStream xref = make_stream(std::move(dict), std::move(entries));
  (void)compress_stream(xref);  // a raw table is as valid
  put_indirect(out, xref_number, PdfOutObject(std::move(xref)));

  put(out, "\nstartxref\n");
  put_int(out, int64_t(xref_offset));
  put(out, "\n%%EOF");
  return out;
}

}  // namespace core
