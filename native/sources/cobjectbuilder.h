// CObjectBuilder: accumulates one object's meshes from the host and, at finishing, turns them
// into one scene-SDK object on the object's node.
//
// Ownership: the host owns the builder (New to Delete). The object that finishing makes belongs
// to the node; until it is attached, finishing releases everything it made on failure.
// Threads: one thread at a time; builders share nothing and touch the scene only at finishing.
#ifndef RAZUZOZEDERAD_COBJECTBUILDER_H
#define RAZUZOZEDERAD_COBJECTBUILDER_H

#include <cstdint>

#include "guid.h"
#include "quenlix/xbase.h"

namespace Hx4Rhino {
class CSynchronizer;
}

class CObjectBuilder {
 public:
  CObjectBuilder(Hx4Rhino::CSynchronizer* synchronizer, const Guid& nodeGuid,
                 const quenlix::C4x4TMatrix<float>& matrix);
  ~CObjectBuilder();
  CObjectBuilder(const CObjectBuilder&) = delete;
  CObjectBuilder& operator=(const CObjectBuilder&) = delete;

  void StartMesh(std::uint32_t nbVertices, std::uint32_t nbFaces, std::uint32_t nbUVs, std::uint32_t nbNormals);
  void AddVertice(float x, float y, float z);
  // Indices relative to the current mesh; backMaterialId NoBackMaterial for none.
  void AddFace(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t materialId,
               std::uint32_t backMaterialId);
  void AddUVFace(float u0, float v0, float u1, float v1, float u2, float v2);
  void AddNormal(float x, float y, float z);
  // Builds the object and attaches it to the node registered under the builder's GUID.
  void Finish(bool twoSided);

  static constexpr std::uint32_t NoBackMaterial = 0xFFFFFFFFu;
  static constexpr std::uint32_t NoNormal = 0xFFFFFFFFu;

 private:
  struct State;
  State* state;
};

#endif  // RAZUZOZEDERAD_COBJECTBUILDER_H
