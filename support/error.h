// The error-context chain: one owned error value for every failure that
// crosses a library border.
//
// An ErrorChain holds a root error, either a plain message or a typed
// error (a class derived from ErrorValue), and zero or more context layers
// added on the way out. Its message() is the outermost text; causes() lists
// the texts below it, down through the typed error's own causes. A chain can
// be asked for the typed error it wraps (find<T>()), so that a caller far
// away can still branch on the concrete kind, as the front end does for the
// exit status.
//
// ErrorChain is movable and copyable (typed errors are cloned) and is safe
// to hand to another thread; it is not meant to be shared while mutated.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/result.h"

namespace support {

// A typed error: a message, an optional cause and a debug form.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The error's own message, its causes' texts included where it shows them.
  virtual std::string message() const = 0;
  // The error below this one, or nullptr.
  virtual const ErrorValue* cause() const { return nullptr; }
  // A developer-facing form; defaults to the message.
  virtual std::string debug() const { return message(); }
  virtual std::unique_ptr<ErrorValue> clone() const = 0;
};

// A plain message as an error value.
class MessageError final : public ErrorValue {
 public:
  explicit MessageError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }
  std::unique_ptr<ErrorValue> clone() const override { return std::make_unique<MessageError>(*this); }

 private:
  std::string text_;
};

// CRTP helper that supplies clone() for a copyable error type.
template <class Derived>
class ErrorBase : public ErrorValue {
 public:
  std::unique_ptr<ErrorValue> clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

class ErrorChain {
 public:
  // A chain whose root is the given message.
  static ErrorChain msg(std::string text);

  // A chain whose root is the typed error e.
  template <class E, std::enable_if_t<std::is_base_of_v<ErrorValue, std::decay_t<E>>, int> = 0>
  ErrorChain(E&& e) : root_(std::make_unique<std::decay_t<E>>(std::forward<E>(e))) {}

  explicit ErrorChain(std::unique_ptr<ErrorValue> root);

  ErrorChain(const ErrorChain& other);
  ErrorChain& operator=(const ErrorChain& other);
  ErrorChain(ErrorChain&&) noexcept = default;
  ErrorChain& operator=(ErrorChain&&) noexcept = default;
  ~ErrorChain() = default;

  // Adds an outer layer; the previous outermost text becomes its cause.
  ErrorChain& context(std::string text) &;
  ErrorChain&& context(std::string text) &&;

  // The outermost text.
  std::string message() const;

  // The texts below the outermost one, outermost first: the context layers,
  // then the root, then the root's own causes.
  std::vector<std::string> causes() const;

  // message() followed by causes(), joined by sep.
  std::string joined(std::string_view sep = ": ") const;

  // The typed root error, if it is a T (or derived from T).
  template <class T>
  const T* find() const {
    return dynamic_cast<const T*>(root_.get());
  }

  const ErrorValue& root() const { return *root_; }

 private:
  std::unique_ptr<ErrorValue> root_;
  std::vector<std::string> layers_;  // innermost first
};

// The usual result type of code that reports through the chain.
template <class T>
using Expected = Result<T, ErrorChain>;

// Adds a context layer to the error of a Result<T, ErrorChain>.
template <class T>
Expected<T> with_context(Expected<T>&& r, std::string text) {
  if (!r) return err(std::move(r).error().context(std::move(text)));
  return std::move(r);
}

}  // namespace support
