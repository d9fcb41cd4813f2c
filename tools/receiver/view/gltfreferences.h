// What the live view reads from a document's scene.gltf: the files it names beside itself (its
// buffers and images by relative URI) and the name of its scene's root node, which the glTF
// export names after the document's file.
#ifndef RECEIVER_VIEW_GLTFREFERENCES_H
#define RECEIVER_VIEW_GLTFREFERENCES_H

#include <filesystem>
#include <set>
#include <string>

namespace receiver {

struct GltfReferences {
  // Relative URIs of buffers and images, percent-decoded ("images/a b.png"); data: URIs and
  // absolute ones are not files beside the glTF and are left out.
  std::set<std::string> files;
  std::string rootName;  // UTF-8; empty when the scene has no named root node
};

// False when the file cannot be read or is no glTF JSON.
bool ReadGltfReferences(const std::filesystem::path& file, GltfReferences& references);

// The text that a percent-encoded URI reference stands for; false on a broken escape or a NUL.
bool PercentDecode(const std::string& text, std::string& decoded);

}  // namespace receiver

#endif  // RECEIVER_VIEW_GLTFREFERENCES_H
