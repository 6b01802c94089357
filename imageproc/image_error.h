// The error of the raster routines: a request they cannot carry out (an
// empty source for a non-empty target, mismatched channels, a target too
// large to allocate). Copyable value; safe to hand between threads.
#pragma once

#include <string>
#include <utility>

#include "support/error.h"

namespace imageproc {

class ImageError final : public support::ErrorBase<ImageError> {
 public:
  explicit ImageError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace imageproc
