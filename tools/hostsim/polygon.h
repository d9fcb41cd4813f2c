// Triangulation of one polygon face by ear clipping, so that the triangles cover exactly the
// polygon: concave polygons and polygons with a bridge edge to an inner ring (keyholes) included.
#ifndef HOSTSIM_POLYGON_H
#define HOSTSIM_POLYGON_H

#include "hostscene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostsim {

using Triangle = std::array<std::uint32_t, 3>;

// Appends the triangles of the polygon whose corners are `points` (in order; the last joins the
// first) to `triangles`, as index triples into `points`, each turning the way the polygon turns.
// The polygon is clipped in the plane it faces most (its Newell normal), so a slightly bent one
// is taken as it looks along that normal. Returns false when the polygon is not simple (it crosses
// itself) and some triangles had to be cut that do not lie inside it; they are appended all the
// same. A polygon without area gives a fan of triangles without area.
bool TriangulatePolygon(const Vector3* points, std::size_t count, std::vector<Triangle>& triangles);

}  // namespace hostsim

#endif  // HOSTSIM_POLYGON_H
