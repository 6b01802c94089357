// qpdf throws on damaged input; every entry point here catches and turns
// the exception into a value. Handles keep their QPDF alive through a
// shared pointer, so an object never outlives the document it points into.
#include "core/source/pdf_document.h"

// qpdf 11: use std::shared_ptr, not its old PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace core {

struct PdfObject::Impl {
  // Shares ownership of the QPDF, so the handle stays valid after the PdfDocument is gone.
  std::shared_ptr<QPDF> owner;  // may be null for objects parsed alone
  QPDFObjectHandle handle;
  // While false, type() reports an indirect handle as Reference rather than as the object it
  // points to.
  bool resolved = false;  // an indirect handle shown as its object
};

struct PdfDocument::Impl {
  // qpdf reads the memory file in place; bytes is declared before qpdf, so it is destroyed after
  // it.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::shared_ptr<QPDF> qpdf;
};

namespace {

std::string message_of(const std::exception& e) {
  const std::string text = e.what();
  // Replaces an empty what() so that callers always get some text.
  return text.empty() ? std::string("the PDF cannot be read") : text;
}

// Keeps up to `limit` bytes and then stops the decoding by throwing.
class BoundedSink final : public Pipeline {
 public:
  // Not derived from std::exception, so decoded_data can tell reaching the limit apart from a
  // decoding failure.
  struct Enough {};
  BoundedSink(std::vector<std::uint8_t>& out, std::size_t limit)
      : Pipeline("bounded sink", nullptr), out_(out), limit_(limit) {}
  void write(unsigned char const* data, size_t len) override {
    // With a limit of 10, 8 bytes held and len 5, only 2 are taken; the size then reaches 10 and
    // the throw ends the pipe.
    const std::size_t take = std::min(len, limit_ - out_.size());
    out_.insert(out_.end(), data, data + take);
    if (out_.size() >= limit_) throw Enough{};
  }
  void finish() override {}

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t limit_;
};

struct RawOperator {
  std::string name;
  std::vector<QPDFObjectHandle> operands;
};

class OperatorCollector final : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit OperatorCollector(std::vector<RawOperator>& out) : out_(out) {}
  // Operands pile up until their operator arrives and are then moved out with it; the clear puts
  // the moved-from vector back in a known empty state.
  void handleObject(QPDFObjectHandle obj) override {
    if (obj.isOperator()) {
      out_.push_back(RawOperator{obj.getOperatorValue(), std::move(operands_)});
      operands_.clear();
    } else {
      operands_.push_back(std::move(obj));
    }
  }
  // Operands left over with no operator after them at the end are dropped.
  void handleEOF() override {}

 private:
  std::vector<RawOperator>& out_;
  std::vector<QPDFObjectHandle> operands_;
};

std::shared_ptr<QPDF> quiet_qpdf() {
  auto qpdf = std::make_shared<QPDF>();
  auto logger = QPDFLogger::create();
  // Every logger channel is discarded and warnings are suppressed, so damaged input prints
  // nothing; failures still arrive as exceptions.
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  qpdf->setLogger(logger);
  qpdf->setSuppressWarnings(true);
  return qpdf;
}

}  // namespace

// ---- PdfObject

PdfObject::PdfObject() : impl_(std::make_unique<Impl>()) {}
PdfObject::PdfObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfObject::~PdfObject() = default;
// Copies the record deeply, so setting resolved on a copy leaves the original alone; the QPDF
// itself is shared.
PdfObject::PdfObject(const PdfObject& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
PdfObject& PdfObject::operator=(const PdfObject& other) {
  // Guards against self-assignment.
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}
PdfObject::PdfObject(PdfObject&&) noexcept = default;
PdfObject& PdfObject::operator=(PdfObject&&) noexcept = default;

std::optional<PdfObject> PdfObject::parse(std::string_view text) {
  try {
    auto qpdf = quiet_qpdf();
    // Gives the parsed object an empty document as its owner.
    qpdf->emptyPDF();
    QPDFObjectHandle h = QPDFObjectHandle::parse(qpdf.get(), std::string(text));
    return PdfObject(std::make_unique<Impl>(Impl{std::move(qpdf), std::move(h), false}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Stream is tested before Dictionary, so a stream never reports as a plain dictionary. Any qpdf
// exception yields Null.
PdfObject::Type PdfObject::type() const {
  try {
    QPDFObjectHandle& h = impl_->handle;
    if (h.isIndirect() && !impl_->resolved) return Type::Reference;
    if (h.isNull()) return Type::Null;
    if (h.isBool()) return Type::Bool;
    if (h.isInteger()) return Type::Integer;
    if (h.isReal()) return Type::Real;
    if (h.isName()) return Type::Name;
    if (h.isString()) return Type::String;
    if (h.isArray()) return Type::Array;
    if (h.isStream()) return Type::Stream;
    if (h.isDictionary()) return Type::Dictionary;
    return Type::Other;
  } catch (const std::exception&) {
    return Type::Null;
  }
}

// Returns a copy with the flag set; the original still reports Reference.
PdfObject PdfObject::resolved() const {
  PdfObject copy(*this);
  copy.impl_->resolved = true;
  return copy;
}

std::optional<bool> PdfObject::as_bool() const {
  if (type() != Type::Bool) return std::nullopt;
  return impl_->handle.getBoolValue();
}

std::optional<std::int64_t> PdfObject::as_integer() const {
  if (type() != Type::Integer) return std::nullopt;
  return std::int64_t(impl_->handle.getIntValue());
}

// Only a Real qualifies, so an Integer operand gives nullopt here even though it is numeric.
std::optional<double> PdfObject::as_real() const {
  if (type() != Type::Real) return std::nullopt;
  return impl_->handle.getNumericValue();
}

std::optional<std::string> PdfObject::as_name() const {
  if (type() != Type::Name) return std::nullopt;
  std::string name = impl_->handle.getName();
  // qpdf keeps the leading slash; "/Width" comes back as "Width".
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  return name;
}

// Items come unresolved, so an indirect element reports Reference. On any exception the result is
// empty rather than partial.
std::vector<PdfObject> PdfObject::items() const {
  std::vector<PdfObject> out;
  if (type() != Type::Array) return out;
  try {
    for (QPDFObjectHandle& h : impl_->handle.getArrayAsVector())
      out.push_back(PdfObject(std::make_unique<Impl>(Impl{impl_->owner, std::move(h), false})));
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

// A stream's keys are looked up in its dictionary, and the key gains the slash qpdf expects; the
// result is unresolved.
std::optional<PdfObject> PdfObject::get(std::string_view key) const {
  const Type t = type();
  if (t != Type::Dictionary && t != Type::Stream) return std::nullopt;
  try {
    QPDFObjectHandle dict = t == Type::Stream ? impl_->handle.getDict() : impl_->handle;
    const std::string k = "/" + std::string(key);
    if (!dict.hasKey(k)) return std::nullopt;
    return PdfObject(std::make_unique<Impl>(Impl{impl_->owner, dict.getKey(k), false}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool PdfObject::has(std::string_view key) const { return get(key).has_value(); }

// The stream bytes as stored, before any filter is applied.
support::Result<std::vector<std::uint8_t>, std::string> PdfObject::raw_data() const {
  if (type() != Type::Stream) return support::err(std::string("not a stream"));
  try {
    std::shared_ptr<Buffer> buf = impl_->handle.getRawStreamData();
    const auto* p = buf->getBuffer();
    return std::vector<std::uint8_t>(p, p + buf->getSize());
  } catch (const std::exception& e) {
    return support::err(message_of(e));
  }
}

support::Result<std::vector<std::uint8_t>, std::string> PdfObject::decoded_data(std::size_t limit) const {
  if (type() != Type::Stream) return support::err(std::string("not a stream"));
  std::vector<std::uint8_t> out;
  // A zero limit returns before any decoding is tried.
  if (limit == 0) return out;
  BoundedSink sink(out, limit);
  try {
    bool attempted = false;
    // Decodes through every filter at qpdf_dl_all; reaching the limit throws Enough, which returns
    // the first limit bytes as a success.
    if (!impl_->handle.pipeStreamData(&sink, &attempted, 0, qpdf_dl_all, true, false))
      return support::err(std::string("the stream cannot be decoded"));
  } catch (const BoundedSink::Enough&) {
    return out;
  } catch (const std::exception& e) {
    return support::err(message_of(e));
  }
  return out;
}

// ---- PdfDocument

PdfDocument::PdfDocument() = default;
PdfDocument::~PdfDocument() = default;
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;

// On failure, no document is built; only a fully loaded QPDF is handed to the caller.
support::Result<PdfDocument, std::string> PdfDocument::load(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  try {
    impl->qpdf = quiet_qpdf();
    // The empty password only: a document that needs a real one fails.
    impl->qpdf->processMemoryFile("input", reinterpret_cast<const char*>(impl->bytes->data()),
                                  impl->bytes->size(), "");
  } catch (const std::exception& e) {
    return support::err(message_of(e));
  }
  PdfDocument doc;
  doc.impl_ = std::move(impl);
  return doc;
}

support::Result<std::vector<PdfObjectId>, std::string> PdfDocument::page_ids() const {
  try {
    std::vector<PdfObjectId> ids;
    for (const QPDFObjectHandle& page : impl_->qpdf->getAllPages()) {
      const QPDFObjGen og = page.getObjGen();
      // The generation is narrowed to 16 bits.
      ids.push_back(PdfObjectId{std::uint32_t(og.getObj()), std::uint16_t(og.getGen())});
    }
    return ids;
  } catch (const std::exception& e) {
    return support::err(message_of(e));
  }
}

// Marked resolved, so type() reports the object's own kind. Any exception gives a
// default-constructed PdfObject.
PdfObject PdfDocument::object(PdfObjectId id) const {
  try {
    QPDFObjectHandle h = impl_->qpdf->getObject(int(id.number), int(id.generation));
    auto impl = std::make_unique<PdfObject::Impl>(PdfObject::Impl{impl_->qpdf, std::move(h), true});
    return PdfObject(std::move(impl));
  } catch (const std::exception&) {
    return PdfObject();
  }
}

// parseContents runs through all of the page's content streams; operands are wrapped only after
// parsing succeeds, and they stay unresolved.
support::Result<std::vector<PdfOperator>, std::string> PdfDocument::page_operators(PdfObjectId page) const {
  std::vector<RawOperator> raw;
  try {
    QPDFObjectHandle h = impl_->qpdf->getObject(int(page.number), int(page.generation));
    if (!h.isDictionary()) return support::err(std::string("not a page"));
    OperatorCollector collector(raw);
    QPDFPageObjectHelper(h).parseContents(&collector);
  } catch (const std::exception& e) {
    return support::err(message_of(e));
  }
  std::vector<PdfOperator> ops;
  ops.reserve(raw.size());
  for (RawOperator& r : raw) {
    PdfOperator op{std::move(r.name), {}};
    op.operands.reserve(r.operands.size());
    for (QPDFObjectHandle& h : r.operands) {
      op.operands.push_back(
          PdfObject(std::make_unique<PdfObject::Impl>(PdfObject::Impl{impl_->qpdf, std::move(h), false})));
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

// Collects /Resources from the page and then each /Parent in turn, nearest first, so the page's
// own dictionary comes before inherited ones.
support::Result<std::vector<PdfObject>, std::string> PdfDocument::resource_dicts(PdfObjectId page) const {
  std::vector<PdfObject> out;
  try {
    QPDFObjectHandle node = impl_->qpdf->getObject(int(page.number), int(page.generation));
    if (!node.isDictionary()) return support::err(std::string("not a page"));
    std::set<QPDFObjGen> seen;
    // The page tree is shallow; the bound only stops loops and hostile depth.
    for (int depth = 0; depth < 64 && node.isDictionary(); ++depth) {
      // A node seen before means a cycle in the /Parent chain, and the walk stops there.
      if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
      QPDFObjectHandle resources = node.getKey("/Resources");
      if (resources.isDictionary()) {
        out.push_back(
            PdfObject(std::make_unique<PdfObject::Impl>(PdfObject::Impl{impl_->qpdf, resources, true})));
      }
      node = node.getKey("/Parent");
    }
  } catch (const std::exception& e) {
    return support::err(message_of(e));
  }
  return out;
}

}  // namespace core
