// A small PDF object model and serialiser for the files we write.
//
// PdfOutDocument hands out object numbers one after another from 1 in the
// order objects are reserved or added, all with generation 0. Dictionaries
// keep their keys in the order they were first set (setting a key again
// replaces its value in place). serialise() writes the header line
// "%PDF-1.7", a binary comment, every object as an indirect object in
// ascending number, then a cross-reference stream (W [1 4 2]) that carries
// the trailer (Size, Root), and ends with "startxref", the stream's offset
// and "%%EOF" with nothing after it. There is no Info dictionary.
//
// make_stream sets `Length` after the keys already in the dictionary.
// compress_stream deflates a stream that has no `Filter` yet with zlib at
// level 9 and keeps the result only when it is more than 19 bytes shorter
// than the content; `Length` is updated and `Filter` FlateDecode follows
// it. Otherwise (or when deflate fails) the stream stays raw.
//
// Errors are values (a message text). Reals are written in the shortest
// fixed-point form that reads back as the same f32; a non-finite real is
// written as 0. Plain values; one document is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/result.h"

namespace core {

struct ObjectId {
  uint32_t number = 0;
  uint16_t generation = 0;

  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

struct PdfName {
  std::string name;  // without the leading slash
  friend bool operator==(const PdfName&, const PdfName&) = default;
};

struct PdfString {
  std::string bytes;  // written as a literal string, escaped
  friend bool operator==(const PdfString&, const PdfString&) = default;
};

struct PdfArray;
struct PdfDict;

// One direct PDF value. Arrays and dictionaries nest by value.
class PdfValue {
 public:
  using Value = std::variant<std::monostate, bool, int64_t, float, PdfName, PdfString, ObjectId,
                             std::shared_ptr<PdfArray>, std::shared_ptr<PdfDict>>;

  PdfValue() = default;
  PdfValue(bool b) : v_(b) {}
  PdfValue(int i) : v_(int64_t(i)) {}
  PdfValue(int64_t i) : v_(i) {}
  PdfValue(uint32_t i) : v_(int64_t(i)) {}
  PdfValue(float f) : v_(f) {}
  PdfValue(PdfName n) : v_(std::move(n)) {}
  PdfValue(PdfString s) : v_(std::move(s)) {}
  PdfValue(ObjectId id) : v_(id) {}
  PdfValue(PdfArray a);
  PdfValue(PdfDict d);

  const Value& value() const { return v_; }
  // Helpers for readers of the model (tests, callers checking keys).
  const int64_t* as_int() const { return std::get_if<int64_t>(&v_); }
  const float* as_real() const { return std::get_if<float>(&v_); }
  const PdfName* as_name() const { return std::get_if<PdfName>(&v_); }
  const ObjectId* as_ref() const { return std::get_if<ObjectId>(&v_); }
  const PdfArray* as_array() const;
  const PdfDict* as_dict() const;

 private:
  Value v_;
};

// A name value from text.
inline PdfName name(std::string_view n) { return PdfName{std::string(n)}; }

struct PdfArray {
  std::vector<PdfValue> items;
};

struct PdfDict {
  std::vector<std::pair<std::string, PdfValue>> entries;

  // Sets key (without the slash); a new key goes last.
  PdfDict& set(std::string_view key, PdfValue value);
  const PdfValue* get(std::string_view key) const;
  std::vector<std::string> keys() const;
};

struct PdfStream {
  PdfDict dict;
  std::vector<uint8_t> data;
};

// An indirect object's content: a plain value (usually a dictionary) or a
// stream.
using PdfOutObject = std::variant<PdfValue, PdfStream>;

// A stream of `content` whose dictionary is `dict` followed by `Length`.
PdfStream make_stream(PdfDict dict, std::vector<uint8_t> content);

// Deflates a stream with no `Filter` yet; see the contract above. Yields
// true when the stream came out compressed, false when it stays raw, and
// deflate's message when deflate failed (the stream then stays raw too;
// callers that may keep a raw stream ignore the error).
support::Result<bool, std::string> compress_stream(PdfStream& stream);

class PdfOutDocument {
 public:
  // Takes the next object number without creating the object yet.
  ObjectId reserve();
  // Adds an object under the next number.
  ObjectId add(PdfOutObject object);
  // Fills a number handed out by reserve(). Returns false when the number
  // was not reserved or is already filled.
  bool insert(ObjectId id, PdfOutObject object);
  void set_root(ObjectId id) { root_ = id; }

  // The object under a number, or nullptr when there is none (yet).
  const PdfOutObject* get(ObjectId id) const;
  // The highest number handed out so far (0 for an empty document).
  uint32_t max_number() const { return uint32_t(objects_.size()); }

  // The whole file. Fails when a reserved number was never filled, when
  // there is no root, or when an offset does not fit the 4-byte field.
  support::Result<std::vector<uint8_t>, std::string> serialise() const;

 private:
  std::vector<std::optional<PdfOutObject>> objects_;  // index = number - 1
  std::optional<ObjectId> root_;
};

}  // namespace core
