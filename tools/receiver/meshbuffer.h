// The binary glTF form of one stored mesh: its vertices (position, then normal and texture
// coordinate when the mesh has them, interleaved) followed by one index list per material id of
// its faces, appended to a buffer file. What a glTF needs to point into those bytes is kept as a
// MeshBuffer beside the stored mesh, so that a mesh that did not change is never built again.
//
// The bytes depend on the mesh alone: which material a primitive draws with, and whether it
// needs its texture coordinates, is left to the glTF's text.
#ifndef RECEIVER_MESHBUFFER_H
#define RECEIVER_MESHBUFFER_H

#include <cstdint>
#include <string>
#include <vector>

#include "wire/scene.h"

namespace receiver {

class MeshFiles;
class OutputFile;
struct StoredNode;

struct MeshPrimitive {
  std::uint32_t materialId = 0;
  std::uint64_t byteOffset = 0;  // of its indices, from the mesh's first byte
  std::uint32_t count = 0;       // indices, three per triangle
};

struct MeshBuffer {
  std::string file;               // the buffer file's name; empty: not built
  std::uint64_t offset = 0;       // of the mesh's first byte in that file
  std::uint64_t length = 0;       // of the mesh's bytes there
  std::uint32_t vertexCount = 0;  // 0: the mesh draws nothing
  bool hasNormals = false;
  bool hasUvs = false;
  bool doubleSided = false;
  bool shortIndices = false;  // 16-bit indices, else 32-bit
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
  std::vector<MeshPrimitive> primitives;  // by ascending material id
  // The mesh came anew since: it is built again, and keeps this buffer when its bytes and
  // layout come out the same (a moved object whose geometry was sent again).
  bool replaced = false;

  bool Built() const { return !file.empty(); }
  std::uint32_t Stride() const { return 12u + (hasNormals ? 12u : 0u) + (hasUvs ? 8u : 0u); }
};

// Appends the mesh's bytes to out (which starts on a four-byte boundary) and describes them in
// buffer, whose file the caller names. Faces with an index outside their lists, a point that is
// no number or no area are left out; a normal that cannot be used gives way to the face's own.
void AppendMeshBuffer(const rzwire::Mesh& mesh, OutputFile& out, MeshBuffer& buffer);
// A stored mesh of this many bytes or more is read from its file a stretch at a time.
constexpr std::uint64_t kStreamedMeshBytes = 8u << 20;
// The most bytes of indices that one walk over such a mesh's faces gathers for the materials
// after the one it writes as it goes.
constexpr std::uint64_t kGatheredIndexBytes = 32u << 20;
// AppendMeshBuffer for the node's stored mesh, read from its file (meshes), giving the same
// bytes. A mesh in the scene's form of streamedFrom bytes or more is never read whole: its
// points, texture coordinates and normals are, and its faces pass a stretch at a time, once to
// make the vertices and again for the indices (once more for each set of materials whose
// indices do not fit a few MiB), so that memory holds its points and vertices but none of its
// faces. False with problem when its bytes are not there or are no mesh.
bool AppendStoredMeshBuffer(MeshFiles& meshes, const StoredNode& node, OutputFile& out, MeshBuffer& buffer,
                            std::string& problem, std::uint64_t streamedFrom = kStreamedMeshBytes,
                            std::uint64_t gatheredBytes = kGatheredIndexBytes);
// The most bytes AppendMeshBuffer can append for a mesh of that many faces: every corner its
// own vertex.
std::uint64_t MostMeshBufferBytes(std::uint64_t faces);

}  // namespace receiver

#endif  // RECEIVER_MESHBUFFER_H
