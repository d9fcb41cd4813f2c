#include "polygon.h"

#include <cmath>

namespace hostsim {

namespace {

struct Point2 {
  double x, y;
};

bool operator==(const Point2& a, const Point2& b) {
  return a.x == b.x && a.y == b.y;
}

// Twice the signed area of a, b, c: positive when they turn counter-clockwise.
double Turn(const Point2& a, const Point2& b, const Point2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Inside triangle a, b, c (counter-clockwise) or on its edges.
bool InTriangle(const Point2& a, const Point2& b, const Point2& c, const Point2& p) {
  return Turn(a, b, p) >= 0 && Turn(b, c, p) >= 0 && Turn(c, a, p) >= 0;
}

void Fan(std::size_t count, std::vector<Triangle>& triangles) {
  for (std::size_t i = 1; i + 1 < count; ++i)
    triangles.push_back({0, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)});
}

// The corners in the plane of the polygon, turning counter-clockwise; false when the polygon has
// no area.
bool Project(const Vector3* points, std::size_t count, std::vector<Point2>& plane) {
  double n[3] = {0, 0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const Vector3& a = points[i];
    const Vector3& b = points[(i + 1) % count];
    n[0] += (static_cast<double>(a[1]) - b[1]) * (static_cast<double>(a[2]) + b[2]);
    n[1] += (static_cast<double>(a[2]) - b[2]) * (static_cast<double>(a[0]) + b[0]);
    n[2] += (static_cast<double>(a[0]) - b[0]) * (static_cast<double>(a[1]) + b[1]);
  }
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(length > 0) || !std::isfinite(length))
    return false;
  for (double& c : n)
    c /= length;
  // u and v span the plane, with u x v = n, so the polygon turns counter-clockwise in (u, v).
  double u[3];
  if (std::fabs(n[0]) < 0.9) {
    u[0] = 0, u[1] = n[2], u[2] = -n[1];  // x cross n
  } else {
    u[0] = -n[2], u[1] = 0, u[2] = n[0];  // y cross n
  }
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& c : u)
    c /= ul;
  const double v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
  plane.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Vector3& p = points[i];
    plane[i] = {p[0] * u[0] + p[1] * u[1] + p[2] * u[2], p[0] * v[0] + p[1] * v[1] + p[2] * v[2]};
  }
  return true;
}

class EarClipper {
 public:
  EarClipper(const std::vector<Point2>& points, std::vector<Triangle>& triangles)
      : p_(points), triangles_(triangles), prev_(points.size()), next_(points.size()) {
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
      prev_[i] = static_cast<std::uint32_t>((i + n - 1) % n);
      next_[i] = static_cast<std::uint32_t>((i + 1) % n);
    }
    remaining_ = n;
  }

  bool Run() {
    bool exact = true;
    std::uint32_t cursor = 0;
    std::size_t failures = 0;  // corners looked at since the last clip
    while (remaining_ > 3) {
      if (IsEar(cursor)) {
        const std::uint32_t after = next_[cursor];
        Clip(cursor, true);
        cursor = after;
        failures = 0;
        continue;
      }
      cursor = next_[cursor];
      if (++failures < remaining_)
        continue;
      // A whole round without an ear. Corners in line with their neighbours go first: they
      // cover no area. Then the polygon is not simple, and some convex corner is cut anyway.
      failures = 0;
      std::uint32_t flat = 0;
      if (FindFlatCorner(cursor, flat)) {
        cursor = next_[flat];
        Clip(flat, false);
        continue;
      }
      exact = false;
      cursor = AnyConvexCorner(cursor);
      const std::uint32_t after = next_[cursor];
      Clip(cursor, true);
      cursor = after;
    }
    Clip(cursor, true);
    return exact;
  }

 private:
  bool IsEar(std::uint32_t b) const {
    const std::uint32_t a = prev_[b];
    const std::uint32_t c = next_[b];
    const Point2 &pa = p_[a], &pb = p_[b], &pc = p_[c];
    if (!(Turn(pa, pb, pc) > 0))
      return false;
    // Only corners that are not convex can stand inside an ear of a simple polygon. Corners on
    // the ear's own corners (the two ends of a bridge edge) do not block it.
    for (std::uint32_t i = next_[c]; i != a; i = next_[i]) {
      const Point2& p = p_[i];
      if (p == pa || p == pb || p == pc)
        continue;
      if (Turn(p_[prev_[i]], p, p_[next_[i]]) > 0)
        continue;
      if (InTriangle(pa, pb, pc, p))
        return false;
    }
    return true;
  }

  void Clip(std::uint32_t b, bool emit) {
    const std::uint32_t a = prev_[b];
    const std::uint32_t c = next_[b];
    if (emit)
      triangles_.push_back({a, b, c});
    next_[a] = c;
    prev_[c] = a;
    --remaining_;
  }

  bool FindFlatCorner(std::uint32_t start, std::uint32_t& flat) const {
    std::uint32_t i = start;
    do {
      if (Turn(p_[prev_[i]], p_[i], p_[next_[i]]) == 0) {
        flat = i;
        return true;
      }
      i = next_[i];
    } while (i != start);
    return false;
  }

  std::uint32_t AnyConvexCorner(std::uint32_t start) const {
    std::uint32_t i = start;
    do {
      if (Turn(p_[prev_[i]], p_[i], p_[next_[i]]) > 0)
        return i;
      i = next_[i];
    } while (i != start);
    return start;
  }

  const std::vector<Point2>& p_;
  std::vector<Triangle>& triangles_;
  std::vector<std::uint32_t> prev_, next_;
  std::size_t remaining_ = 0;
};

}  // namespace

bool TriangulatePolygon(const Vector3* points, std::size_t count, std::vector<Triangle>& triangles) {
  if (count < 3)
    return true;
  if (count == 3) {
    triangles.push_back({0, 1, 2});
    return true;
  }
  if (count == 4) {
    // The diagonal 0-2 unless it leaves the quad: then the two triangles on it face opposite ways.
    double n1[3], n2[3];
    const auto normal = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, double* n) {
      const double e[3] = {double{points[b][0]} - points[a][0], double{points[b][1]} - points[a][1],
                           double{points[b][2]} - points[a][2]};
      const double f[3] = {double{points[c][0]} - points[a][0], double{points[c][1]} - points[a][1],
                           double{points[c][2]} - points[a][2]};
      n[0] = e[1] * f[2] - e[2] * f[1];
      n[1] = e[2] * f[0] - e[0] * f[2];
      n[2] = e[0] * f[1] - e[1] * f[0];
    };
    normal(0, 1, 2, n1);
    normal(0, 2, 3, n2);
    if (n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2] >= 0) {
      triangles.push_back({0, 1, 2});
      triangles.push_back({0, 2, 3});
    } else {
      triangles.push_back({1, 2, 3});
      triangles.push_back({1, 3, 0});
    }
    return true;
  }
  std::vector<Point2> plane;
  if (!Project(points, count, plane)) {
    Fan(count, triangles);
    return true;
  }
  return EarClipper(plane, triangles).Run();
}

}  // namespace hostsim
