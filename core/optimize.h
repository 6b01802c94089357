// How a page image is stored in the output PDF.
//
// encode_page_image turns decoded page pixels into an EncodedImage: colour
// layouts become 8-bit RGB and grey layouts 8-bit grey; content with many
// colours (has_many_colors) is JPEG-encoded at `quality` (filter Dct),
// anything else is stored as its samples, Flate-compressed only when that
// saves more than 19 bytes (filter Flate, else no filter). Errors are
// PdfWrite "cannot encode a page image: {}" or "cannot compress a page
// image: {}" with the encoder's or deflate's message.
//
// has_many_colors samples about 4096 pixels evenly (every
// max(1, floor(w·h / 4096))-th in row-major order) and is true once 257
// distinct RGB colours are seen. A grey image is never true.
//
// optimize_page_image scales a page finer than opts.dpi down to it (by a
// factor of at least 0.2, sizes rounded half away from zero, saturated to
// u32 and at least 1, Lanczos-3), re-encodes it at opts.quality and
// answers Reencoded with the new encoding when the page had none or the
// new bytes are strictly fewer, else Kept. opts.dpi 0, or a page dpi ≤ 0,
// means no scaling. The page is read only.
//
// Pure functions on the calling thread.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>

#include "core/error.h"
#include "core/source/page_image.h"
#include "imageproc/decoded_image.h"

namespace core {

struct OptimizeOpts {
  uint32_t dpi = 0;      // target resolution; 0 means no scaling
  uint8_t quality = 85;  // JPEG quality, 1 to 100
};

class OptimizeOutcome {
 public:
  struct Kept {};
  struct Reencoded {
    EncodedImage image;
  };

  static OptimizeOutcome kept() { return OptimizeOutcome(Kept{}); }
  static OptimizeOutcome reencoded(EncodedImage image) {
    return OptimizeOutcome(Reencoded{std::move(image)});
  }

  bool is_kept() const { return std::holds_alternative<Kept>(value_); }
  // The new encoding, or nullptr when the page keeps its own.
  const EncodedImage* image() const {
    const Reencoded* r = std::get_if<Reencoded>(&value_);
    return r ? &r->image : nullptr;
  }
  EncodedImage* image() {
    Reencoded* r = std::get_if<Reencoded>(&value_);
    return r ? &r->image : nullptr;
  }
  const std::variant<Kept, Reencoded>& value() const { return value_; }

 private:
  explicit OptimizeOutcome(std::variant<Kept, Reencoded> v) : value_(std::move(v)) {}
  std::variant<Kept, Reencoded> value_;
};

bool has_many_colors(const imageproc::DecodedImage& pixels);

Result<EncodedImage> encode_page_image(const imageproc::DecodedImage& pixels, uint8_t quality);

Result<OptimizeOutcome> optimize_page_image(const PageImage& page, const OptimizeOpts& opts);

}  // namespace core
