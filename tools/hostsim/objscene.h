// OBJ files with their MTL materials and texture images, read with tinyobjloader.
#ifndef HOSTSIM_OBJSCENE_H
#define HOSTSIM_OBJSCENE_H

#include "hostscene.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hostsim {

// Reads `file` into `scene`: one layer named after the file, one object per shape (faces
// triangulated, per-vertex normals where the file has them for every corner, UVs where it has
// any), one material per MTL material (a "Default" one for faces without), diffuse images as
// textures. False with a message in `error` when the file cannot be read or has no triangles;
// `warnings` receives what was read around (missing images, skipped faces).
bool ReadObjScene(const std::filesystem::path& file, Scene& scene, std::vector<std::string>& warnings,
                  std::string& error);

}  // namespace hostsim

#endif  // HOSTSIM_OBJSCENE_H
