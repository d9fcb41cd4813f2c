#include "documentfolder.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "atomicfile.h"
#include "gltfexport.h"
#include "textureimages.h"

namespace receiver {

namespace fs = std::filesystem;

namespace {

// The glTF of a generation, until its commit is done.
std::string PendingGltfName(std::uint32_t generation) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08X", generation);
  return std::string(kGltfFileName) + suffix;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Removes the files of the folder that keep says no; a folder that is not there has none.
template <typename Keep>
void RemoveFilesBut(const fs::path& folder, Keep keep) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().u8string();
    if (!keep(name))
      RemoveQuietly(it->path());
  }
}

// The generation of the stored state, from the document file's head; 0 when there is none.
std::uint32_t StoredGeneration(const fs::path& folder) {
  const fs::path file = folder / kDocumentFileName;
  std::error_code error;
  if (!fs::exists(file, error))
    return 0;
  std::uint32_t generation = 0;
  return LoadDocumentGeneration(file.u8string(), generation) ? generation : 0;
}

}  // namespace

bool CommitDocument(StoredDocument& document, const std::string& folder, std::vector<std::string>& notes,
                    std::string& problem) {
  const fs::path root = fs::u8path(folder);
  const std::uint32_t generation = document.generation + 1;
  // The mesh file and the glTF's buffers are written side by side: each reads the meshes, and
  // each writes a field of its own in the nodes (meshPlace, gltfBuffer).
  std::string meshProblem;
  bool meshesSaved = false;
  std::thread meshWriter([&] {
    try {
      meshesSaved = SaveMeshes(document, folder, meshProblem);
    } catch (const std::exception& caught) {
      meshProblem = std::string("the meshes could not be written: ") + caught.what();
    }
  });
  const fs::path pending = root / PendingGltfName(generation);
  GltfWritten written;
  const bool gltfWritten =
      WriteGltf(document, (root / kTexturesFolder).u8string(), pending.u8string(), &written, &problem);
  meshWriter.join();
  if (!meshesSaved) {
    problem = meshProblem;
    RemoveQuietly(pending);
    return false;
  }
  if (!gltfWritten) {
    problem = "glTF not written: " + problem;
    return false;
  }
  notes = written.notes;
  document.generation = generation;
  if (!SaveDocumentFile(document, (root / kDocumentFileName).u8string(), problem)) {
    document.generation = generation - 1;
    RemoveQuietly(pending);
    return false;
  }
  // Committed: what follows only tidies up, and the recovery would do it as well.
  std::error_code error;
  ReplaceFile(pending, root / kGltfFileName, error);

  std::set<std::string> meshes;
  std::set<std::string> buffers = written.buffers;
  for (const auto& entry : document.nodes) {
    const StoredNode& node = entry.second;
    if (node.kind != ObjectKind::kMesh)
      continue;
    meshes.insert(MeshFileName(node.meshPlace.pack));
    buffers.insert(node.gltfBuffer.file);
  }
  RemoveFilesBut(root / kMeshesFolder, [&](const std::string& name) { return meshes.count(name) != 0; });
  RemoveFilesBut(root / kBuffersFolder, [&](const std::string& name) { return buffers.count(name) != 0; });
  RemoveFilesBut(root / kImagesFolder,
                 [&](const std::string& name) { return written.images.count(name) != 0; });
  return true;
}

void RecoverDocumentFolder(const std::string& folder) {
  const fs::path root = fs::u8path(folder);
  std::error_code error;
  if (!fs::is_directory(root, error))
    return;
  const std::uint32_t generation = StoredGeneration(root);
  const std::string committed = PendingGltfName(generation);
  const std::string prefix = std::string(kGltfFileName) + ".";
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().u8string();
    if (generation != 0 && name == committed) {
      ReplaceFile(it->path(), root / kGltfFileName, error);
      error.clear();
    } else if (name.rfind(prefix, 0) == 0 || EndsWith(name, kPartialSuffix)) {
      RemoveQuietly(it->path());
    }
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
