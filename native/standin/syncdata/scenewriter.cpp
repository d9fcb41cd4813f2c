#include "scenewriter.h"

#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "recordblock.h"
#include "wire/text.h"

namespace syncdata {

namespace {

// The custom-data key of a material's substitution text.
constexpr std::uint32_t kSubstitutionKey = 0x4E537562u;

std::string Utf8(const quenlix::CXWString& text) {
  return rzwire::Utf16ToUtf8(ToU16(text));
}

rzwire::Matrix MatrixOf(const quenlix::C4x4TMatrix<float>& matrix) {
  rzwire::Matrix out;
  for (int i = 0; i < 16; ++i)
    out[static_cast<std::size_t>(i)] = matrix[i];
  return out;
}

static_assert(sizeof(quenlix::C3DPoint) == sizeof(rzwire::Vec3) &&
                  sizeof(quenlix::CFaceRecord) == sizeof(rzwire::Face),
              "the SDK's points and faces have the wire's layout");

// The SDK's lists keep their elements in one array; when the first and the last element show
// that, the list is copied as one block, otherwise element by element.
template <typename Element, typename List, typename Get>
const Element* Contiguous(const List& list, std::uint32_t count, Get get) {
  if (count == 0)
    return nullptr;
  const Element* first = get(list, 0u);
  const Element* last = get(list, count - 1);
  return first != nullptr && last == first + (count - 1) ? first : nullptr;
}

void ReadPoints(const quenlix::C3DPointList* list, std::vector<rzwire::Vec3>& points) {
  points.clear();
  if (list == nullptr)
    return;
  const std::uint32_t count = list->GetSize();
  points.resize(count);
  auto get = [](const quenlix::C3DPointList& l, std::uint32_t i) { return l.GetPoint(i); };
  if (const quenlix::C3DPoint* block = Contiguous<quenlix::C3DPoint>(*list, count, get)) {
    std::memcpy(static_cast<void*>(points.data()), block, sizeof(rzwire::Vec3) * count);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const quenlix::C3DPoint* point = list->GetPoint(i);
    if (point != nullptr)
      points[i] = rzwire::Vec3{point->x, point->y, point->z};
  }
}

const quenlix::CFaceRecord* FaceBlock(const quenlix::CFaceList& list, std::uint32_t count) {
  auto get = [](const quenlix::CFaceList& l, std::uint32_t i) { return l.GetFaceRecord(i); };
  return Contiguous<quenlix::CFaceRecord>(list, count, get);
}

void ReadChannelFaces(const quenlix::CFaceList* list, std::vector<rzwire::ChannelFace>& faces) {
  faces.clear();
  if (list == nullptr)
    return;
  const std::uint32_t count = list->GetSize();
  faces.resize(count);
  const quenlix::CFaceRecord* block = FaceBlock(*list, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const quenlix::CFaceRecord* record = block != nullptr ? block + i : list->GetFaceRecord(i);
    if (record == nullptr)
      continue;
    for (int k = 0; k < 3; ++k)
      faces[i].index[k] = record->index[k];
    faces[i].flags = record->flags;
  }
}

void ReadMesh(const quenlix::C3DObject& object, rzwire::Mesh& mesh) {
  mesh.faceMode = object.GetFaceMode();
  ReadPoints(object.GetPointList(), mesh.points);
  const quenlix::C3DFaceList* faces = object.GetFaceList();
  if (faces != nullptr) {
    const std::uint32_t count = faces->GetSize();
    mesh.faces.resize(count);
    if (const quenlix::CFaceRecord* block = FaceBlock(*faces, count)) {
      std::memcpy(static_cast<void*>(mesh.faces.data()), block, sizeof(rzwire::Face) * count);
    } else {
      for (std::uint32_t i = 0; i < count; ++i) {
        const quenlix::CFaceRecord* record = faces->GetFaceRecord(i);
        if (record == nullptr)
          continue;
        rzwire::Face& face = mesh.faces[i];
        for (int k = 0; k < 3; ++k)
          face.index[k] = record->index[k];
        face.flags = record->flags;
        face.materialId = record->materialId;
        face.backMaterialId = record->backMaterialId;
      }
    }
  }
  const quenlix::CChannelList* channels = object.GetChannels();
  if (channels == nullptr)
    return;
  for (int i = 0; i < channels->GetCount(); ++i) {
    const quenlix::CChannel* channel = channels->GetChannel(i);
    if (channel == nullptr)
      continue;
    if (channel->GetChannelType() == quenlix::CHANNEL_UVW) {
      const auto* uvw = static_cast<const quenlix::CUVWChannel*>(channel);
      rzwire::UvwChannel out;
      out.mapChannel = uvw->GetMapChannel();
      ReadChannelFaces(uvw->GetUVWFaceList(), out.faces);
      ReadPoints(uvw->GetUVWPointList(), out.points);
      mesh.uvwChannels.push_back(std::move(out));
    } else if (channel->GetChannelType() == quenlix::CHANNEL_SPEC_NORMAL) {
      const auto* normals = static_cast<const quenlix::CSpecNormalChannel*>(channel);
      rzwire::NormalChannel out;
      out.smoothingGroups = normals->GetSmoothingGroups();
      ReadChannelFaces(normals->GetNormalFaceList(), out.faces);
      ReadPoints(normals->GetNormalVectorList(), out.vectors);
      mesh.normalChannels.push_back(std::move(out));
    }
  }
}

void ReadCamera(const quenlix::C3DCamera& camera, rzwire::Camera& out) {
  out.projection = camera.GetProjection();
  out.fov = camera.GetFov();
  out.nearClip = camera.GetNearClip();
  out.farClip = camera.GetFarClip();
  out.focusDistance = camera.GetFocusDistance();
}

void ReadKeys(const quenlix::C3DSceneNode& node, std::vector<rzwire::MatrixKey>& keys) {
  for (int i = 0; i < node.GetKeyCount(); ++i) {
    const quenlix::C3DKey* key = node.GetKey(i);
    if (key == nullptr || key->GetKeyType() != quenlix::MATRIX_KEY_TYPE)
      continue;
    rzwire::MatrixKey out;
    out.time = key->GetTime();
    out.matrix = MatrixOf(static_cast<const quenlix::C3DMatrixKey*>(key)->GetMatrix());
    keys.push_back(out);
  }
}

void ReadMaterial(const quenlix::C3DMaterial& material, rzwire::Material& out) {
  out.materialId = material.GetMaterialID();
  out.name = Utf8(material.GetName());
  out.diffuse = material.GetDiffuseColor().GetRGBA();
  out.ambient = material.GetAmbientColor().GetRGBA();
  out.specular = material.GetSpecularColor().GetRGBA();
  out.specularFactor = material.GetSpecularFactor();
  out.reflection = material.GetReflectionFactor();
  out.refraction = material.GetRefractionFactor();
  out.transparency = material.GetTransparencyFactor();
  out.smoothAngle = material.GetSmoothAngle();
  const quenlix::CCustomData* data = material.GetCustomData();
  if (data != nullptr) {
    quenlix::CXWString substitution;
    out.hasSubstitution = data->GetString(kSubstitutionKey, substitution);
    if (out.hasSubstitution)
      out.substitution = Utf8(substitution);
    out.hasRecord = ReadRecordBlock(*data, out.record);
  }
  static const quenlix::MAP_PROPERTIES kProperties[] = {quenlix::MAP_PROPERTY_1, quenlix::MAP_PROPERTY_2,
                                                        quenlix::MAP_PROPERTY_4};
  for (int i = 0; i < material.GetMapCount(); ++i) {
    const quenlix::CMaterialMap* map = material.GetMap(i);
    if (map == nullptr)
      continue;
    rzwire::MaterialMap item;
    item.path = Utf8(map->GetPath());
    item.flags = map->GetMapFlags();
    item.type = map->GetMapType();
    item.projection = map->GetProjection();
    item.channel = map->GetChannelID();
    for (quenlix::MAP_PROPERTIES property : kProperties) {
      if (map->IsFlagSet(property))
        item.propertiesSet = static_cast<std::uint8_t>(item.propertiesSet | property);
      if (map->GetFlag(property))
        item.propertyValues = static_cast<std::uint8_t>(item.propertyValues | property);
    }
    item.matrix = MatrixOf(map->GetMatrix());
    out.maps.push_back(std::move(item));
  }
}

}  // namespace

bool BuildSceneModel(const quenlix::C3DScene& scene, rzwire::SceneModel& model,
                     const BuildProgress& progress) {
  model = rzwire::SceneModel();
  model.fileName = Utf8(scene.GetFilename().GetString());
  model.unit = scene.GetUnit();
  model.scale = scene.GetScaleFactor();

  // Indices first: an instance may repeat a node that comes later in the walk.
  std::vector<const quenlix::C3DSceneNode*> nodes;
  std::unordered_map<const quenlix::C3DSceneNode*, std::int32_t> indexOf;
  for (quenlix::XPOSITION p = scene.GetFirstNode(0xFFFFFFFFu, 0, nullptr, nullptr); p != nullptr;) {
    const quenlix::C3DSceneNode* node = scene.GetNextNode(p);
    if (node == nullptr)
      continue;
    indexOf.emplace(node, static_cast<std::int32_t>(nodes.size()));
    nodes.push_back(node);
  }
  std::uint32_t materialCount = scene.GetMaterialNumber();
  std::size_t total = nodes.size() + materialCount + 1;
  std::uint32_t lastReported = 0xFFFFFFFFu;
  auto report = [&](std::size_t done) {
    std::uint32_t perMille = static_cast<std::uint32_t>(done * 1000 / total);
    if (perMille == lastReported || !progress)
      return false;
    lastReported = perMille;
    return progress(perMille);
  };

  model.nodes.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (report(i))
      return false;
    const quenlix::C3DSceneNode& node = *nodes[i];
    rzwire::SceneNode& out = model.nodes[i];
    const quenlix::C3DSceneNode* parent = node.GetParentNode();
    auto parentIndex = parent != nullptr ? indexOf.find(parent) : indexOf.end();
    out.parent = parentIndex != indexOf.end() ? parentIndex->second : -1;
    out.name = Utf8(node.GetName());
    const quenlix::CCustomData* data = node.GetCustomData();
    out.hasRecord = data != nullptr && ReadRecordBlock(*data, out.record);
    ReadKeys(node, out.keys);
    const quenlix::C3DBaseObject* object = node.GetBaseObject(0);
    if (object == nullptr)
      continue;
    switch (object->GetObjectType()) {
      case quenlix::OBJECT_GROUP:
        out.object = rzwire::kObjectGroup;
        break;
      case quenlix::OBJECT_CAMERA:
        out.object = rzwire::kObjectCamera;
        ReadCamera(*static_cast<const quenlix::C3DCamera*>(object), out.camera);
        break;
      case quenlix::OBJECT_MESH:
        out.object = rzwire::kObjectMesh;
        ReadMesh(*static_cast<const quenlix::C3DObject*>(object), out.mesh);
        break;
      case quenlix::OBJECT_INSTANCE: {
        out.object = rzwire::kObjectInstance;
        const auto* instance = static_cast<const quenlix::C3DInstanceObject*>(object);
        const quenlix::C3DSceneNode* source = instance->GetSource();
        auto sourceIndex = source != nullptr ? indexOf.find(source) : indexOf.end();
        out.instance.sourceIndex = sourceIndex != indexOf.end() ? sourceIndex->second : -1;
        const quenlix::CCustomData* sourceData =
            source != nullptr ? source->GetCustomData() : &instance->GetDetachedSourceData();
        out.instance.hasSourceRecord =
            sourceData != nullptr && ReadRecordBlock(*sourceData, out.instance.sourceRecord);
        break;
      }
    }
  }

  std::size_t done = nodes.size();
  for (std::uint32_t position = scene.GetFirstMaterial(); position != quenlix::NO_MATERIAL_POSITION;) {
    const quenlix::C3DMaterial* material = scene.GetNextMaterial(position);
    if (report(done++))
      return false;
    if (material == nullptr)
      continue;
    model.materials.emplace_back();
    ReadMaterial(*material, model.materials.back());
  }
  return !report(total);
}

}  // namespace syncdata
