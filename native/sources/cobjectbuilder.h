// CObjectBuilder: accumulates one object's meshes from the host and, at finishing, turns them
// into one scene-SDK object on the object's node.
//
// The meshes are merged: each mesh's vertex indices are offset by the vertices that came before
// it, and UV pairs and normals are de-duplicated across the whole object, each distinct value
// numbered by its first appearance (exact float comparison: 0.0 and -0.0 are one value).
//
// Ownership: the host owns the builder (New to Delete). The object that finishing makes belongs
// to the node; until it is attached, finishing releases everything it made on failure, so a
// failed finishing leaves the node without an object.
// Threads: one thread at a time; builders share nothing and touch the scene only at finishing.
#ifndef RAZUZOZEDERAD_COBJECTBUILDER_H
#define RAZUZOZEDERAD_COBJECTBUILDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "RaZuzozEderad.h"
#include "distincttuples.h"
#include "fallibleallocator.h"
#include "guid.h"
#include "quenlix/xbase.h"

namespace Hx4Rhino {
class CSynchronizer;
}

namespace quenlix {
class C3DObject;
}

class CObjectBuilder {
 public:
  // Nothing is looked up here: the synchroniser and the GUID are first used at finishing.
  CObjectBuilder(Hx4Rhino::CSynchronizer* synchronizer, const Guid& nodeGuid,
                 const quenlix::C4x4TMatrix<float>& matrix);
  ~CObjectBuilder();
  CObjectBuilder(const CObjectBuilder&) = delete;
  CObjectBuilder& operator=(const CObjectBuilder&) = delete;

  // Opens a mesh of nbVertices vertices. The assertion failure, with nothing changed, when the
  // previous mesh did not get all its vertices or the vertex total would not fit in 32 bits.
  // nbUVs different from nbFaces, or nbNormals different from nbVertices, switches normals off
  // for the whole object (logged, not a failure).
  void StartMesh(std::uint32_t nbVertices, std::uint32_t nbFaces, std::uint32_t nbUVs,
                 std::uint32_t nbNormals);
  // The next vertex of the current mesh; the assertion failure when the mesh has all of them.
  void AddVertice(float x, float y, float z);
  // Indices relative to the current mesh; backMaterialId NoBackMaterial for none.
  void AddFace(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t materialId,
               std::uint32_t backMaterialId);
  // The UVs of the next triangle of the object (matched to the triangles by position).
  void AddUVFace(float u0, float v0, float u1, float v1, float u2, float v2);
  // The normal of the current mesh's next vertex. A normal beyond the mesh's vertices is still
  // counted among the distinct normals, then raises the assertion failure.
  void AddNormal(float x, float y, float z);
  // Builds the object and attaches it to the node registered under the builder's GUID. The
  // builder is not changed: a failure leaves the node as it was and nothing allocated.
  void Finish(bool twoSided);
  void CreateUVChannel(quenlix::C3DObject* object);
  void CreateNormalChannel(quenlix::C3DObject* object);

  // The synchroniser whose scene receives the object; may be null.
  Hx4Rhino::CSynchronizer* Synchronizer() const { return synchronizer; }

  static constexpr std::uint32_t NoBackMaterial = RAZUZOZEDERAD_NO_BACK_MATERIAL;
  static constexpr std::uint32_t NoNormal = 0xFFFFFFFFu;

 private:
  struct BuilderVertex {
    float x;
    float y;
    float z;
  };
  struct BuilderFace {
    std::uint32_t index0;
    std::uint32_t index1;
    std::uint32_t index2;
  };
  // The materials of the triangles from firstFace on, up to the next run. A mesh mostly has one
  // material for all its triangles, so the triangles themselves carry none.
  struct MaterialRun {
    std::uint32_t firstFace;
    std::uint32_t materialId;
    std::uint32_t backMaterialId;
  };

  // UV triangles and normals wait here until a batch is full (or finishing comes), and are then
  // numbered in arrival order: a batch is what lets the table lookups overlap. Small enough to
  // stay in the first-level cache, large enough that the prefetch start-up of a batch is noise.
  static constexpr std::size_t UVBatch = 512;
  static constexpr std::size_t NormalBatch = 1024;
  // The slot of a pending normal that was beyond its mesh's vertices.
  static constexpr std::uint32_t RejectedSlot = 0xFFFFFFFFu;

  void NumberPendingUVs();
  void NumberPendingNormals();
  // The object's index of a vertex of the current mesh.
  std::uint32_t ObjectIndex(std::uint32_t meshIndex) const;
  std::uint32_t FaceCount() const;
  std::uint32_t UVFaceCount() const;

  Hx4Rhino::CSynchronizer* synchronizer;  // not owned
  Guid nodeGuid;
  quenlix::C4x4TMatrix<float> matrix;
  HostSizedArray<BuilderVertex> vertices;  // the vertexCount given so far; room for vertexTotal
  std::uint32_t meshVertexBase = 0;
  std::uint32_t vertexCount = 0;
  std::uint32_t vertexTotal = 0;
  HostSizedArray<BuilderFace> faces;
  HostSizedArray<MaterialRun> materialRuns;
  // Three indices among the distinct UV pairs per UV triangle (those numbered so far).
  HostSizedArray<std::uint32_t> uvFaces;
  CDistinctUVs uvIndex;
  HostSizedArray<std::uint32_t> vertexNormals;  // one slot per announced vertex, NoNormal or an index
  std::uint32_t meshNormalBase = 0;
  std::uint32_t normalCursor = 0;
  std::uint32_t normalTotal = 0;
  CDistinctNormals normalIndex;
  bool backMaterialDiffers = false;
  bool hasBackMaterial = false;
  bool normalsEnabled = true;

  std::size_t pendingUVCount = 0;  // UV triangles in pendingUVs
  float pendingUVs[UVBatch * 6];
  std::size_t pendingNormalCount = 0;
  float pendingNormals[NormalBatch * 3];
  std::uint32_t pendingNormalSlots[NormalBatch];
  std::uint32_t numbered[NormalBatch];
};

#endif  // RAZUZOZEDERAD_COBJECTBUILDER_H
