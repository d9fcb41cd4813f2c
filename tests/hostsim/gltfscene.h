// The receiver's glTF as a viewer shows it: every triangle of the scene in world coordinates
// (every node's transform applied, the scene's own turn from z-up to y-up included), with its
// node and material. Mesh data may be embedded or in .bin files beside the glTF.
#ifndef TESTS_HOSTSIM_GLTFSCENE_H
#define TESTS_HOSTSIM_GLTFSCENE_H

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace hostsimtest {

using Point = std::array<double, 3>;

struct GltfMaterial {
  std::string name;
  std::array<double, 4> baseColour = {1, 1, 1, 1};
  std::string textureUri;  // of the base colour texture's image; empty for none
  std::string alphaMode = "OPAQUE";
  bool doubleSided = false;
  // The base colour texture's KHR_texture_transform, glTF's defaults where it gives none.
  std::array<double, 2> textureOffset = {0, 0}, textureScale = {1, 1};
  double textureRotation = 0;
};

struct GltfTriangle {
  std::array<Point, 3> corners;
  std::string node;  // the name of the node that draws it
  int material = -1;
};

struct GltfScene {
  std::vector<std::string> extensionsUsed;
  std::vector<GltfMaterial> materials;
  std::vector<GltfTriangle> triangles;

  std::vector<GltfTriangle> TrianglesOf(const std::string& node) const;
  const GltfMaterial* MaterialNamed(const std::string& name) const;
};

double Area(const GltfTriangle& triangle);
// The triangle's unit normal by its winding (counter-clockwise seen from the front).
Point Normal(const GltfTriangle& triangle);
double TotalArea(const std::vector<GltfTriangle>& triangles);
// The smallest and largest x, y and z of the corners.
std::array<Point, 2> Bounds(const std::vector<GltfTriangle>& triangles);

// False with a message in `error` when the file cannot be read as glTF.
bool LoadGltfScene(const std::filesystem::path& file, GltfScene& scene, std::string& error);

}  // namespace hostsimtest

#endif  // TESTS_HOSTSIM_GLTFSCENE_H
