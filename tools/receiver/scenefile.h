// A scene's bytes, written as they arrive into the mesh file that its commit will name.
//
// The meshes of a scene go over the wire in the very form a mesh file holds them (storefile.cpp),
// so the scene's byte stream, written whole, is a mesh file in which every mesh of the scene
// lies at the place the decoder found it (rzwire::SceneNode::meshOffset); the bytes between the
// meshes are never read. The commit then moves the file into place instead of writing the
// meshes a second time.
#ifndef RECEIVER_SCENEFILE_H
#define RECEIVER_SCENEFILE_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "atomicfile.h"

namespace receiver {

class SceneFile {
 public:
  // The file goes under a temporary name beside target until Place (target's name and
  // ".scene.partial", so that a commit may write target's own temporary file while it reads
  // this one); pack is the generation whose commit names target.
  SceneFile(std::filesystem::path target, std::uint32_t pack);
  // Removes what was written unless it was placed.
  ~SceneFile();
  SceneFile(const SceneFile&) = delete;
  SceneFile& operator=(const SceneFile&) = delete;

  // Adds the next bytes of the scene, a chunk at a time. Called on one thread until Close (the
  // scene's decoder); a failure is kept for Close.
  void Write(const std::uint8_t* bytes, std::size_t size);
  // Whether every byte reached the file; problem says why not.
  bool Close();
  // Removes the file: its commit writes its meshes otherwise, or not at all.
  void Discard();
  // Moves the file to its target.
  bool Place(std::string& problem);

  std::uint32_t Pack() const { return m_pack; }
  const std::filesystem::path& Target() const { return m_target; }
  // Where the bytes are until Place.
  const std::filesystem::path& Partial() const { return m_partial; }
  std::uint64_t Size() const { return m_out.Size(); }
  const std::string& Problem() const { return m_problem; }

 private:
  std::filesystem::path m_target;
  std::filesystem::path m_partial;
  std::uint32_t m_pack;
  OutputFile m_out;
  bool m_opened = false;
  bool m_closed = false;
  bool m_failed = false;
  bool m_gone = false;  // discarded or placed
  std::string m_problem;
};

}  // namespace receiver

#endif  // RECEIVER_SCENEFILE_H
