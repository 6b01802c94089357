/*
 * Out-of-line members of OnnxError: the OS-read factory, a debug form that names the kind, and the
 * within() pair that prefixes context. Each within() overload keeps the kind and errno.
 */
#include "mdlx/onnx/onnx_error.h"

#include "support/text.h"

namespace mdlx::onnx {

OnnxError OnnxError::os(std::string what, int errnum) {
  return OnnxError(OnnxErrorKind::ReadFailed, what + ": " + support::os_error_text(errnum), errnum);
}

std::string OnnxError::debug() const {
  // The switch has no default, so this initial value is what a number outside the enumerators
  // prints.
  const char* name = "Malformed";
  switch (kind_) {
    case OnnxErrorKind::ReadFailed: name = "ReadFailed"; break;
    case OnnxErrorKind::Malformed: name = "Malformed"; break;
    case OnnxErrorKind::Unsupported: name = "Unsupported"; break;
    case OnnxErrorKind::ExternalData: name = "ExternalData"; break;
  }
  return std::string("OnnxError(") + name + ", \"" + text_ + "\")";
}

OnnxError& OnnxError::within(const std::string& where) & {
  text_ = where + ": " + text_;
  return *this;
}

// The rvalue overload moves out, so chaining on a temporary error copies nothing.
OnnxError&& OnnxError::within(const std::string& where) && {
  text_ = where + ": " + text_;
  return std::move(*this);
}

}  // namespace mdlx::onnx
