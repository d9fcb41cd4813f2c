// The glTF 2.0 form of a stored document, so that any viewer can open what the receiver holds.
//
// Layout of the file:
// - one scene whose only root node turns the host's Z-up world into glTF's Y-up one (-90 degrees
//   about X) and is named after the document's file; the document's nodes hang below it as the
//   store nests them (a node whose parent is unknown sits under that root node);
// - a node's transform is its first matrix key (time 0 when it has one), as translation,
//   rotation and scale (nodetransform.h);
// - a mesh node's mesh, with POSITION, NORMAL (when it has a normal channel) and TEXCOORD_0 (when
//   it has a UVW channel, map channel 1, else its first, and its material a texture); one
//   primitive per material id of its faces (meshbuffer.h). An instance node shows its source's
//   mesh (the same glTF mesh, not a copy); an instance of a group repeats the group's children
//   below it;
// - materials: base colour from the diffuse colour, the first bitmap map (type 1) whose image
//   can be had (textureimages.h) as the base colour texture, the substitution text in the extras;
// - a camera node's perspective camera (yfov from the stored field of view);
// - the meshes' bytes in buffer files in kBuffersFolder beside the glTF, each named after a digest
//   of its content: a file never changes once written, and a mesh keeps its buffer's URI for as
//   long as the mesh does not change. The meshes built in one write share one file.
//
// - a document of many meshes (kBatchFrom in gltfexport.cpp) draws the small ones in batches
//   (gltfbatch.h): a node that shows one has no mesh of its own but its part of a batch's mesh
//   in its extras, "part": [mesh, first vertex, vertex count]; each batch's mesh hangs on a node
//   of its own, without a name, below the root node;
// - the asset's extras: the document's generation (documentfolder.h) that the file shows.
//
// Nothing the store holds makes the output invalid: faces with an index outside their lists or
// without area, meshes without faces, instances whose source is unknown, cycles of parents,
// numbers that are not finite are left out or replaced by neutral values.
#ifndef RECEIVER_GLTFEXPORT_H
#define RECEIVER_GLTFEXPORT_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "store.h"

namespace receiver {

// The name of a document's glTF in its folder.
constexpr const char* kGltfFileName = "scene.gltf";
constexpr const char* kBuffersFolder = "buffers";

// What a write used and what it left out.
struct GltfWritten {
  std::vector<std::string>
      notes;  // one line per map whose image was left out, and why; one when instances were cut
  std::set<std::string> buffers;  // file names in kBuffersFolder that the glTF uses
  std::set<std::string> images;   // file names in the images folder that the glTF uses
};

// What a write keeps of the glTF it wrote (gltfexport.cpp): where each node's text lies in the
// file, the node's look (name and transform) it shows, and a digest of everything else the text
// depends on. When the next write finds that digest unchanged, it copies the file's text and
// writes anew only the nodes whose look changed (and, in a batched scene, the batches whose
// members they moved: their buffers, URIs and bounds).
struct GltfKept;

// Writes the document's current scene to path (UTF-8) as a .gltf file with its buffer files
// beside it, replacing the file only once the new one is complete; the folder is made when
// missing. The meshes whose buffer (MeshBuffer in the stored node) is missing or not in the
// path's folder are built, and their nodes remember the new buffer. textureFolder (UTF-8) may
// be empty. Returns false when the file could not be written, with the reason in *error (error
// may be null); the previous file, if any, then stays. written may be null. The document keeps
// how the text was put together (StoredDocument::gltfKept) for the next write to reuse.
// No state is shared between calls: any thread may call it, but not two at once for one folder.
bool WriteGltf(StoredDocument& document, const std::string& textureFolder, const std::string& path,
               GltfWritten* written, std::string* error);

// What changed in the document's glTF with its last write, as a patch that a page showing the
// glTF before can apply, JSON: {"from": generation before, "to": generation now, "nodes":
// [[index, the node's text now]...], "buffers": [[index, URI now]...]}; every other part of the
// text is as it was, but the bounds of the batches' points. Empty when the write made no patch
// (a small scene, the first write, a change of more than nodes' looks and batches' bytes).
std::string GltfPatchOf(const StoredDocument& document);
// The files beside the document's glTF that its last write names (paths relative to its folder,
// '/'-separated); false when the write kept no list of them (its text shows textures).
bool GltfFilesOf(const StoredDocument& document, std::set<std::string>& files);

// The document generation that the glTF file at path (UTF-8) shows, from its asset; false when
// the file is missing or names none.
bool GltfGenerationOf(const std::string& path, std::uint32_t& generation);

}  // namespace receiver

#endif  // RECEIVER_GLTFEXPORT_H
