// Skew measurement and rotation of 8-bit grey pages.
//
// estimate_skew returns the angle in degrees by which the page's text lines
// descend to the right (positive: y grows with x), or 0 for a straight page
// (|angle| < 0.1), a page with fewer than 32 ink pixels, or an empty image.
// It measures a copy reduced to at most 600 pixels of width (triangle
// filter), takes Otsu's threshold, and searches −8..+8° in 0.5° steps and
// then ±0.5° around the best in 0.05° steps, each angle accumulated in
// single precision; only a strictly greater projection score replaces the
// best, so equal scores keep the more negative angle. Angles beyond ±8.5°
// cannot be found.
//
// projection_score counts, for every ink pixel, the sheared row
// round(y − x·tan θ) and returns the sum of the squared counts (f32): the
// score is largest when the shear lines up with the text lines. InkPixels
// is the mask's list of ink coordinates, made once and scored many times;
// each pass is linear in the ink pixels plus the counters.
//
// rotate_gray turns an image by φ degrees about its centre (positive turns
// clockwise on screen), bilinearly onto the smallest enclosing canvas,
// white where no source pixel reaches (imageproc::rotate_bilinear), and
// returns the transform from source to canvas coordinates. All functions
// are pure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/preprocess/affine.h"
#include "imageproc/image.h"

namespace core {

// 1 for a pixel whose value is at most `threshold`, else 0.
std::vector<uint8_t> binarize(std::span<const uint8_t> gray, uint8_t threshold);

// Otsu's threshold of a 256-bin histogram: the first value with the
// strictly greatest between-class score; 128 when none qualifies.
uint8_t otsu_threshold(std::span<const uint64_t, 256> histogram);

// The ink pixels of a mask, in raster order, as f32 coordinates.
struct InkPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<float> xs;
  std::vector<float> ys;

  // A mask shorter than width × height holds no ink.
  static InkPixels from_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height);
  size_t size() const { return xs.size(); }
};

float projection_score(const InkPixels& ink, float angle_deg);
float projection_score(std::span<const uint8_t> mask, uint32_t width, uint32_t height, float angle_deg);

// The angles the two searches score, in order: −8.0 to +8.0 by 0.5, and
// from best − 0.5 by 0.05 while not beyond best + 0.5 (20 or 21 angles,
// as the single-precision sums fall).
std::vector<float> coarse_skew_angles();
std::vector<float> fine_skew_angles(float coarse_best);

float estimate_skew(const imageproc::ImageView8& gray);

struct Rotated {
  imageproc::Image8 image;
  Affine transform;  // source coordinates → rotated image coordinates
};

Rotated rotate_gray(const imageproc::ImageView8& gray, float angle_deg);

}  // namespace core
