/*
 * Multiplies and inverts the 2×3 transforms in single precision, term by term, as the header's
 * formulas give them.
 */
#include "core/preprocess/affine.h"

#include <cmath>

namespace core {

Affine Affine::compose(const Affine& A, const Affine& B) {
  return Affine{A.a * B.a + A.c * B.b, A.b * B.a + A.d * B.b,       A.a * B.c + A.c * B.d,
                A.b * B.c + A.d * B.d, A.a * B.e + A.c * B.f + A.e, A.b * B.e + A.d * B.f + A.f};
}

std::optional<Affine> Affine::inverse() const {
  const float det = a * d - b * c;
  // The negated comparison also rejects a NaN determinant, not just a small one.
  if (!(std::fabs(det) >= 1.1920929e-7f)) return std::nullopt;
  Affine r;
  r.a = d / det;
  r.b = -b / det;
  r.c = -c / det;
  r.d = a / det;
  r.e = -(r.a * e + r.c * f);
  r.f = -(r.b * e + r.d * f);
  return r;
}

}  // namespace core
