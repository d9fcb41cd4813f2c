// The small meshes of a large scene drawn in few batches: a viewer pays for every draw call and
// for every mesh, accessor and view the glTF's text describes, so that a scene of a hundred
// thousand small objects drawn one by one is slow to load and to show whatever the objects hold.
//
// A batch is one buffer file with the meshes of many nodes, each placed where its node shows it
// (its vertices in the scene's space below the root node), one vertex list for all of them and
// one index list per material id. Its members' vertices follow each other in the order given,
// so that a node's part of the batch is a range of vertices (BatchOf gives where each starts),
// and a viewer can find, move or pick each object by that range.
//
// The batch's bytes depend on its members' mesh buffers and places alone: BatchKeyOf tells, before
// building, whether the batch written for an earlier glTF is the same one.
#ifndef RECEIVER_GLTFBATCH_H
#define RECEIVER_GLTFBATCH_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "meshbuffer.h"
#include "nodetransform.h"

namespace receiver {

// A transform of points: rows of a 3x4 matrix (the last row of the 4x4 is 0 0 0 1).
struct Placement {
  double m[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};

Placement PlacementOf(const NodeTransform& transform);
// a after b: b's points then a's transform.
Placement Then(const Placement& a, const Placement& b);

// The layout a batch's vertices share: members of one batch have the same.
struct BatchLayout {
  bool hasNormals = false;
  bool hasUvs = false;
  bool doubleSided = false;
  bool operator==(const BatchLayout& other) const {
    return hasNormals == other.hasNormals && hasUvs == other.hasUvs && doubleSided == other.doubleSided;
  }
};

struct BatchMember {
  const MeshBuffer* mesh = nullptr;  // built, with vertices, in a file of the buffers folder
  Placement place;                   // from the mesh's space to the batch's
};

struct Batch {
  std::string file;  // the buffer file's name in the buffers folder: a digest of its bytes
  std::uint64_t bytes = 0;
  BatchLayout layout;
  std::uint32_t vertexCount = 0;
  bool shortIndices = false;
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
  std::vector<MeshPrimitive> primitives;   // by ascending material id; byteOffset from the file's start
  std::vector<std::uint32_t> firstVertex;  // of each member
  std::uint32_t Stride() const { return 12u + (layout.hasNormals ? 12u : 0u) + (layout.hasUvs ? 8u : 0u); }
};

// The most vertices a mesh may have to be batched, and the most a batch holds: its indices fit
// 16 bits, and what one edit writes again stays small.
constexpr std::uint32_t kMostBatchedMeshVertices = 4096;
constexpr std::uint32_t kMostBatchVertices = 0xFFFE;

BatchLayout LayoutOf(const MeshBuffer& mesh);

// Groups members (in their order) into batches: one layout each, at most kMostBatchVertices
// vertices each. Returns the members' indices of each batch.
std::vector<std::vector<std::size_t>> GroupIntoBatches(const std::vector<BatchMember>& members);

// What the batch of these members depends on.
std::uint64_t BatchKeyOf(const std::vector<BatchMember>& members, const std::vector<std::size_t>& batch);

// Writes the batch of these members into the buffers folder (a file of that content may be there
// already); false with problem when a member's bytes cannot be read or the file cannot be written.
bool WriteBatch(const std::vector<BatchMember>& members, const std::vector<std::size_t>& batch,
                const std::filesystem::path& buffers, Batch& made, std::string& problem);

}  // namespace receiver

#endif  // RECEIVER_GLTFBATCH_H
