// Ear clipping on its own: the triangles of each polygon cover exactly its area, all turning the
// polygon's way, for the shapes that a fan or a naive clipper gets wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "polygon.h"

namespace {

using hostsim::Triangle;
using hostsim::Vector3;

// The corners run counter-clockwise in every case, so an unmirrored polygon has positive turns.
// The area is worked out by hand: the comb is a 5 by 3 block less two slots of 1 by 2, giving 11.
struct Polygon2 {
  const char* what;
  std::vector<std::array<float, 2>> corners;
  double area;
};

// Half the cross product of b - a and c - a, positive for a counter-clockwise turn; z plays no
// part. Widening to double before subtracting keeps float rounding out of the 1e-9 tolerance.
double SignedArea(const Vector3& a, const Vector3& b, const Vector3& c) {
  return 0.5 *
         ((double{b[0]} - a[0]) * (double{c[1]} - a[1]) - (double{b[1]} - a[1]) * (double{c[0]} - a[0]));
}

TEST(PolygonTest, EarClippingKeepsTheAreaOfConcaveAndKeyholePolygons) {
  const Polygon2 cases[] = {
      {"convex pentagon", {{0, 0}, {2, 0}, {3, 1}, {1, 3}, {-1, 1}}, 7.0},
      {"concave quad (a dart)", {{0, 0}, {2, 1}, {4, 0}, {2, 3}}, 4.0},
      {"dart starting at its reflex corner", {{2, 1}, {4, 0}, {2, 3}, {0, 0}}, 4.0},
      {"L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 3.0},
      {"comb",
       {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}},
       15.0 - 2 - 2},
      {"corners in line", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}}, 4.0},
      {"ring with a bridge edge",
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}},
       12.0},
      {"ring bridged from its inner corner",
       {{1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}, {0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}},
       12.0},
      {"star", {{0, 3}, {-1, 1}, {-3, 0}, {-1, -1}, {0, -3}, {1, -1}, {3, 0}, {1, 1}}, 12.0},
  };
  for (const Polygon2& c : cases) {
    for (const bool clockwise : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (clockwise ? ", clockwise" : ""));
      std::vector<Vector3> points;
      for (const auto& corner : c.corners)
        points.push_back({corner[0], corner[1], 0});
      // Mirroring y reverses the turn but keeps the corner order and the area, so one table serves
      // both directions.
      if (clockwise) {
        for (Vector3& p : points)
          p[1] = -p[1];
      }
      std::vector<Triangle> triangles;
      EXPECT_TRUE(hostsim::TriangulatePolygon(points.data(), points.size(), triangles));
      double area = 0;
      for (const Triangle& t : triangles) {
        const double turn = SignedArea(points[t[0]], points[t[1]], points[t[2]]);
        // Zero is allowed, because corners in line may yield a flat triangle.
        EXPECT_GE(clockwise ? -turn : turn, 0) << "a triangle folded over";
        area += std::fabs(turn);
      }
      // With no triangle turned the wrong way, an overlap makes the sum too large and a gap makes
      // it too small.
      EXPECT_NEAR(area, c.area, 1e-9);
    }
  }
}

TEST(PolygonTest, ABentQuadInSpaceIsSplitOnItsInnerDiagonal) {
  // A dart standing in the xz plane, its reflex corner second: the diagonal 0-2 would leave it.
  const std::vector<Vector3> points = {{0, 0, 0}, {2, 0, 1}, {4, 0, 0}, {2, 0, 3}};
  std::vector<Triangle> triangles;
  hostsim::TriangulatePolygon(points.data(), points.size(), triangles);
  ASSERT_EQ(triangles.size(), 2u);
  // Splitting on 1-3 puts corner 1 in both triangles, while splitting on 0-2 would leave one of
  // them, 0-2-3, without it.
  for (const Triangle& t : triangles)
    EXPECT_TRUE(t[0] == 1 || t[1] == 1 || t[2] == 1);
}

}  // namespace
