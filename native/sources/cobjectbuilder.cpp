#include "cobjectbuilder.h"

#include <memory>

#include "csynchronizer.h"
#include "debugout.h"
#include "quenlix/scenesdk.h"
#include "sdkptr.h"

using DIZAdi::Printf2DB;

namespace {

constexpr int TwoSidedFaceMode = 2;
constexpr std::uint32_t UVWMapChannel = 1;
constexpr std::uint32_t AllSmoothingGroups = 0xFFFFFFFFu;
constexpr int FaceCorners = 4;
constexpr int FaceListMode = 0;
constexpr std::uint32_t Max32 = 0xFFFFFFFFu;

// Room for `more` further elements, growing geometrically so that many meshes do not copy
// everything again for each one.
template <class T>
void ReserveMore(HostSizedArray<T>& array, std::size_t more) {
  std::size_t wanted = array.size() + more;
  if (array.capacity() < wanted) {
    std::size_t grown = array.capacity() + array.capacity() / 2;
    array.reserve(grown > wanted ? grown : wanted);
  }
}

}  // namespace

CObjectBuilder::CObjectBuilder(Hx4Rhino::CSynchronizer* synchronizer, const Guid& nodeGuid,
                               const quenlix::C4x4TMatrix<float>& matrix)
    : synchronizer(synchronizer), nodeGuid(nodeGuid), matrix(matrix) {}

CObjectBuilder::~CObjectBuilder() = default;

void CObjectBuilder::StartMesh(std::uint32_t nbVertices, std::uint32_t nbFaces, std::uint32_t nbUVs,
                               std::uint32_t nbNormals) {
  RZ_ASSERT(vertexCount == vertexTotal);
  RZ_ASSERT(nbVertices <= Max32 - vertexTotal && nbVertices <= Max32 - normalTotal);

  // Every allocation comes before the first change, so that a failed one leaves the builder as
  // it was, with its totals and arrays still in step.
  ReserveMore(vertices, nbVertices);
  ReserveMore(faces, 2 * std::size_t{nbFaces});
  ReserveMore(uvFaces, 3 * 2 * std::size_t{nbUVs});
  vertexNormals.resize(std::size_t{normalTotal} + nbVertices, NoNormal);
  meshVertexBase = vertexCount;
  vertexTotal += nbVertices;

  bool normalsOff = false;
  if (nbUVs != 0 && nbUVs != nbFaces) {
    Printf2DB(1, "CObjectBuilder::StartMesh - Inconsistent number of UVs (nbUVs=%d vs nbFaces=%d)",
              static_cast<int>(nbUVs), static_cast<int>(nbFaces));
    normalsOff = true;
  }
  if (nbNormals != 0 && nbNormals != nbVertices) {
    Printf2DB(1, "CObjectBuilder::StartMesh - Inconsistent number of Normals (nbUVs=%d vs nbVertices=%d)",
              static_cast<int>(nbNormals), static_cast<int>(nbVertices));
    normalsOff = true;
  }
  if (normalsOff) {
    // Nothing recorded so far can reach the object any more.
    normalsEnabled = false;
    pendingNormalCount = 0;
    normalIndex.Release();
  }

  meshNormalBase = normalTotal;
  normalCursor = normalTotal;
  normalTotal += nbVertices;
}

void CObjectBuilder::AddVertice(float x, float y, float z) {
  RZ_ASSERT(vertexCount < vertexTotal);
  // Room was reserved when the mesh started, and vertices only ever come in order.
  vertices.push_back(BuilderVertex{x, y, z});
  ++vertexCount;
}

void CObjectBuilder::AddFace(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t materialId,
                             std::uint32_t backMaterialId) {
  bool newRun = materialRuns.empty() || materialRuns.back().materialId != materialId ||
                materialRuns.back().backMaterialId != backMaterialId;
  if (newRun)
    materialRuns.push_back(MaterialRun{static_cast<std::uint32_t>(faces.size()), materialId, backMaterialId});
  try {
    faces.push_back(BuilderFace{ObjectIndex(a), ObjectIndex(b), ObjectIndex(c)});
  } catch (...) {
    if (newRun)
      materialRuns.pop_back();
    throw;
  }
  if (backMaterialId != NoBackMaterial) {
    hasBackMaterial = true;
    if (backMaterialId != materialId)
      backMaterialDiffers = true;
  }
}

void CObjectBuilder::AddUVFace(float u0, float v0, float u1, float v1, float u2, float v2) {
  if (pendingUVCount == UVBatch)
    NumberPendingUVs();
  float* corners = pendingUVs + 6 * pendingUVCount;
  corners[0] = u0;
  corners[1] = v0;
  corners[2] = u1;
  corners[3] = v1;
  corners[4] = u2;
  corners[5] = v2;
  ++pendingUVCount;
}

void CObjectBuilder::AddNormal(float x, float y, float z) {
  if (!normalsEnabled)
    return;
  if (pendingNormalCount == NormalBatch)
    NumberPendingNormals();
  float* normal = pendingNormals + 3 * pendingNormalCount;
  normal[0] = x;
  normal[1] = y;
  normal[2] = z;
  // A normal with no slot left is still numbered among the distinct normals.
  bool hasSlot = normalCursor < normalTotal;
  pendingNormalSlots[pendingNormalCount] = hasSlot ? normalCursor : RejectedSlot;
  ++pendingNormalCount;
  RZ_ASSERT(hasSlot);
  ++normalCursor;
}

void CObjectBuilder::NumberPendingUVs() {
  if (pendingUVCount == 0)
    return;
  std::size_t corners = 3 * pendingUVCount;
  // The UV pairs of a mesh mostly follow its shared vertices, which makes the vertex count a
  // fair guess of how many distinct pairs the object will have.
  uvIndex.Reserve(corners, vertexTotal);
  std::size_t first = uvFaces.size();
  uvFaces.resize(first + corners);
  uvIndex.Number(pendingUVs, corners, uvFaces.data() + first);
  pendingUVCount = 0;
}

void CObjectBuilder::NumberPendingNormals() {
  if (pendingNormalCount == 0)
    return;
  normalIndex.Reserve(pendingNormalCount, normalTotal);
  normalIndex.Number(pendingNormals, pendingNormalCount, numbered);
  for (std::size_t i = 0; i < pendingNormalCount; ++i) {
    std::uint32_t slot = pendingNormalSlots[i];
    if (slot != RejectedSlot)
      vertexNormals[slot] = numbered[i];
  }
  pendingNormalCount = 0;
}

std::uint32_t CObjectBuilder::ObjectIndex(std::uint32_t meshIndex) const {
  // An index that would wrap past 2^32 stays out of range, so finishing refuses it.
  return meshIndex < Max32 - meshVertexBase ? meshVertexBase + meshIndex : Max32;
}

std::uint32_t CObjectBuilder::FaceCount() const {
  RZ_ASSERT(faces.size() <= Max32);
  return static_cast<std::uint32_t>(faces.size());
}

std::uint32_t CObjectBuilder::UVFaceCount() const {
  std::size_t count = uvFaces.size() / 3 + pendingUVCount;
  RZ_ASSERT(count <= Max32);
  return static_cast<std::uint32_t>(count);
}

void CObjectBuilder::Finish(bool twoSided) {
  RZ_CHECK_POINTER(synchronizer);
  quenlix::C3DSceneNode* node = synchronizer->FindNode(nodeGuid).node;
  RZ_CHECK_POINTER(node);
  RZ_ASSERT(node->GetBaseObject(0) == nullptr);

  SdkPtr<quenlix::C3DPointList> points(quenlix::XNew<quenlix::C3DPointList>(nullptr));
  points->SetSize(vertexTotal, false, -1);
  for (std::uint32_t i = 0; i < vertexTotal; ++i) {
    quenlix::C3DPoint* point = points->GetPoint(i);
    RZ_CHECK_POINTER(point);
    // The vertices a short last mesh never got are at the origin.
    BuilderVertex vertex = i < vertexCount ? vertices[i] : BuilderVertex{0.0f, 0.0f, 0.0f};
    point->x = vertex.x;
    point->y = vertex.y;
    point->z = vertex.z;
  }

  std::uint32_t faceCount = FaceCount();
  SdkPtr<quenlix::C3DFaceList> faceList(quenlix::XNew<quenlix::C3DFaceList>(nullptr));
  faceList->SetSize(faceCount, FaceCorners, FaceListMode, -1);
  quenlix::C3DFace face;
  std::uint32_t i = 0;
  for (std::size_t run = 0; run < materialRuns.size(); ++run) {
    const MaterialRun& materials = materialRuns[run];
    std::uint32_t end = run + 1 < materialRuns.size() ? materialRuns[run + 1].firstFace : faceCount;
    // Once one triangle shows a different back side, every triangle gets a back-face material:
    // its own where it has one, else its front material.
    std::uint32_t backMaterialId = materials.backMaterialId;
    if (backMaterialId == NoBackMaterial && backMaterialDiffers)
      backMaterialId = materials.materialId;
    for (; i < end; ++i) {
      const BuilderFace& triangle = faces[i];
      // A triangle naming a vertex the object does not have would make the receiver refuse the
      // whole scene: the node gets no object instead, and leaves at geometry collection.
      RZ_ASSERT(triangle.index0 < vertexTotal && triangle.index1 < vertexTotal &&
                triangle.index2 < vertexTotal);
      RZ_ASSERT(faceList->GetFace(i, face));
      face.SetTriangle(triangle.index0, triangle.index1, triangle.index2);
      face.SetMaterialID(materials.materialId);
      if (backMaterialId != NoBackMaterial)
        faceList->SetBackFaceMaterial(i, backMaterialId);
    }
  }

  SdkPtr<quenlix::C3DObject> object(quenlix::XNew<quenlix::C3DObject>(points.get(), faceList.get(), nullptr));
  // The object owns both lists from here on.
  points.release();
  faceList.release();

  CreateUVChannel(object.get());
  CreateNormalChannel(object.get());
  if (twoSided || hasBackMaterial)
    object->SetFaceMode(TwoSidedFaceMode);

  node->SetObject(object.get(), true);
  // The node owns the object from here on.
  object.release();

  if (!Hx4Rhino::IsIdentityMatrix(matrix))
    Hx4Rhino::AddMatrixKey(node, matrix);
}

void CObjectBuilder::CreateUVChannel(quenlix::C3DObject* object) {
  RZ_CHECK_POINTER(object);
  std::uint32_t uvFaceCount = UVFaceCount();
  if (uvFaceCount == 0)
    return;
  std::uint32_t faceCount = FaceCount();
  if (uvFaceCount != faceCount) {
    Printf2DB(
        1,
        "CObjectBuilder::CreateUVChannel - Inconsistent number of faces sizes (nbUVFaces=%lu vs nbFaces=%lu)",
        static_cast<unsigned long>(uvFaceCount), static_cast<unsigned long>(faceCount));
    return;
  }
  NumberPendingUVs();

  SdkPtr<quenlix::CUVWChannel> channel(quenlix::XNew<quenlix::CUVWChannel>(UVWMapChannel));
  std::uint32_t distinct = uvIndex.Size();
  quenlix::CUVWFaceList* faceList = channel->GetUVWFaceList();
  RZ_CHECK_POINTER(faceList);
  faceList->SetSize(faceCount, FaceCorners, FaceListMode, -1);
  quenlix::CUVWFace face;
  for (std::uint32_t i = 0; i < faceCount; ++i) {
    const std::uint32_t* uv = &uvFaces[3 * std::size_t{i}];
    RZ_ASSERT(uv[0] < distinct && uv[1] < distinct && uv[2] < distinct);
    RZ_ASSERT(faceList->GetFace(i, face));
    face.SetTriangle(uv[0], uv[1], uv[2]);
  }

  quenlix::C3DPointList* pointList = channel->GetUVWPointList();
  RZ_CHECK_POINTER(pointList);
  pointList->SetSize(distinct, false, -1);
  const CDistinctUVs::Tuple* pairs = uvIndex.Values();
  for (std::uint32_t k = 0; k < distinct; ++k) {
    quenlix::C3DPoint* point = pointList->GetPoint(k);
    RZ_CHECK_POINTER(point);
    point->x = pairs[k][0];
    point->y = pairs[k][1];
    point->z = 0.0f;
  }

  quenlix::CChannelList* channels = object->GetChannels();
  RZ_CHECK_POINTER(channels);
  // The object's channel list owns the channel from this call on, whatever it returns.
  channels->AddChannel(channel.release());
}

void CObjectBuilder::CreateNormalChannel(quenlix::C3DObject* object) {
  RZ_CHECK_POINTER(object);
  if (!normalsEnabled)
    return;
  NumberPendingNormals();
  std::uint32_t distinct = normalIndex.Size();
  if (distinct == 0)
    return;
  RZ_ASSERT(vertexNormals.size() == vertexTotal);
  std::size_t slots = vertexNormals.size();
  std::uint32_t faceCount = FaceCount();

  SdkPtr<quenlix::CSpecNormalChannel> channel(quenlix::XNew<quenlix::CSpecNormalChannel>(AllSmoothingGroups));
  quenlix::CNormalFaceList* faceList = channel->GetNormalFaceList();
  RZ_CHECK_POINTER(faceList);
  faceList->SetSize(faceCount, FaceCorners, FaceListMode, -1);
  faceList->SetFacesFlags(quenlix::FACEFLAG_NO_NORMALS, true);
  quenlix::CNormalFace face;
  for (std::uint32_t i = 0; i < faceCount; ++i) {
    RZ_ASSERT(faceList->GetFace(i, face));
    const BuilderFace& triangle = faces[i];
    RZ_ASSERT(triangle.index0 < slots);
    std::uint32_t n0 = vertexNormals[triangle.index0];
    RZ_ASSERT(triangle.index1 < slots);
    std::uint32_t n1 = vertexNormals[triangle.index1];
    RZ_ASSERT(triangle.index2 < slots);
    std::uint32_t n2 = vertexNormals[triangle.index2];
    if (n0 != NoNormal && n1 != NoNormal && n2 != NoNormal) {
      face.SetTriangle(n0, n1, n2);
      face.SetFlag(quenlix::FACEFLAG_NO_NORMALS, false);
    } else {
      face.SetFlag(quenlix::FACEFLAG_NO_NORMALS, true);
    }
  }

  // Normals rejected for want of a slot still took an index: there can be more distinct normals
  // than vertices.
  RZ_ASSERT(distinct <= slots);
  quenlix::C3DPointList* vectorList = channel->GetNormalVectorList();
  RZ_CHECK_POINTER(vectorList);
  vectorList->SetSize(distinct, false, -1);
  const CDistinctNormals::Tuple* normals = normalIndex.Values();
  for (std::uint32_t k = 0; k < distinct; ++k) {
    quenlix::C3DPoint* vector = vectorList->GetPoint(k);
    RZ_CHECK_POINTER(vector);
    vector->x = normals[k][0];
    vector->y = normals[k][1];
    vector->z = normals[k][2];
  }

  quenlix::CChannelList* channels = object->GetChannels();
  RZ_CHECK_POINTER(channels);
  channels->AddChannel(channel.release());
}
