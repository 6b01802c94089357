// The errors of model loading: LoadError with its kind, and ReadOpError,
// the error of the operator readers.
//
// A LoadError is a kind (LoadErrorKind, with an optional payload that is an
// error value of its own) and the optional name of the graph node whose
// reading failed. Its message is the kind's message, behind
//   in node "NAME":
// when a node is named. A body graph's failure travels inside the outer
// operator's error: OperatorInvalid holding a ReadOpError SubgraphError that
// holds the body's LoadError, so the message reads outer node first:
//   in node "loop": operator error: subgraph error: in node "add": ...
// Payloads are immutable and shared between copies, so all three types are
// cheap to copy and safe to hand to another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mdlx-model-file/container_header.h"
#include "support/error.h"

namespace mdlx::model {

class LoadError;

// Why an operator reader could not make its operator.
class ReadOpError final : public support::ErrorBase<ReadOpError> {
 public:
  enum class Kind : std::uint8_t {
    AttrsMissingError = 0,    // "attributes are missing"
    AttrError = 1,            // "error in attribute \"{attr}\": {error}"
    OperatorUnavailable = 2,  // "{name} operator not supported or not enabled" / "operator not supported"
    FeatureNotEnabled =
        3,  // "{name} operator not enabled because mdlx was compiled without the \"{feature}\" feature"
    SubgraphError = 4,  // "subgraph error: {body graph's LoadError}"
  };

  static ReadOpError attrs_missing();
  static ReadOpError attr_error(std::string attr, std::string error);
  static ReadOpError operator_unavailable(std::optional<std::string> name);
  static ReadOpError feature_not_enabled(std::string name, std::string feature);
  static ReadOpError subgraph_error(LoadError inner);

  Kind kind() const { return kind_; }
  // AttrError: the attribute's name and what is wrong with it.
  const std::string& attr() const { return text1_; }
  const std::string& error() const { return text2_; }
  // OperatorUnavailable (optional) and FeatureNotEnabled: the operator's name.
  const std::optional<std::string>& name() const { return name_; }
  // FeatureNotEnabled: the feature that was not built.
  const std::string& feature() const { return text2_; }
  // SubgraphError: the body graph's error; nullptr for the other kinds.
  const LoadError* subgraph() const { return inner_.get(); }

  std::string message() const override;
  std::string debug() const override;

 private:
  explicit ReadOpError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text1_;
  std::string text2_;
  std::optional<std::string> name_;
  std::shared_ptr<const LoadError> inner_;
};

// The kind of a load failure, with its payload. Numbered as in the tags.
class LoadErrorKind final : public support::ErrorBase<LoadErrorKind> {
 public:
  enum class Tag : std::uint8_t {
    ReadFailed = 0,         // "read error: {}"
    InvalidHeader = 1,      // "invalid header: {}"
    ParseFailed = 2,        // "parse error: {}"
    OperatorInvalid = 3,    // "operator error: {}"
    GraphError = 4,         // "graph error: {}"
    OptimizeError = 5,      // "graph optimization error: {}"
    UnknownFileType = 6,    // "unknown model file type"
    ExternalDataError = 7,  // "external data error: {}"
    FormatNotEnabled = 8,   // "mdlx was built without support for this model format"
  };

  // ReadFailed with the operating system's error (or the ONNX reader's).
  static LoadErrorKind read_failed(const support::ErrorValue& os_error);
  static LoadErrorKind invalid_header(model_file::HeaderError e);
  // ParseFailed with a verifier error, another error value or a message.
  static LoadErrorKind parse_failed(const support::ErrorValue& e);
  static LoadErrorKind parse_failed(std::string message);
  static LoadErrorKind operator_invalid(ReadOpError e);
  static LoadErrorKind operator_invalid(std::string message);
  static LoadErrorKind graph_error(std::string message);
  static LoadErrorKind optimize_error(const support::ErrorValue& e);
  static LoadErrorKind unknown_file_type();
  static LoadErrorKind external_data_error(const support::ErrorValue& e);
  static LoadErrorKind format_not_enabled();

  Tag tag() const { return tag_; }
  // The variant name, such as "ParseFailed".
  std::string_view name() const;
  // The payload, or nullptr for UnknownFileType and FormatNotEnabled.
  const support::ErrorValue* payload() const { return payload_.get(); }
  template <class T>
  const T* payload_as() const {
    return dynamic_cast<const T*>(payload_.get());
  }

  std::string message() const override;
  // The variant name, then the payload's debug form in parentheses.
  std::string debug() const override;
  const support::ErrorValue* cause() const override { return payload_.get(); }

 private:
  LoadErrorKind(Tag tag, std::shared_ptr<const support::ErrorValue> payload)
      : tag_(tag), payload_(std::move(payload)) {}
  Tag tag_;
  std::shared_ptr<const support::ErrorValue> payload_;
};

class LoadError final : public support::ErrorBase<LoadError> {
 public:
  LoadError(LoadErrorKind inner) : inner_(std::move(inner)) {}  // NOLINT: implicit by design
  LoadError(LoadErrorKind inner, std::optional<std::string> node)
      : inner_(std::move(inner)), node_(std::move(node)) {}

  const LoadErrorKind& inner() const { return inner_; }
  LoadErrorKind::Tag tag() const { return inner_.tag(); }
  const std::optional<std::string>& node() const { return node_; }
  // The same error, attributed to a node (unchanged when `node` is absent).
  LoadError in_node(std::optional<std::string> node) && {
    if (node) node_ = std::move(node);
    return std::move(*this);
  }

  std::string message() const override;
  // LoadError { inner: ..., node: Some("name") }
  std::string debug() const override;
  const support::ErrorValue* cause() const override { return inner_.payload(); }

 private:
  LoadErrorKind inner_;
  std::optional<std::string> node_;
};

}  // namespace mdlx::model
