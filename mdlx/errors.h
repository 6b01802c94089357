// RunError: the one error type of the runtime's tensors, operators and runs.
//
// A RunError has a kind, a text, and, once the executor has seen it, the
// operator kind and node name where it happened. An error raised inside a
// nested graph run (the body of If or Loop) keeps the inner operator's
// error as its cause, so the message reads outer to inner:
//   Loop operator "loop_1" failed: Add operator "add_4" failed: shapes [2, 3] and [4] cannot be broadcast
// RunError is a copyable value, safe to hand to another thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/result.h"

namespace mdlx {

class RunError final : public support::ErrorBase<RunError> {
 public:
  enum class Kind {
    InvalidArgument,  // an operator or tensor function got inputs it cannot take
    TooLarge,         // a size beyond what the runtime allocates
    MissingInput,     // a value the run needs was not given
    InvalidGraph,     // bad ids, cycles, wrong output counts
    WrongType,        // a value is not of the asked type (e.g. not a float tensor)
    Unsupported,      // valid, but not implemented here
  };

  RunError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  static RunError invalid(std::string text) { return {Kind::InvalidArgument, std::move(text)}; }
  static RunError too_large(std::string text) { return {Kind::TooLarge, std::move(text)}; }
  static RunError missing_input(std::string text) { return {Kind::MissingInput, std::move(text)}; }
  static RunError invalid_graph(std::string text) { return {Kind::InvalidGraph, std::move(text)}; }
  static RunError wrong_type(std::string text) { return {Kind::WrongType, std::move(text)}; }
  static RunError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The text without the operator prefix.
  const std::string& text() const { return text_; }
  // The operator kind (ONNX op type) and node name, when known.
  const std::optional<std::string>& op() const { return op_; }
  const std::optional<std::string>& node() const { return node_; }
  // The error of the nested run this one wraps, or nullptr.
  const RunError* inner() const { return inner_.get(); }

  // Marks the error as raised by the given operator node. An error that
  // already names an operator (it came from a nested run) becomes the cause
  // of a new error naming this one; its kind is kept.
  RunError at_operator(std::string_view op, const std::optional<std::string>& node) &&;

  std::string message() const override;
  const support::ErrorValue* cause() const override { return inner_.get(); }

 private:
  Kind kind_;
  std::string text_;
  std::optional<std::string> op_;
  std::optional<std::string> node_;
  std::shared_ptr<const RunError> inner_;
};

// The result type of every fallible runtime function.
template <class T>
using RunResult = support::Result<T, RunError>;

}  // namespace mdlx
