/*
 * Builds the processed grey image and the transform back to the page. The quarter turn comes first
 * and the optional deskew rotation second; their transforms are composed in that order and
 * inverted once.
 */
#include "core/preprocess/preprocess.h"

#include "core/preprocess/deskew.h"
#include "core/preprocess/quarter_turns.h"
#include "imageproc/decoded_image.h"

namespace core {

Preprocessed preprocess(const PageImage& page, const PreprocessOpts& opts) {
  const imageproc::Image8 gray = imageproc::to_gray8(page.image);
  return preprocess_gray(gray.view(), opts);
}

Preprocessed preprocess_gray(const imageproc::ImageView8& gray, const PreprocessOpts& opts) {
  const float W = float(gray.width);
  const float H = float(gray.height);
  Preprocessed out;
  out.quarter_turns = opts.quarter_turns;
  out.image = turn_gray(gray, opts.quarter_turns);
  // W and H are the unturned dimensions, which the turn's translation needs.
  Affine forward = quarter_turn_transform(opts.quarter_turns, W, H);
  if (opts.deskew) {
    const float s = estimate_skew(out.image.view());
    if (s != 0.0f) {
      // Rotating by −s cancels the measured skew, so a 2° slope becomes a −2° turn.
      Rotated rotated = rotate_gray(out.image.view(), -s);
      out.image = std::move(rotated.image);
      forward = Affine::compose(rotated.transform, forward);
      out.skew_angle = s;
    }
  }
  out.to_page = forward.inverse().value_or(Affine::identity());
  return out;
}

}  // namespace core
