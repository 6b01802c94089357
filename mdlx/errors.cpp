/*
 * Tags a RunError with the operator and node that raised it and renders its message; a second
 * tagging wraps the tagged error as the cause, so message() recurses outer to inner.
 */
#include "mdlx/errors.h"

namespace mdlx {

RunError RunError::at_operator(std::string_view op, const std::optional<std::string>& node) && {
  if (!op_) {
    op_ = std::string(op);
    node_ = node;
    return std::move(*this);
  }
  // Empty text, since message() prints only the wrapper's prefix followed by the inner message.
  RunError outer(kind_, std::string());
  outer.op_ = std::string(op);
  outer.node_ = node;
  outer.inner_ = std::make_shared<const RunError>(std::move(*this));
  return outer;
}

std::string RunError::message() const {
  std::string out;
  if (op_) {
    out = *op_ + " operator";
    if (node_) out += " \"" + *node_ + "\"";
    out += " failed: ";
  }
  if (inner_) {
    out += inner_->message();
  } else {
    out += text_;
  }
  return out;
}

}  // namespace mdlx
