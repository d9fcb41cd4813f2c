// The glTF 2.0 form of a stored document, so that any viewer can open what the receiver holds.
//
// Layout of the file:
// - one scene whose only root node turns the host's Z-up world into glTF's Y-up one (-90 degrees
//   about X) and is named after the document's file; the document's nodes hang below it as the
//   store nests them (a node whose parent is unknown sits under that root node);
// - a node's transform is its first matrix key (time 0 when it has one), as translation,
//   rotation and scale;
// - a mesh node's mesh, with POSITION, NORMAL (when it has a normal channel) and TEXCOORD_0 (when
//   it has a UVW channel: map channel 1, else its first); one primitive per material id of its
//   faces. An instance node shows its source's mesh (the same glTF mesh, not a copy); an
//   instance of a group repeats the group's children below it;
// - materials: base colour from the diffuse colour, the first bitmap map (type 1) whose image
//   can be found as the base colour texture, the substitution text in the extras;
// - a camera node's perspective camera (yfov from the stored field of view).
//
// Images are looked for at their own path, then by file name in the texture folder. One that
// lies in the glTF's folder (or below it) is referenced where it is, by relative URI; one
// elsewhere is copied into the folder "images" beside the glTF, named after it and a digest of
// its path. Images that are neither PNG nor JPEG are converted to PNG there when they can be
// read. Copies and conversions are made again only when their source changed. An image that
// cannot be had is left out, and its material keeps its colour.
//
// Nothing the store holds makes the output invalid: faces with an index outside their lists or
// without area, meshes without faces, instances whose source is unknown, cycles of parents,
// numbers that are not finite are left out or replaced by neutral values.
#ifndef RECEIVER_GLTFEXPORT_H
#define RECEIVER_GLTFEXPORT_H

#include <string>

#include "store.h"

namespace receiver {

// The name of a document's glTF in its folder.
constexpr const char* kGltfFileName = "scene.gltf";

// Writes the document's current scene to path (UTF-8) as one .gltf file with its buffer embedded,
// replacing the file only once the new one is complete; the folder is made when missing.
// textureFolder (UTF-8) may be empty. Returns false when the file could not be written, with
// the reason in *error (error may be null); the previous file, if any, then stays.
// No state is shared between calls: any thread may call it, but not two at once for one path.
bool WriteGltf(const StoredDocument& document, const std::string& textureFolder, const std::string& path,
               std::string* error);

}  // namespace receiver

#endif  // RECEIVER_GLTFEXPORT_H
