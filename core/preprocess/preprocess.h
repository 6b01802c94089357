// From a page image to the 8-bit grey image the OCR engine reads.
//
// preprocess converts the page to grey (Rec. 709 luma), turns it by the
// requested clockwise quarter turns and, with `deskew`, levels its text
// lines by rotating it by the negated skew (deskew.h). `to_page` maps a
// point of the processed image back to the unturned page image (same pixel
// grid as its grey conversion); it is the identity in the degenerate case
// of a non-invertible transform, which quarter turns and rotations never
// give. It cannot fail; an empty or blank page is left unrotated with angle
// 0. Each call works on its own copies.
#pragma once

#include <cstdint>

#include "core/preprocess/affine.h"
#include "core/source/page_image.h"
#include "imageproc/image.h"

namespace core {

struct PreprocessOpts {
  bool deskew = false;
  uint8_t quarter_turns = 0;  // clockwise, 0..3 (larger values act as 3)
};

struct Preprocessed {
  imageproc::Image8 image;  // one channel
  Affine to_page;
  // Degrees; positive when the lines descend to the right in the turned
  // image. 0 without deskew or for a straight page.
  float skew_angle = 0;
  uint8_t quarter_turns = 0;
};

Preprocessed preprocess(const PageImage& page, const PreprocessOpts& opts);

// The same on a page already converted to grey.
Preprocessed preprocess_gray(const imageproc::ImageView8& gray, const PreprocessOpts& opts);

}  // namespace core
