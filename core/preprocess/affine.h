// Affine: the 2×3 transform the pipeline uses for every mapping between
// image and page coordinates.
//
// Six f32 [a b c d e f] map a point (x, y) to (a·x + c·y + e, b·x + d·y + f).
// Coordinates are pixels, origin at the top-left corner, y growing
// downwards; pixel (i, j) covers the square (i, j)..(i + 1, j + 1).
// Composition and inverse are computed in single precision with exactly
// the operations written below, so that every stage gets bit-identical
// numbers. The inverse is absent when |det| is below the single-precision
// machine epsilon. Plain value; pure functions.
#pragma once

#include <optional>

namespace core {

struct Affine {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static constexpr Affine identity() { return Affine{}; }

  // A after B: apply B first, then A.
  static Affine compose(const Affine& A, const Affine& B);

  // det = a·d − b·c; none when |det| < 1.1920929e-7.
  std::optional<Affine> inverse() const;

  float apply_x(float x, float y) const { return a * x + c * y + e; }
  float apply_y(float x, float y) const { return b * x + d * y + f; }

  friend bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace core
