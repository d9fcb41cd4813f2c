// The built-in demo scene: a layer hierarchy, objects with UVs and normals, one definition shown by
// several instances, materials with colours, a texture image, a substitution and the view.
#ifndef HOSTSIM_DEMOSCENE_H
#define HOSTSIM_DEMOSCENE_H

#include "hostscene.h"

#include <filesystem>
#include <string>

namespace hostsim {

// Builds the demo scene. Its texture image is written into `textureFolder` (created when
// missing). `changeObject` names an object to change, by its number (1 = the first object) or
// its name, as an edit would between two runs; empty for none. False with a message in `error`
// when the image cannot be written or `changeObject` names no object.
bool BuildDemoScene(const std::filesystem::path& documentPath, const std::filesystem::path& textureFolder,
                    const std::string& changeObject, Scene& scene, std::string& error);

// The image hostsim writes for the demo's textured material: a PNG of `size` x `size` pixels.
bool WriteDemoTexture(const std::filesystem::path& file, int size, std::string& error);

}  // namespace hostsim

#endif  // HOSTSIM_DEMOSCENE_H
