#include "texturetransform.h"

#include <cmath>

namespace receiver {

namespace {

// Values this close to the identity's are the identity's: floats carry no more.
constexpr double kNearlyEqual = 1e-6;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

TextureTransform TextureTransformOf(const rzwire::Matrix& m) {
  TextureTransform out;
  for (const float value : {m[0], m[1], m[4], m[5], m[12], m[13]}) {
    if (!std::isfinite(value))
      return out;
  }
  // The host's map A: p -> L p + t, in coordinates with v up. The flip F: (u, v) -> (u, 1 - v),
  // its own inverse, is p -> D p + e with D = diag(1, -1) and e = (0, 1). In glTF's coordinates
  // the map is F A F: p -> D L D p + D (L e + t) + e.
  const double a = m[0], b = m[4], c = m[1], d = m[5];  // L = [a b; c d]
  const double tu = m[12], tv = m[13];
  // D L D = [a -b; -c d].
  const double g00 = a, g01 = -b, g10 = -c, g11 = d;
  // L e + t = (b + tu, d + tv); D of it, plus e.
  const double offsetU = b + tu, offsetV = 1.0 - (d + tv);

  // [g00 g01; g10 g11] = [su cos, sv sin; -su sin, sv cos]: the first column gives su and the
  // angle, the second, projected onto (sin, cos), gives sv (a shear has no part in this form).
  // Of the two angles that fit, the one within a quarter turn, so that a mirror image is a negative
  // scale rather than a half turn.
  double su = std::hypot(g00, g10);
  double rotation = 0, sv = 0;
  if (su > 0) {
    rotation = std::atan2(-g10, g00);
    if (rotation > kPi / 2 || rotation <= -kPi / 2) {
      su = -su;
      rotation += rotation > 0 ? -kPi : kPi;
    }
    sv = g01 * std::sin(rotation) + g11 * std::cos(rotation);
  } else {
    sv = g11 < 0 ? -std::hypot(g01, g11) : std::hypot(g01, g11);
    rotation = sv != 0 ? std::atan2(g01 / sv, g11 / sv) : 0.0;
  }
  out.offset[0] = offsetU;
  out.offset[1] = offsetV;
  out.rotation = rotation;
  out.scale[0] = su;
  out.scale[1] = sv;
  out.hasOffset = std::fabs(offsetU) > kNearlyEqual || std::fabs(offsetV) > kNearlyEqual;
  out.hasRotation = std::fabs(rotation) > kNearlyEqual;
  out.hasScale = std::fabs(su - 1) > kNearlyEqual || std::fabs(sv - 1) > kNearlyEqual;
  return out;
}

}  // namespace receiver
