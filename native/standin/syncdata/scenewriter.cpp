#include "scenewriter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "recordblock.h"
#include "wire/record.h"
#include "wire/text.h"

namespace syncdata {

namespace {

// Meshes of at least this many faces keep the summary of their face lists from counting to
// writing (a few hundred bytes); a smaller one is summarised again, while its faces are at hand.
constexpr std::size_t kSummaryKeptFrom = 1u << 16;
// The threads that summarise one such mesh's long lists, in ranges side by side: each mostly
// waits for memory, so eight go through the lists of 10^7 faces in about 15 ms where four took 24.
constexpr std::size_t kSummaryThreads = 8;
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

// PointsOf and FacesOf pass SDK arrays to the encoder as wire arrays without copying, which needs
// elements of equal size.
static_assert(sizeof(quenlix::C3DPoint) == sizeof(rzwire::Vec3) &&
                  sizeof(quenlix::CFaceRecord) == sizeof(rzwire::Face),
              "the SDK's points and faces have the wire's layout");

// The SDK's lists keep their elements in one array; when the first and the last element show
// that, the list goes out from there, otherwise it is gathered element by element first.
template <typename Element, typename List, typename Get>
const Element* Contiguous(const List& list, std::uint32_t count, Get get) {
  // For an empty list, count - 1 below would wrap around to the largest index.
  if (count == 0)
    return nullptr;
  const Element* first = get(list, 0u);
  const Element* last = get(list, count - 1);
  // With a count of 4, the last element must lie exactly 3 elements after the first. Any other
  // distance gives null, and the caller gathers the elements instead.
  return first != nullptr && last == first + (count - 1) ? first : nullptr;
}

const quenlix::CFaceRecord* FaceBlock(const quenlix::CFaceList& list, std::uint32_t count) {
  auto get = [](const quenlix::CFaceList& l, std::uint32_t i) { return l.GetFaceRecord(i); };
  return Contiguous<quenlix::CFaceRecord>(list, count, get);
}

rzwire::NodeObject ObjectOf(const quenlix::C3DBaseObject* object) {
  if (object == nullptr)
    return rzwire::kObjectNone;
  switch (object->GetObjectType()) {
    case quenlix::OBJECT_GROUP:
      return rzwire::kObjectGroup;
    case quenlix::OBJECT_CAMERA:
      return rzwire::kObjectCamera;
    case quenlix::OBJECT_MESH:
      return rzwire::kObjectMesh;
    case quenlix::OBJECT_INSTANCE:
      return rzwire::kObjectInstance;
  }
  // An object of another type is written as none; the node itself still goes out, so the numbers
  // of the nodes after it hold.
  return rzwire::kObjectNone;
}

void ReadCamera(const quenlix::C3DCamera& camera, rzwire::Camera& out) {
  out.projection = camera.GetProjection();
  out.fov = camera.GetFov();
  out.nearClip = camera.GetNearClip();
  out.farClip = camera.GetFarClip();
  out.focusDistance = camera.GetFocusDistance();
}

void ReadMaterial(const quenlix::C3DMaterial& material, const SceneImages* images, rzwire::Material& out) {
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
    if (const rzwire::ImageDigest* digest = images != nullptr ? images->DigestOf(item.path) : nullptr) {
      item.hasImage = true;
      item.image = *digest;
    }
    out.maps.push_back(std::move(item));
  }
}

// Two cache lines: the parts read of a node, object or list lie in its first bytes.
void Prefetch(const void* address) {
  if (address == nullptr)
    return;
#if defined(__GNUC__)
  __builtin_prefetch(address);
  __builtin_prefetch(static_cast<const char*>(address) + 64);
#endif
}

}  // namespace

SceneWriter::SceneWriter(const quenlix::C3DScene& scene, const SceneImages* images)
    : m_scene(scene), m_images(images), m_index(m_ownIndex), m_nodes(m_ownIndex.nodes) {
  // Indices first: an instance may repeat a node that comes later in the walk.
  for (quenlix::XPOSITION p = scene.GetFirstNode(quenlix::ALL_NODE_TYPES, 0, nullptr, nullptr);
       p != nullptr;) {
    const quenlix::C3DSceneNode* node = scene.GetNextNode(p);
    if (node == nullptr)
      continue;
    m_ownIndex.indexOf.emplace(node, static_cast<std::int32_t>(m_ownIndex.nodes.size()));
    m_ownIndex.nodes.push_back(node);
  }
}

SceneWriter::SceneWriter(const SceneWriter& owner, const Index& index)
    : m_scene(owner.m_scene), m_images(owner.m_images), m_index(index), m_nodes(index.nodes) {}

// The node count goes out ahead of the nodes, so it must equal the number of WriteNode calls that
// follow. When counting on several threads, only the calling thread adds the head.
void SceneWriter::WriteHead(rzwire::Writer& writer, std::uint32_t nodes) {
  WriteText(m_scene.GetFilename().GetString(), writer);
  writer.I32(m_scene.GetUnit());
  writer.F64(m_scene.GetScaleFactor());
  writer.U32(nodes);
}

void SceneWriter::CountNodes(std::size_t from, std::size_t to, rzwire::Writer& counter,
                             const std::atomic<bool>& stop) {
  // Relaxed order is enough, since the flag only cuts work short and the totals are read after the
  // threads are joined.
  for (std::size_t i = from; i < to && !stop.load(std::memory_order_relaxed); ++i) {
    PrefetchAhead(i);
    WriteNode(*m_nodes[i], counter);
  }
}

// Returns false when progress asks to stop by answering true; bytes is to be relied on only after
// true. An exception from a worker or from progress is thrown on to the caller once all threads
// have ended.
bool SceneWriter::Count(std::uint64_t& bytes, const WriteProgress& progress) {
  // Below this many nodes a thread costs more than it saves.
  constexpr std::size_t kNodesPerThread = 16384;
  constexpr std::size_t kMostThreads = 4;
  const std::size_t count = m_nodes.size();
  // 40000 nodes allow 2 threads and 100000 would allow 6, cut to 4, each time no more than the
  // hardware has. The outer max gives 1 for small scenes and where hardware_concurrency answers 0.
  const std::size_t threads = std::max<std::size_t>(
      1, std::min<std::size_t>({kMostThreads, count / kNodesPerThread, std::thread::hardware_concurrency()}));
  if (threads == 1) {
    rzwire::Writer counter = rzwire::Writer::Counter();
    const bool counted = Write(counter, progress);
    bytes = counter.Size();
    return counted;
  }

  std::atomic<bool> stop{false};
  // Each worker writes only to its own slot in these two lists, so they need no lock; they are
  // read after the join.
  std::vector<std::uint64_t> rangeBytes(threads, 0);
  std::vector<std::exception_ptr> failures(threads);
  // 50000 nodes on 3 threads give the bounds 0, 16666, 33333 and 50000. Neighbouring ranges share
  // a bound, so no node is missed or counted twice.
  auto bound = [&](std::size_t range) { return count * range / threads; };
  std::vector<std::thread> workers;
  auto joinAll = [&workers] {
    for (std::thread& worker : workers) {
      if (worker.joinable())
        worker.join();
    }
  };
  try {
    for (std::size_t range = 1; range < threads; ++range) {
      // range is captured by value because the loop goes on changing it. The rest is captured by
      // reference, so every way out of Count after this has to join the workers first.
      workers.emplace_back([&, range] {
        try {
          SceneWriter part(*this, m_index);
          rzwire::Writer counter = rzwire::Writer::Counter();
          part.CountNodes(bound(range), bound(range + 1), counter, stop);
          rangeBytes[range] = counter.Size();
        } catch (...) {
          // An exception that left the thread's function would end the program, so it is kept for
          // the calling thread, and the other ranges are told to stop.
          failures[range] = std::current_exception();
          stop = true;
        }
      });
    }
  } catch (...) {  // no thread to be had: the ones started stop first
    stop = true;
    // Destroying a std::thread that is still joinable would end the program.
    joinAll();
    throw;
  }
  // The first range, a stretch at a time, reporting each stretch as that share of the whole.
  rzwire::Writer counter = rzwire::Writer::Counter();
  WriteHead(counter, static_cast<std::uint32_t>(count));
  std::uint32_t lastReported = 0xFFFFFFFFu;
  try {
    const std::size_t first = bound(1);
    constexpr std::size_t kStretch = 256;
    for (std::size_t done = 0; done < first && !stop; done += kStretch) {
      // With 20000 nodes in the first range, the second stretch starts at 256 and reports 12. done
      // stays below first, so 1000 is not reached in this loop.
      const auto perMille = static_cast<std::uint32_t>(done * 1000 / first);
      if (progress && perMille != lastReported) {
        lastReported = perMille;
        if (progress(perMille))
          stop = true;
      }
      // If progress has just asked to stop, this call returns at once, as the workers do at their
      // next node.
      CountNodes(done, std::min(first, done + kStretch), counter, stop);
    }
  } catch (...) {
    // progress may throw as well; its exception waits in slot 0 until the workers have been
    // joined.
    failures[0] = std::current_exception();
    stop = true;
  }
  joinAll();
  for (const std::exception_ptr& failure : failures) {
    // When several ranges failed, the one with the lowest number is reported.
    if (failure)
      std::rethrow_exception(failure);
  }
  // Checked after the failures, because a failure sets stop too and must not pass for a
  // cancellation.
  if (stop)
    return false;
  // The materials are not split among the threads; they are counted here, once the nodes are done.
  rzwire::Writer rest = rzwire::Writer::Counter();
  WriteMaterials(rest);
  bytes = counter.Size() + rest.Size();
  for (std::uint64_t part : rangeBytes)
    bytes += part;
  // The last report can still cancel: a true answer to 1000 makes the result false.
  return !(progress && lastReported != 1000 && progress(1000));
}

std::vector<const quenlix::C3DMaterial*> SceneWriter::Materials() const {
  std::vector<const quenlix::C3DMaterial*> materials;
  for (std::uint32_t position = m_scene.GetFirstMaterial(); position != quenlix::NO_MATERIAL_POSITION;) {
    const quenlix::C3DMaterial* material = m_scene.GetNextMaterial(position);
    // Null materials are dropped here, so the count written ahead of the materials matches what
    // follows it.
    if (material != nullptr)
      materials.push_back(material);
  }
  return materials;
}

void SceneWriter::WriteMaterials(rzwire::Writer& writer) {
  const std::vector<const quenlix::C3DMaterial*> materials = Materials();
  writer.U32(static_cast<std::uint32_t>(materials.size()));
  for (const quenlix::C3DMaterial* material : materials)
    WriteMaterial(*material, writer);
}

bool SceneWriter::Write(rzwire::Writer& writer, const WriteProgress& progress) {
  const std::vector<const quenlix::C3DMaterial*> materials = Materials();
  // The extra step keeps the divisor above zero for an empty scene and holds 1000 back until
  // everything is written. With 3 nodes and 1 material the total is 5, and the reports are 0, 200,
  // 400, 600 and 1000.
  const std::size_t total = m_nodes.size() + materials.size() + 1;
  std::uint32_t lastReported = 0xFFFFFFFFu;
  auto stop = [&](std::size_t done) {
    // A failed writer ends the walk even when there is no progress callback.
    if (writer.Failed())
      return true;
    std::uint32_t perMille = static_cast<std::uint32_t>(done * 1000 / total);
    // In a large scene many nodes share one value, and the callback hears each value once.
    if (perMille == lastReported || !progress)
      return false;
    lastReported = perMille;
    return progress(perMille);
  };

  WriteHead(writer, static_cast<std::uint32_t>(m_nodes.size()));
  for (std::size_t i = 0; i < m_nodes.size(); ++i) {
    if (stop(i))
      return false;
    PrefetchAhead(i);
    WriteNode(*m_nodes[i], writer);
  }
  writer.U32(static_cast<std::uint32_t>(materials.size()));
  for (std::size_t i = 0; i < materials.size(); ++i) {
    if (stop(m_nodes.size() + i))
      return false;
    WriteMaterial(*materials[i], writer);
  }
  // Also catches a writer that failed on the last item, after the final check inside the loops.
  return !stop(total);
}

// A large scene's nodes, objects and lists lie far apart and out of the cache by the time they
// are written: each is asked for a few nodes ahead, one level deeper the nearer it comes, so
// that the node being written finds its parts at hand.
void SceneWriter::PrefetchAhead(std::size_t index) const {
  // Node 100 is asked for while node 92 is written, its object at 96 and its mesh lists at 98.
  // Each step reads through what the step before fetched, so the distances must keep this order.
  constexpr std::size_t kNodesAhead = 8;
  constexpr std::size_t kObjectsAhead = 4;
  constexpr std::size_t kListsAhead = 2;
  const std::size_t count = m_nodes.size();
  if (index + kNodesAhead < count)
    Prefetch(m_nodes[index + kNodesAhead]);
  if (index + kObjectsAhead < count)
    Prefetch(m_nodes[index + kObjectsAhead]->GetBaseObject(0));
  if (index + kListsAhead < count) {
    const quenlix::C3DBaseObject* object = m_nodes[index + kListsAhead]->GetBaseObject(0);
    if (ObjectOf(object) == rzwire::kObjectMesh) {
      const auto* mesh = static_cast<const quenlix::C3DObject*>(object);
      Prefetch(mesh->GetPointList());
      Prefetch(mesh->GetFaceList());
      Prefetch(mesh->GetChannels());
    }
  }
}

// In the order of docs/protocol.md, "Scene": parent, name, record, object, keys, the object.
void SceneWriter::WriteNode(const quenlix::C3DSceneNode& node, rzwire::Writer& writer) {
  // A node directly below the scene's hidden root has no parent node and gets -1.
  writer.I32(IndexOf(node.GetParentNode()));
  WriteText(node.GetName(), writer);
  WriteRecord(node.GetCustomData(), writer);
  const quenlix::C3DBaseObject* object = node.GetBaseObject(0);
  const rzwire::NodeObject type = ObjectOf(object);
  writer.U8(type);
  m_keys.clear();
  for (int i = 0; i < node.GetKeyCount(); ++i) {
    const quenlix::C3DKey* key = node.GetKey(i);
    // Only matrix keys may go through the cast below; other keys are left out before the list is
    // encoded, so they are not part of it.
    if (key == nullptr || key->GetKeyType() != quenlix::MATRIX_KEY_TYPE)
      continue;
    rzwire::MatrixKey out;
    out.time = key->GetTime();
    out.matrix = MatrixOf(static_cast<const quenlix::C3DMatrixKey*>(key)->GetMatrix());
    m_keys.push_back(out);
  }
  rzwire::EncodeKeys(m_keys, writer);
  switch (type) {
    case rzwire::kObjectCamera: {
      rzwire::Camera camera;
      ReadCamera(*static_cast<const quenlix::C3DCamera*>(object), camera);
      rzwire::EncodeCamera(camera, writer);
      break;
    }
    case rzwire::kObjectMesh:
      WriteMesh(*static_cast<const quenlix::C3DObject*>(object), writer);
      break;
    case rzwire::kObjectInstance: {
      const auto* instance = static_cast<const quenlix::C3DInstanceObject*>(object);
      const quenlix::C3DSceneNode* source = instance->GetSource();
      // An instance whose source is gone writes -1 here, followed by the record it kept.
      writer.I32(IndexOf(source));
      // The source's record: from the source node, or kept by the instance once its source left.
      WriteRecord(source != nullptr ? source->GetCustomData() : &instance->GetDetachedSourceData(), writer);
      break;
    }
    // Groups and nodes without an object end with their keys.
    default:
      break;
  }
}

void SceneWriter::WriteMesh(const quenlix::C3DObject& object, rzwire::Writer& writer) {
  m_gatheredPoints.clear();
  m_gatheredFaces.clear();
  m_mesh.faceMode = object.GetFaceMode();
  m_mesh.points = PointsOf(object.GetPointList());
  m_mesh.faces = FacesOf(object.GetFaceList());
  m_mesh.uvwChannels.clear();
  m_mesh.normalChannels.clear();
  // Channel faces are the heads of the SDK's face records: read in place, a record apart.
  auto channelFaces = [](const rzwire::ListView<rzwire::Face>& faces) {
    return rzwire::ListView<rzwire::ChannelFace>(faces.data, faces.count, faces.stride);
  };
  const quenlix::CChannelList* channels = object.GetChannels();
  for (int i = 0; channels != nullptr && i < channels->GetCount(); ++i) {
    const quenlix::CChannel* channel = channels->GetChannel(i);
    if (channel == nullptr)
      continue;
    if (channel->GetChannelType() == quenlix::CHANNEL_UVW) {
      const auto* uvw = static_cast<const quenlix::CUVWChannel*>(channel);
      m_mesh.uvwChannels.push_back(rzwire::ChannelView{uvw->GetMapChannel(),
                                                       channelFaces(FacesOf(uvw->GetUVWFaceList())),
                                                       PointsOf(uvw->GetUVWPointList())});
    } else if (channel->GetChannelType() == quenlix::CHANNEL_SPEC_NORMAL) {
      const auto* normals = static_cast<const quenlix::CSpecNormalChannel*>(channel);
      m_mesh.normalChannels.push_back(rzwire::ChannelView{normals->GetSmoothingGroups(),
                                                          channelFaces(FacesOf(normals->GetNormalFaceList())),
                                                          PointsOf(normals->GetNormalVectorList())});
    }
  }
  // A large mesh's face lists are summarised once, as it is counted, and not again as it is
  // written: a pass over each of them fewer.
  if (m_mesh.faces.count < kSummaryKeptFrom) {
    rzwire::EncodeMesh(m_mesh, writer);
    return;
  }
  if (writer.Counting()) {
    rzwire::SummarizeMesh(m_mesh, m_summary, kSummaryThreads);
    rzwire::EncodeMesh(m_mesh, writer, m_summary);
    std::lock_guard<std::mutex> lock(m_index.summariesMutex);
    m_index.summaries.emplace(&object, m_summary);
    return;
  }
  rzwire::MeshSummary* kept = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_index.summariesMutex);
    const auto found = m_index.summaries.find(&object);
    if (found != m_index.summaries.end())
      kept = &found->second;
  }
  if (kept != nullptr)
    rzwire::EncodeMesh(m_mesh, writer, *kept);
  else
    rzwire::EncodeMesh(m_mesh, writer);
}

void SceneWriter::WriteMaterial(const quenlix::C3DMaterial& material, rzwire::Writer& writer) {
  m_material = rzwire::Material();
  ReadMaterial(material, m_images, m_material);
  rzwire::EncodeMaterial(m_material, writer);
}

void SceneWriter::WriteRecord(const quenlix::CCustomData* data, rzwire::Writer& writer) {
  const void* block = nullptr;
  std::size_t size = 0;
  const std::uint8_t* bytes = nullptr;
  if (data != nullptr && data->GetBinary(kRecordTag, block, size))
    bytes = static_cast<const std::uint8_t*>(block);
  // Decoding serves only as a check here: a good block goes out with the bytes it was stored in,
  // and a missing or malformed one becomes a single false.
  const bool valid = bytes != nullptr && rzwire::RecordFromBytes(bytes, size, m_record);
  writer.Bool(valid);
  if (valid)
    rzwire::EncodeSizedRecord(bytes, size, writer);
}

void SceneWriter::WriteText(const quenlix::CXWString& text, rzwire::Writer& writer) {
  const quenlix::XWChar* units = text.GetBuffer();
  // The buffer keeps its memory between calls, which spares an allocation for most names.
  m_units.resize(text.GetLength());
  for (std::size_t i = 0; i < m_units.size(); ++i)
    m_units[i] = static_cast<char16_t>(units[i]);
  rzwire::Utf16ToUtf8(m_units, m_text);
  writer.Text(m_text);
}

// Gives -1 for null and for a node that the walk in the constructor did not meet.
std::int32_t SceneWriter::IndexOf(const quenlix::C3DSceneNode* node) const {
  auto found = node != nullptr ? m_index.indexOf.find(node) : m_index.indexOf.end();
  return found != m_index.indexOf.end() ? found->second : -1;
}

rzwire::ListView<rzwire::Vec3> SceneWriter::PointsOf(const quenlix::C3DPointList* list) {
  const std::uint32_t count = list != nullptr ? list->GetSize() : 0;
  if (count == 0)
    return {};
  auto get = [](const quenlix::C3DPointList& l, std::uint32_t i) { return l.GetPoint(i); };
  if (const quenlix::C3DPoint* block = Contiguous<quenlix::C3DPoint>(*list, count, get))
    return rzwire::ListView<rzwire::Vec3>(block, count, sizeof(quenlix::C3DPoint));
  // The returned view points into this list's own heap array, which stays in place when later
  // channels add further lists.
  std::vector<rzwire::Vec3>& points = m_gatheredPoints.emplace_back(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const quenlix::C3DPoint* point = list->GetPoint(i);
    // A null point keeps its default value and its place, so the indices in the faces still fit.
    if (point != nullptr)
      points[i] = rzwire::Vec3{point->x, point->y, point->z};
  }
  return points;
}

rzwire::ListView<rzwire::Face> SceneWriter::FacesOf(const quenlix::CFaceList* list) {
  const std::uint32_t count = list != nullptr ? list->GetSize() : 0;
  if (count == 0)
    return {};
  if (const quenlix::CFaceRecord* block = FaceBlock(*list, count))
    return rzwire::ListView<rzwire::Face>(block, count, sizeof(quenlix::CFaceRecord));
  std::vector<rzwire::Face>& faces = m_gatheredFaces.emplace_back(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const quenlix::CFaceRecord* record = list->GetFaceRecord(i);
    // Skipping leaves a default face in this place, so the count and the positions of later faces
    // do not shift.
    if (record == nullptr)
      continue;
    rzwire::Face& face = faces[i];
    for (int k = 0; k < 3; ++k)
      face.index[k] = record->index[k];
    face.flags = record->flags;
    face.materialId = record->materialId;
    face.backMaterialId = record->backMaterialId;
  }
  return faces;
}

}  // namespace syncdata
