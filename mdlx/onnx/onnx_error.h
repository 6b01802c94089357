// OnnxError: the one error type of the ONNX decoding layer.
//
// Every failure of the wire reader, the model decoder, the tensor-data
// decoder, the external-data sources and the file reader is an OnnxError: a
// kind that tells the caller how to classify it (a read failure of the
// operating system, malformed bytes, a well-formed feature we do not
// support, an external-data failure) and a message that says where and what.
// Messages name positions as byte offsets in the model block and nest from
// the outside in ("graph \"main\": node 3 \"conv1\": attribute \"pads\": ...").
// OnnxError is a plain copyable value, safe to hand to another thread.
#pragma once

#include <string>
#include <utility>

#include "support/error.h"
#include "support/result.h"

namespace mdlx::onnx {

enum class OnnxErrorKind {
  ReadFailed,    // the operating system refused a read; errnum() is set
  Malformed,     // the bytes are not a well-formed ONNX model
  Unsupported,   // well-formed, but uses a feature this reader refuses
  ExternalData,  // an external tensor cannot be found or read
};

class OnnxError final : public support::ErrorBase<OnnxError> {
 public:
  OnnxError(OnnxErrorKind kind, std::string text, int errnum = 0)
      : kind_(kind), text_(std::move(text)), errnum_(errnum) {}

  static OnnxError malformed(std::string text) {
    return OnnxError(OnnxErrorKind::Malformed, std::move(text));
  }
  static OnnxError unsupported(std::string text) {
    return OnnxError(OnnxErrorKind::Unsupported, std::move(text));
  }
  static OnnxError external(std::string text, int errnum = 0) {
    return OnnxError(OnnxErrorKind::ExternalData, std::move(text), errnum);
  }
  // "<what>: <os error text>", kind ReadFailed.
  static OnnxError os(std::string what, int errnum);

  OnnxErrorKind kind() const { return kind_; }
  // The errno behind a ReadFailed (or an external-data OS failure), else 0.
  int errnum() const { return errnum_; }
  std::string message() const override { return text_; }
  std::string debug() const override;

  // Prefixes the message with "<where>: ", keeping kind and errno.
  OnnxError& within(const std::string& where) &;
  OnnxError&& within(const std::string& where) &&;

 private:
  OnnxErrorKind kind_;
  std::string text_;
  int errnum_;
};

template <class T>
using OnnxResult = support::Result<T, OnnxError>;

// Adds a "<where>: " prefix to the error of r, if any.
template <class T>
OnnxResult<T> within(OnnxResult<T>&& r, const std::string& where) {
  if (!r) return support::err(std::move(r).error().within(where));
  return std::move(r);
}

}  // namespace mdlx::onnx
