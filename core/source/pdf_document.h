// The PDF object model, read side: a document loaded from bytes and handles
// to its objects.
//
// This is the one file that reaches the qpdf library; its types and
// exceptions stay inside. PdfDocument loads a document from memory without
// a password (an encrypted document that needs one fails) and keeps the
// bytes alive. PdfObject is a cheap, copyable handle to one object of a
// document (or to a parsed direct object). Its accessors never fail: a
// missing entry or a value of another type reads as empty. An indirect
// object shows as type Reference until resolved(), so callers decide where
// references are followed. Operations that decode or parse return errors
// as values with the library's message.
//
// A document and its handles belong to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace core {

struct PdfObjectId {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  friend bool operator==(const PdfObjectId& a, const PdfObjectId& b) {
    return a.number == b.number && a.generation == b.generation;
  }
};

class PdfObject {
 public:
  enum class Type : std::uint8_t {
    Null,
    Bool,
    Integer,
    Real,
    Name,
    String,
    Array,
    Dictionary,
    Stream,
    Reference,  // an indirect object not yet resolved
    Other,      // operators and anything else
  };

  // Parses one direct object from PDF syntax, e.g. "<< /Decode [1 0] >>".
  static std::optional<PdfObject> parse(std::string_view text);

  PdfObject();
  ~PdfObject();
  PdfObject(const PdfObject&);
  PdfObject& operator=(const PdfObject&);
  PdfObject(PdfObject&&) noexcept;
  PdfObject& operator=(PdfObject&&) noexcept;

  Type type() const;
  // The object a reference points at (Null when it cannot be fetched);
  // any other object is returned as it is.
  PdfObject resolved() const;

  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_real() const;
  // A name without its leading slash.
  std::optional<std::string> as_name() const;

  // Array elements as stored (references are not followed).
  std::vector<PdfObject> items() const;
  // A dictionary's (or a stream dictionary's) entry as stored.
  std::optional<PdfObject> get(std::string_view key) const;
  bool has(std::string_view key) const;

  // A stream's bytes as stored in the file, no filter applied.
  support::Result<std::vector<std::uint8_t>, std::string> raw_data() const;

  // A stream's data decoded through its whole filter chain with its
  // DecodeParms. At most `limit` bytes are kept; decoding stops once that
  // many are had, so a stream that inflates without bound costs no more.
  support::Result<std::vector<std::uint8_t>, std::string> decoded_data(std::size_t limit) const;

 private:
  struct Impl;
  explicit PdfObject(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class PdfDocument;
};

// One content-stream operator with the operands before it.
struct PdfOperator {
  std::string name;
  std::vector<PdfObject> operands;
};

class PdfDocument {
 public:
  // Loads the document from `bytes`, which it keeps; no password is tried.
  static support::Result<PdfDocument, std::string> load(
      std::shared_ptr<const std::vector<std::uint8_t>> bytes);

  PdfDocument();
  ~PdfDocument();
  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;

  // The page objects in page-tree order.
  support::Result<std::vector<PdfObjectId>, std::string> page_ids() const;

  // The object with that id (Null when there is none).
  PdfObject object(PdfObjectId id) const;

  // The page's content streams parsed into operators.
  support::Result<std::vector<PdfOperator>, std::string> page_operators(PdfObjectId page) const;

  // The page's resource dictionaries: its own, if it has one, then those
  // inherited through its Parent chain, nearest first.
  support::Result<std::vector<PdfObject>, std::string> resource_dicts(PdfObjectId page) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace core
