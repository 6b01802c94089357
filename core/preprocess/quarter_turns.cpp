/*
 * Builds the affine maps for clockwise quarter turns and turns grey rasters to match them.
 */
#include "core/preprocess/quarter_turns.h"

#include "imageproc/rotate.h"

namespace core {

Affine quarter_turn_transform(uint8_t turns, float width, float height) {
  // cosf and sinf of 90°, 180° and 270° as single-precision values.
  switch (turns) {
    case 0: return Affine::identity();
    // For 1 turn on a 100 × 50 page, (10, 20) goes to about (50 − 20, 10) = (30, 10).
    case 1: return Affine{-4.371139e-8f, 1.0f, -1.0f, -4.371139e-8f, height, 0.0f};
    case 2: return Affine{-1.0f, -8.742278e-8f, 8.742278e-8f, -1.0f, width, height};
    default: return Affine{1.1924881e-8f, -1.0f, 1.0f, 1.1924881e-8f, 0.0f, width};
  }
}

Affine word_transform(const Affine& to_page, uint8_t turns, float width, float height) {
  return Affine::compose(quarter_turn_placement(turns, width, height), to_page);
}

imageproc::Image8 turn_gray(const imageproc::ImageView8& gray, uint8_t turns) {
  // Turns above 3 map to Cw270, matching the default branch of quarter_turn_transform.
  const auto q = turns >= 3 ? imageproc::QuarterTurns::Cw270 : imageproc::QuarterTurns(turns);
  return imageproc::rotate_quarter(gray, q);
}

}  // namespace core
