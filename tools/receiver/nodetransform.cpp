/*
 * Splits a 4x4 matrix, whose first three groups of four values hold the images of the X, Y and Z
 * axes and whose last holds the offset, into translation, unit quaternion and scale. The axes are
 * made orthonormal in the order X, Y, Z, and the quaternion comes from that basis. Scale is then
 * measured by projecting the original axes onto it, so shear drops out.
 */
#include "nodetransform.h"

#include <array>
#include <cmath>

namespace receiver {

namespace {

using Vec3d = std::array<double, 3>;

double Dot(const Vec3d& a, const Vec3d& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3d Scaled(const Vec3d& a, double factor) {
  return {a[0] * factor, a[1] * factor, a[2] * factor};
}
Vec3d Minus(const Vec3d& a, const Vec3d& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
// False when the vector has no direction.
bool Normalise(Vec3d& a) {
  const double length = std::sqrt(Dot(a, a));
  // Written as a negated comparison so that a NaN length fails too.
  if (!(length > 1e-30) || !std::isfinite(length))
    return false;
  a = Scaled(a, 1.0 / length);
  return true;
}
// A unit vector at right angles to the unit vector a.
Vec3d Perpendicular(const Vec3d& a) {
  // The helper axis is never nearly parallel to a, so the cross product keeps a length above 0.43
  // and normalising cannot fail.
  Vec3d result = Cross(a, std::fabs(a[0]) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0});
  Normalise(result);
  return result;
}

// The rotation of the orthonormal basis u, v, w (its columns).
void QuaternionOf(const Vec3d& u, const Vec3d& v, const Vec3d& w, double (&q)[4]) {
  const double r00 = u[0], r10 = u[1], r20 = u[2];
  const double r01 = v[0], r11 = v[1], r21 = v[2];
  const double r02 = w[0], r12 = w[1], r22 = w[2];
  double x, y, z, s;
  double q_w;
  const double trace = r00 + r11 + r22;
  // Each branch divides by s, four times the component it takes from the root. Choosing by trace,
  // then by largest diagonal, keeps s at about 2 or more. A half turn about X has trace -1 and
  // diagonal 1, -1, -1: s is 4 and x is 1.
  if (trace > 0) {
    s = std::sqrt(trace + 1.0) * 2;
    q_w = s / 4;
    x = (r21 - r12) / s;
    y = (r02 - r20) / s;
    z = (r10 - r01) / s;
  } else if (r00 > r11 && r00 > r22) {
    s = std::sqrt(1.0 + r00 - r11 - r22) * 2;
    q_w = (r21 - r12) / s;
    x = s / 4;
    y = (r01 + r10) / s;
    z = (r02 + r20) / s;
  } else if (r11 > r22) {
    s = std::sqrt(1.0 + r11 - r00 - r22) * 2;
    q_w = (r02 - r20) / s;
    x = (r01 + r10) / s;
    y = s / 4;
    z = (r12 + r21) / s;
  } else {
    s = std::sqrt(1.0 + r22 - r00 - r11) * 2;
    q_w = (r10 - r01) / s;
    x = (r02 + r20) / s;
    y = (r12 + r21) / s;
    z = s / 4;
  }
  const double length = std::sqrt(x * x + y * y + z * z + q_w * q_w);
  q[0] = x / length;
  q[1] = y / length;
  q[2] = z / length;
  q[3] = q_w / length;
}

}  // namespace

NodeTransform TransformOf(const rzwire::Matrix& m) {
  NodeTransform out;
  for (float value : m) {
    if (!std::isfinite(value))
      return out;
  }
  const Vec3d x{m[0], m[1], m[2]};
  const Vec3d y{m[4], m[5], m[6]};
  const Vec3d z{m[8], m[9], m[10]};

  Vec3d u = x;
  if (!Normalise(u)) {
    // A collapsed X axis is replaced by the normal of the other two.
    u = Cross(y, z);
    if (!Normalise(u))
      u = {1, 0, 0};
  }
  // A mirroring matrix gets its mirror as a negative X scale.
  if (Dot(x, Cross(y, z)) < 0)
    u = Scaled(u, -1.0);
  // For x = (1,0,0) and y = (1,2,0) this leaves (0,2,0), so the Y scale becomes 2.
  Vec3d v = Minus(y, Scaled(u, Dot(y, u)));
  if (!Normalise(v)) {
    v = Cross(z, u);
    if (!Normalise(v))
      v = Perpendicular(u);
  }
  const Vec3d w = Cross(u, v);

  out.translation[0] = m[12];
  out.translation[1] = m[13];
  out.translation[2] = m[14];
  out.hasTranslation = m[12] != 0 || m[13] != 0 || m[14] != 0;
  QuaternionOf(u, v, w, out.rotation);
  out.hasRotation = out.rotation[0] != 0 || out.rotation[1] != 0 || out.rotation[2] != 0;
  // A collapsed axis gets scale 0 here, while the rotation stays valid.
  out.scale[0] = Dot(x, u);
  out.scale[1] = Dot(y, v);
  out.scale[2] = Dot(z, w);
  out.hasScale = out.scale[0] != 1 || out.scale[1] != 1 || out.scale[2] != 1;
  return out;
}

}  // namespace receiver
