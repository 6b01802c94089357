// The document pipeline's one error type.
//
// `Error` is a plain value with twelve kinds, always in this order (the
// order is the kind's number, which the exit status and the hints follow):
// UnsupportedInput, ModelNotFound, ModelFetch, ModelChecksum, ModelLoad,
// Ocr, NothingToRecognize, PdfWrite, InvalidPageRange, InvalidRotation,
// UnsupportedLang, Io. Each kind has one fixed English message; no message
// includes a cause. Only `Io` has a cause: the operating-system error it
// carries. `Error` derives from support::ErrorBase, so it travels inside a
// support::ErrorChain and is found back there with find<core::Error>().
//
// ModelFetch and ModelChecksum are never produced: the networks are built
// into the executable or read from a model folder, never downloaded, and
// no checksum is compared at run time. They are kept, with their messages,
// exit status and hints, so that every other kind keeps its number.
//
// Creating, copying, showing or dropping an Error cannot fail. Values are
// immutable once built and may be read from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "support/error.h"
#include "support/result.h"
#include "support/text.h"

namespace core {

class Error final : public support::ErrorBase<Error> {
 public:
  struct UnsupportedInput {
    std::filesystem::path path;
    std::string reason;
  };
  struct ModelNotFound {
    std::vector<std::filesystem::path> searched;
  };
  struct ModelFetch {
    std::string url;
    std::string reason;
  };
  struct ModelChecksum {
    std::string file;
    std::string expected;
    std::string actual;
  };
  struct ModelLoad {
    std::filesystem::path path;
    std::string reason;
  };
  struct Ocr {
    std::string message;
  };
  struct NothingToRecognize {
    std::string message;
  };
  struct PdfWrite {
    std::string message;
  };
  // The three option errors hold the option text byte for byte, untrimmed.
  struct InvalidPageRange {
    std::string text;
  };
  struct InvalidRotation {
    std::string text;
  };
  struct UnsupportedLang {
    std::string text;
  };
  struct Io {
    std::filesystem::path path;
    support::OsError source;
  };

  // The alternatives in kind order: Value's index() is the kind's number.
  using Value =
      std::variant<UnsupportedInput, ModelNotFound, ModelFetch, ModelChecksum, ModelLoad, Ocr,
                   NothingToRecognize, PdfWrite, InvalidPageRange, InvalidRotation, UnsupportedLang, Io>;

  enum class Kind : std::uint8_t {
    UnsupportedInput,
    ModelNotFound,
    ModelFetch,
    ModelChecksum,
    ModelLoad,
    Ocr,
    NothingToRecognize,
    PdfWrite,
    InvalidPageRange,
    InvalidRotation,
    UnsupportedLang,
    Io,
  };

  // Built from any one of the kinds above, e.g. Error(Error::Ocr{"..."}).
  template <class V,
            std::enable_if_t<std::is_constructible_v<Value, V&&> && !std::is_same_v<std::decay_t<V>, Error>,
                             int> = 0>
  Error(V&& v) : value_(std::forward<V>(v)) {}

  // An `Io` error for path with the errno value errnum.
  static Error io(std::filesystem::path path, int errnum);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }

  // The kind's record, or nullptr when the error is of another kind.
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  std::string message() const override;
  // The OS error of `Io`; nullptr for every other kind.
  const support::ErrorValue* cause() const override;

 private:
  Value value_;
};

// The usual result of a pipeline operation.
template <class T>
using Result = support::Result<T, Error>;

}  // namespace core
