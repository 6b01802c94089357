/*
 * Implements the error chain as a cloned root error plus context strings stored innermost first.
 * message() reads the newest layer, and causes() walks the older layers, then the root, then the
 * root's cause links; joined() puts the two together.
 */
#include "support/error.h"

namespace support {

ErrorChain ErrorChain::msg(std::string text) {
  return ErrorChain(std::make_unique<MessageError>(std::move(text)));
}

ErrorChain::ErrorChain(std::unique_ptr<ErrorValue> root) : root_(std::move(root)) {}

// Copies clone the root through its virtual clone(), so find<T>() on a copy still sees the
// concrete type.
ErrorChain::ErrorChain(const ErrorChain& other) : root_(other.root_->clone()), layers_(other.layers_) {}

ErrorChain& ErrorChain::operator=(const ErrorChain& other) {
  if (this != &other) {
    root_ = other.root_->clone();
    layers_ = other.layers_;
  }
  return *this;
}

ErrorChain& ErrorChain::context(std::string text) & {
  layers_.push_back(std::move(text));
  return *this;
}

ErrorChain&& ErrorChain::context(std::string text) && {
  layers_.push_back(std::move(text));
  return std::move(*this);
}

std::string ErrorChain::message() const {
  if (!layers_.empty()) return layers_.back();
  return root_->message();
}

std::vector<std::string> ErrorChain::causes() const {
  std::vector<std::string> out;
  // Layers below the outermost, outermost first.
  for (std::size_t i = layers_.size(); i-- > 1;) out.push_back(layers_[i - 1]);
  // The root's text counts as a cause only when a layer has taken its place as message().
  if (!layers_.empty()) out.push_back(root_->message());
  for (const ErrorValue* c = root_->cause(); c != nullptr; c = c->cause()) out.push_back(c->message());
  return out;
}

std::string ErrorChain::joined(std::string_view sep) const {
  std::string out = message();
  for (const std::string& c : causes()) {
    out += sep;
    out += c;
  }
  return out;
}

}  // namespace support
