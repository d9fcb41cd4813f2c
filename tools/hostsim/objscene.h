// OBJ files with their MTL materials and texture images, as a modeller imports them.
#ifndef HOSTSIM_OBJSCENE_H
#define HOSTSIM_OBJSCENE_H

#include "hostscene.h"

#include <filesystem>
#include <string>
#include <vector>

namespace hostsim {

struct ObjReadOptions {
  // OBJ files are written with y up; the host's world has z up, so y becomes z as a modeller's
  // importer turns it (x stays, y goes to z, z to -y). Files written with z up stay as they are.
  bool zUp = false;
  // OBJ faces have no front and back, and OBJ viewers draw both sides: each face carries its
  // material on its back as well, unless the faces are to be drawn from the front only.
  bool singleSided = false;
};

// Reads `file` into `scene`: one layer named after the file, one object per shape (`o`/`g`),
// polygons triangulated by ear clipping, triangles without area left out, per-vertex normals
// where the file has them for every corner of a shape, UVs where it has any; one material per MTL
// material name (a "Default" one for faces without), diffuse images as textures. The text may be
// UTF-8, UTF-16 or, in its names, Latin-1. False with a message in `error` when the file cannot
// be read or has no triangles; `warnings` receives what was left out or read around.
bool ReadObjScene(const std::filesystem::path& file, const ObjReadOptions& options, Scene& scene,
                  std::vector<std::string>& warnings, std::string& error);

}  // namespace hostsim

#endif  // HOSTSIM_OBJSCENE_H
