/*
 * Builds the three error types of model loading and renders each as text in two forms: message()
 * for people and debug() for a structured form with quoted strings. Each factory fills only the
 * fields its kind reads. Payloads are held through shared pointers to const, so copies share them.
 * The text nests: a LoadError puts its node prefix before its kind's message, the kind puts its
 * tag's prefix before its payload's message, and a SubgraphError ReadOpError recurses into the
 * body graph's LoadError.
 */
#include "mdlx/model/load_error.h"

#include <utility>

namespace mdlx::model {
namespace {

// Puts double quotes around s and changes nothing inside, so the attribute name pads becomes
// "pads" in the messages below.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Takes a polymorphic copy through clone(), so the payload no longer depends on the lifetime of
// the caller's error object; the shared_ptr owns whatever clone() returns.
std::shared_ptr<const support::ErrorValue> share(const support::ErrorValue& e) {
  return std::shared_ptr<const support::ErrorValue>(e.clone());
}

// Plain text becomes a MessageError payload; the string overloads of parse_failed,
// operator_invalid and graph_error use this.
std::shared_ptr<const support::ErrorValue> share(std::string message) {
  return std::make_shared<const support::MessageError>(std::move(message));
}

}  // namespace

// ---- ReadOpError ----

ReadOpError ReadOpError::attrs_missing() { return ReadOpError(Kind::AttrsMissingError); }

// The reason goes into text2_, which feature_not_enabled also uses, so error() and feature() are
// only meaningful for their own kinds.
ReadOpError ReadOpError::attr_error(std::string attr, std::string error) {
  ReadOpError e(Kind::AttrError);
  e.text1_ = std::move(attr);
  e.text2_ = std::move(error);
  return e;
}

// A nullopt name selects the shorter "operator not supported" message.
ReadOpError ReadOpError::operator_unavailable(std::optional<std::string> name) {
  ReadOpError e(Kind::OperatorUnavailable);
  e.name_ = std::move(name);
  return e;
}

// The feature is stored in text2_, the same field error() reads for AttrError.
ReadOpError ReadOpError::feature_not_enabled(std::string name, std::string feature) {
  ReadOpError e(Kind::FeatureNotEnabled);
  e.name_ = std::move(name);
  e.text2_ = std::move(feature);
  return e;
}

// The body error goes into shared storage, which works with the incomplete LoadError type declared
// in the header; copies of the outer error then share one body error.
ReadOpError ReadOpError::subgraph_error(LoadError inner) {
  ReadOpError e(Kind::SubgraphError);
  e.inner_ = std::make_shared<const LoadError>(std::move(inner));
  return e;
}

// The switch covers every Kind, so the trailing return is reached only for a value outside the
// enum.
std::string ReadOpError::message() const {
  switch (kind_) {
    case Kind::AttrsMissingError: return "attributes are missing";
    case Kind::AttrError: return "error in attribute " + quoted(text1_) + ": " + text2_;
    case Kind::OperatorUnavailable:
      // Example: the name Conv gives "Conv operator not supported or not enabled".
      return name_ ? *name_ + " operator not supported or not enabled" : "operator not supported";
    case Kind::FeatureNotEnabled:
      // Example: name Conv and feature x give: Conv operator not enabled because mdlx was compiled
      // without the "x" feature.
      return name_.value_or("") + " operator not enabled because mdlx was compiled without the " +
             quoted(text2_) + " feature";
    // Only subgraph_error sets inner_, so this dereference depends on the kind. The body's own
    // node prefix follows this one.
    case Kind::SubgraphError: return "subgraph error: " + inner_->message();
  }
  return "operator error";
}

// Renders a tagged-variant form: the kind's name, then its fields in braces with strings quoted,
// and an absent name printed as None.
std::string ReadOpError::debug() const {
  switch (kind_) {
    case Kind::AttrsMissingError: return "AttrsMissingError";
    case Kind::AttrError: return "AttrError { attr: " + quoted(text1_) + ", error: " + quoted(text2_) + " }";
    case Kind::OperatorUnavailable:
      return "OperatorUnavailable { name: " + (name_ ? "Some(" + quoted(*name_) + ")" : std::string("None")) +
             " }";
    case Kind::FeatureNotEnabled:
      return "FeatureNotEnabled { name: " + quoted(name_.value_or("")) + ", feature: " + quoted(text2_) +
             " }";
    case Kind::SubgraphError: return "SubgraphError(" + inner_->debug() + ")";
  }
  return "ReadOpError";
}

// ---- LoadErrorKind ----

LoadErrorKind LoadErrorKind::read_failed(const support::ErrorValue& os_error) {
  return {Tag::ReadFailed, share(os_error)};
}
LoadErrorKind LoadErrorKind::invalid_header(model_file::HeaderError e) {
  // The header error is copied into its own shared object, which then serves as the ErrorValue
  // payload.
  return {Tag::InvalidHeader, std::make_shared<const model_file::HeaderError>(e)};
}
LoadErrorKind LoadErrorKind::parse_failed(const support::ErrorValue& e) {
  return {Tag::ParseFailed, share(e)};
}
LoadErrorKind LoadErrorKind::parse_failed(std::string message) {
  return {Tag::ParseFailed, share(std::move(message))};
}
LoadErrorKind LoadErrorKind::operator_invalid(ReadOpError e) {
  // The ReadOpError itself becomes the payload, so payload_as<ReadOpError>() can recover it.
  return {Tag::OperatorInvalid, std::make_shared<const ReadOpError>(std::move(e))};
}
LoadErrorKind LoadErrorKind::operator_invalid(std::string message) {
  return {Tag::OperatorInvalid, share(std::move(message))};
}
LoadErrorKind LoadErrorKind::graph_error(std::string message) {
  return {Tag::GraphError, share(std::move(message))};
}
LoadErrorKind LoadErrorKind::optimize_error(const support::ErrorValue& e) {
  return {Tag::OptimizeError, share(e)};
}
// Has no payload, so message() ignores the empty p and debug() prints only the name.
LoadErrorKind LoadErrorKind::unknown_file_type() { return {Tag::UnknownFileType, nullptr}; }
LoadErrorKind LoadErrorKind::external_data_error(const support::ErrorValue& e) {
  return {Tag::ExternalDataError, share(e)};
}
LoadErrorKind LoadErrorKind::format_not_enabled() { return {Tag::FormatNotEnabled, nullptr}; }

// These strings also begin debug(), so each must match its tag's name.
std::string_view LoadErrorKind::name() const {
  switch (tag_) {
    case Tag::ReadFailed: return "ReadFailed";
    case Tag::InvalidHeader: return "InvalidHeader";
    case Tag::ParseFailed: return "ParseFailed";
    case Tag::OperatorInvalid: return "OperatorInvalid";
    case Tag::GraphError: return "GraphError";
    case Tag::OptimizeError: return "OptimizeError";
    case Tag::UnknownFileType: return "UnknownFileType";
    case Tag::ExternalDataError: return "ExternalDataError";
    case Tag::FormatNotEnabled: return "FormatNotEnabled";
  }
  return "LoadErrorKind";
}

std::string LoadErrorKind::message() const {
  // p is computed once for every tag; when the payload is absent, p is empty.
  const std::string p = payload_ ? payload_->message() : std::string();
  switch (tag_) {
    case Tag::ReadFailed: return "read error: " + p;
    case Tag::InvalidHeader: return "invalid header: " + p;
    case Tag::ParseFailed: return "parse error: " + p;
    case Tag::OperatorInvalid: return "operator error: " + p;
    case Tag::GraphError: return "graph error: " + p;
    case Tag::OptimizeError: return "graph optimization error: " + p;
    case Tag::UnknownFileType: return "unknown model file type";
    case Tag::ExternalDataError: return "external data error: " + p;
    case Tag::FormatNotEnabled: return "mdlx was built without support for this model format";
  }
  return "model load error";
}

std::string LoadErrorKind::debug() const {
  std::string s(name());
  // Example: FormatNotEnabled prints as is, while ParseFailed wraps its payload's debug text as
  // ParseFailed(...).
  if (payload_) s += "(" + payload_->debug() + ")";
  return s;
}

// ---- LoadError ----

std::string LoadError::message() const {
  // Example: node add with a GraphError payload x reads: in node "add": graph error: x.
  if (node_) return "in node " + quoted(*node_) + ": " + inner_.message();
  return inner_.message();
}

std::string LoadError::debug() const {
  return "LoadError { inner: " + inner_.debug() +
         ", node: " + (node_ ? "Some(" + quoted(*node_) + ")" : std::string("None")) + " }";
}

}  // namespace mdlx::model
