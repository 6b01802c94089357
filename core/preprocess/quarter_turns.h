// Clockwise quarter turns of a page: the exact raster turns and the Affine
// that moves a point of the unturned page into the turned one.
//
// quarter_turn_transform(k, W, H) is the rotation by k·90° followed by the
// translation that keeps the W × H page in the positive quadrant: (x, y),
// (H − y, x), (W − x, H − y), (y, W − x) for k = 0, 1, 2, 3 (larger k act as
// 3). Its rotation entries are the single-precision cosine and sine of
// k·90°, so the terms that are zero in exact arithmetic are tiny non-zero
// numbers; preprocessing and the page placement use the same numbers.
// quarter_turn_placement is that transform under the name the front end
// uses, and word_transform composes it after a Preprocessed's `to_page`:
// processed image → unturned page → page as shown.
//
// turn_gray turns an 8-bit grey image by k clockwise quarter turns (larger
// k act as 3). Pure functions.
#pragma once

#include <cstdint>

#include "core/preprocess/affine.h"
#include "imageproc/image.h"

namespace core {

Affine quarter_turn_transform(uint8_t turns, float width, float height);

// `first` turns and then `then` more, as one number of turns from 0 to 3.
inline uint8_t compose_turns(uint8_t first, uint8_t then) { return uint8_t((first + then) % 4); }

// The placement of the unturned W × H page image in the page turned by k.
inline Affine quarter_turn_placement(uint8_t turns, float width, float height) {
  return quarter_turn_transform(turns, width, height);
}

// placement(turns, W, H) after to_page, in single precision.
Affine word_transform(const Affine& to_page, uint8_t turns, float width, float height);

imageproc::Image8 turn_gray(const imageproc::ImageView8& gray, uint8_t turns);

}  // namespace core
