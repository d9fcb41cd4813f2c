// The stored meshes, read back from a document's mesh files one mesh at a time.
//
// The receiver keeps no mesh's lists in memory: a stored node knows only where its mesh lies
// (MeshPlace), and whatever needs the lists (the glTF's buffers) reads them from there, a mesh
// at a time. A node whose mesh lies in no file yet (pack 0, a document built in memory) has it
// in StoredNode::mesh until its commit writes it.
#ifndef RECEIVER_MESHFILES_H
#define RECEIVER_MESHFILES_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "store.h"

namespace receiver {

class MeshFiles {
 public:
  // folder: the document's kMeshesFolder.
  explicit MeshFiles(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  // The node's mesh; false with problem when its bytes are not there or are no mesh.
  bool Read(const StoredNode& node, rzwire::Mesh& mesh, std::string& problem);
  // The number of faces of the node's mesh, read from the head of its bytes.
  bool FaceCount(const StoredNode& node, std::uint64_t& faces, std::string& problem);
  // The file that holds the mesh, at the mesh's first byte; null with problem when it cannot be read.
  std::ifstream* Open(const MeshPlace& place, std::string& problem);

 private:
  std::filesystem::path m_folder;
  std::map<std::uint32_t, std::unique_ptr<std::ifstream>> m_files;
};

// Reads one mesh in the given form from in, of exactly length bytes; every count is checked against
// what is left before anything is made for it, and the mesh is checked as a scene's mesh is.
bool ReadMeshBytes(std::istream& in, std::uint64_t length, MeshForm form, rzwire::Mesh& mesh);

// The node's mesh out of the document's folder (UTF-8); for tests and tools.
bool ReadStoredMesh(const std::string& documentFolder, const StoredNode& node, rzwire::Mesh& mesh,
                    std::string& problem);
// Every mesh of a copy of the document into its node (StoredNode::mesh), for tests and tools that
// look at a small document whole; the receiver itself never holds a document so.
bool ReadStoredMeshes(const std::string& documentFolder, StoredDocument& document, std::string& problem);

}  // namespace receiver

#endif  // RECEIVER_MESHFILES_H
