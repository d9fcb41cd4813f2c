/*
 * Builds the vertex, triangle, UV and normal arrays that the benchmark runs replay, with the
 * number of distinct UV pairs and normals each holds. The grid repeats its values heavily, the
 * triangle soup not at all. The counts follow from the construction, so a de-duplicating run can
 * check its own result against them.
 */
#include "meshstreams.h"

#include <cmath>

namespace bench {

namespace {
// What the scene SDK keeps per point and per face.
constexpr std::size_t PointBytes = 3 * sizeof(float);
constexpr std::size_t FaceBytes = 6 * sizeof(std::uint32_t);
}  // namespace

// Three face lists of 24 bytes per triangle make 72, and a distinct UV pair is charged as a
// three-float point although the stream holds two floats.
std::size_t MeshStreams::FinalListBytes() const {
  return PointBytes * vertexCount + 3 * FaceBytes * triangleCount + PointBytes * distinctUVs +
         PointBytes * distinctNormals;
}

// Rounds to a nearly square grid, so 10000 gives 71 columns by 70 rows, which is 9940 triangles;
// per-triangle figures must divide by triangleCount, not by the request.
MeshStreams MakeGrid(std::size_t triangles) {
  std::size_t columns = static_cast<std::size_t>(std::lround(std::sqrt(double(triangles) / 2)));
  if (columns < 1)
    columns = 1;
  std::size_t rows = static_cast<std::size_t>(std::lround(double(triangles) / double(2 * columns)));
  if (rows < 1)
    rows = 1;
  return MakeGridOf(columns, rows);
}

MeshStreams MakeGridOf(std::size_t columns, std::size_t rows) {
  std::size_t across = columns + 1;

  MeshStreams mesh;
  mesh.shape = "grid";
  mesh.vertexCount = static_cast<std::uint32_t>(across * (rows + 1));
  mesh.triangleCount = static_cast<std::uint32_t>(2 * columns * rows);
  mesh.vertices.reserve(3 * std::size_t{mesh.vertexCount});
  mesh.normals.reserve(3 * std::size_t{mesh.vertexCount});
  for (std::size_t j = 0; j <= rows; ++j) {
    for (std::size_t i = 0; i <= columns; ++i) {
      float x = float(i);
      // The height 20 * sin(0.05x) has the derivative 20 * 0.05 * cos(0.05x), whose factors cancel
      // to 1; changing either constant below changes this slope too.
      float slope = std::cos(x * 0.05f);
      mesh.vertices.insert(mesh.vertices.end(), {x, float(j), 20.0f * std::sin(x * 0.05f)});
      float length = std::sqrt(1.0f + slope * slope);
      mesh.normals.insert(mesh.normals.end(), {-slope / length, 0.0f, 1.0f / length});
    }
  }
  mesh.triangles.reserve(3 * std::size_t{mesh.triangleCount});
  mesh.uvs.reserve(6 * std::size_t{mesh.triangleCount});
  auto corner = [&](std::size_t i, std::size_t j) {
    mesh.triangles.push_back(static_cast<std::uint32_t>(j * across + i));
    mesh.uvs.push_back(float(i) / float(columns));
    mesh.uvs.push_back(float(j) / float(rows));
  };
  for (std::size_t j = 0; j < rows; ++j) {
    for (std::size_t i = 0; i < columns; ++i) {
      // Both triangles wind the same way and share the diagonal from (i + 1, j) to (i, j + 1).
      corner(i, j);
      corner(i + 1, j);
      corner(i, j + 1);
      corner(i + 1, j);
      corner(i + 1, j + 1);
      corner(i, j + 1);
    }
  }
  mesh.distinctUVs = mesh.vertexCount;
  mesh.distinctNormals = 0;  // counted below: columns whose slopes round to the same floats coincide
  std::vector<float> seen;
  // No normal depends on j, so the first row holds every distinct one and the quadratic search
  // stays at columns + 1 entries.
  for (std::size_t i = 0; i <= columns; ++i) {
    const float* n = &mesh.normals[3 * i];
    bool known = false;
    for (std::size_t k = 0; k + 2 < seen.size() && !known; k += 3) {
      known = seen[k] == n[0] && seen[k + 1] == n[1] && seen[k + 2] == n[2];
    }
    if (!known)
      seen.insert(seen.end(), {n[0], n[1], n[2]});
  }
  mesh.distinctNormals = static_cast<std::uint32_t>(seen.size() / 3);
  return mesh;
}

MeshStreams MakeAllDistinct(std::size_t triangles) {
  MeshStreams mesh;
  mesh.shape = "distinct";
  mesh.triangleCount = static_cast<std::uint32_t>(triangles);
  mesh.vertexCount = static_cast<std::uint32_t>(3 * triangles);
  mesh.vertices.reserve(3 * std::size_t{mesh.vertexCount});
  mesh.normals.reserve(3 * std::size_t{mesh.vertexCount});
  mesh.triangles.reserve(3 * std::size_t{mesh.triangleCount});
  mesh.uvs.reserve(6 * std::size_t{mesh.triangleCount});
  // Exact binary fractions: every corner k gets its own (u, v) and every vertex its own normal.
  for (std::size_t k = 0; k < 3 * triangles; ++k) {
    // The pair holds k in base 4096, so none repeats: k = 5000 gives low 904/4096 and high 1/4096.
    // The normals stay unnormalised, since scaling would round and could merge neighbours.
    float low = float(k % 4096) / 4096.0f;
    float high = float(k / 4096) / 4096.0f;
    std::size_t t = k / 3;
    mesh.vertices.insert(mesh.vertices.end(), {float(t % 1000) + low, float(t / 1000), float(k % 3)});
    mesh.triangles.push_back(static_cast<std::uint32_t>(k));
    mesh.uvs.insert(mesh.uvs.end(), {low, high});
    mesh.normals.insert(mesh.normals.end(), {high, low, 1.0f});
  }
  mesh.distinctUVs = mesh.vertexCount;
  mesh.distinctNormals = mesh.vertexCount;
  return mesh;
}

}  // namespace bench
