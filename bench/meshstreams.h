// The element streams a host sends for one object, made up front so that every contender of the
// benchmark reads exactly the same data.
#ifndef RZ_BENCH_MESHSTREAMS_H
#define RZ_BENCH_MESHSTREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct MeshStreams {
  std::string shape;
  std::uint32_t vertexCount = 0;
  std::uint32_t triangleCount = 0;
  std::vector<float> vertices;           // x, y, z per vertex
  std::vector<std::uint32_t> triangles;  // three vertex indices per triangle
  std::vector<float> uvs;                // u, v of each of the three corners per triangle
  std::vector<float> normals;            // x, y, z per vertex
  // What de-duplication must find (known by construction, checked by the benchmark).
  std::uint32_t distinctUVs = 0;
  std::uint32_t distinctNormals = 0;

  // The bytes of the lists that the finished object holds: points, faces, the UV channel's
  // faces and points, the normal channel's faces and vectors.
  std::size_t FinalListBytes() const;
};

// A rectangular grid of about `triangles` triangles over a corrugated sheet: every vertex is
// shared by up to six corners, so each UV pair repeats through them; normals vary along the
// columns only, so they repeat from row to row.
MeshStreams MakeGrid(std::size_t triangles);
// The same grid with columns x rows cells (2 x columns x rows triangles).
MeshStreams MakeGridOf(std::size_t columns, std::size_t rows);
// A triangle soup of `triangles` triangles in which every UV pair and every normal is distinct.
MeshStreams MakeAllDistinct(std::size_t triangles);

}  // namespace bench

#endif  // RZ_BENCH_MESHSTREAMS_H
