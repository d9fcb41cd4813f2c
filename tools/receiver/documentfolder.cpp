#include "documentfolder.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "atomicfile.h"
#include "gltfexport.h"
#include "imagestore.h"
#include "textureimages.h"

namespace receiver {

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Removes the files of the folder that keep says no; a folder that is not there has none.
// Never through a link: the files it leads to are none of the receiver's (nofollowpaths.h).
template <typename Keep>
void RemoveFilesBut(const fs::path& folder, Keep keep) {
  std::error_code error;
  std::vector<std::string> names;
  ListNoFollow(folder, names, error);
  for (const std::string& name : names) {
    if (!keep(name))
      RemoveQuietly(folder / fs::u8path(name));
  }
}

// The generation of the stored state, from the document file's head; 0 when there is none.
std::uint32_t StoredGeneration(const fs::path& folder) {
  const fs::path file = folder / kDocumentFileName;
  std::error_code error;
  if (!fs::exists(file, error))
    return 0;
  std::uint32_t generation = 0;
  // A document file that exists but whose generation cannot be loaded counts as 0, just like a
  // missing one.
  return LoadDocumentGeneration(file.u8string(), generation) ? generation : 0;
}

}  // namespace

bool CommitDocument(StoredDocument& document, const std::string& folder, std::string& problem) {
  return SaveDocument(document, (fs::u8path(folder) / kDocumentFileName).u8string(), problem);
}

bool CommitScene(StoredDocument& document, rzwire::SceneModel& scene, std::int32_t syncMode,
                 const std::string& folder, SceneCounts& counts, std::string& problem, SceneFile* sceneFile) {
  return SaveScene(document, scene, syncMode, (fs::u8path(folder) / kDocumentFileName).u8string(), counts,
                   problem, sceneFile);
}

bool FinishCommit(StoredDocument& document, const std::string& folder, std::vector<std::string>& notes,
                  std::string& problem) {
  const fs::path root = fs::u8path(folder);
  std::set<std::uint32_t> packs;
  for (const auto& entry : document.nodes) {
    if (entry.second.kind == ObjectKind::kMesh)
      packs.insert(entry.second.meshPlace.pack);
  }
  std::set<std::string> meshes;
  for (std::uint32_t pack : packs)
    meshes.insert(MeshFileName(pack));
  RemoveFilesBut(root / kMeshesFolder, [&](const std::string& name) { return meshes.count(name) != 0; });

  GltfWritten written;
  if (!WriteGltf(document, (root / kTexturesFolder).u8string(), (root / kGltfFileName).u8string(), &written,
                 &problem)) {
    return false;
  }
  notes = std::move(written.notes);
  std::set<std::string>& buffers = written.buffers;
  for (const auto& entry : document.nodes) {
    if (entry.second.kind == ObjectKind::kMesh)
      buffers.insert(entry.second.gltfBuffer.file);
  }
  RemoveFilesBut(root / kBuffersFolder, [&](const std::string& name) { return buffers.count(name) != 0; });
  RemoveFilesBut(root / kImagesFolder,
                 [&](const std::string& name) { return written.images.count(name) != 0; });
  RemoveUnusedImages(document, root);
  return true;
}

bool GltfIsCurrent(const std::string& folder) {
  const fs::path root = fs::u8path(folder);
  const std::uint32_t stored = StoredGeneration(root);
  std::uint32_t shown = 0;
  // With 7 stored, a glTF that shows 6, or one whose generation cannot be read, is not current.
  return stored == 0 || (GltfGenerationOf((root / kGltfFileName).u8string(), shown) && shown == stored);
}

void RecoverDocumentFolder(const std::string& folder) {
  const fs::path root = fs::u8path(folder);
  std::error_code error;
  if (!fs::is_directory(root, error))
    return;
  const std::uint32_t generation = StoredGeneration(root);
  // "scene.gltf.<GENERATION>": the glTF of a commit, from receivers that wrote it before their
  // document file; the glTF is written again when it does not show the stored state.
  const std::string pendingGltf = std::string(kGltfFileName) + ".";
  std::vector<std::string> names;
  ListNoFollow(root, names, error);
  for (const std::string& name : names) {
    if (name.rfind(pendingGltf, 0) == 0 || EndsWith(name, kPartialSuffix))
      RemoveQuietly(root / fs::u8path(name));
  }
  error.clear();
  // Mesh files of a commit that did not happen are named after a later generation.
  RemoveFilesBut(root / kMeshesFolder, [&](const std::string& name) {
    unsigned value = 0;
    return !EndsWith(name, kPartialSuffix) && std::sscanf(name.c_str(), "%8X", &value) == 1 &&
           value <= generation;
  });
  RemoveFilesBut(root / kBuffersFolder,
                 [](const std::string& name) { return !EndsWith(name, kPartialSuffix); });
  RemoveFilesBut(root / kImagesFolder,
                 [](const std::string& name) { return !EndsWith(name, kPartialSuffix); });
}

}  // namespace receiver
