#include "wire/scene.h"

#include <algorithm>
#include <initializer_list>

#include "wire/freshmemory.h"

namespace rzwire {

namespace {

// No list may hold more elements than this, whatever the bytes would allow.
constexpr std::uint32_t kMaxElements = 1u << 28;
constexpr std::size_t kVec3Bytes = 12;
constexpr std::size_t kFaceBytes = 24;
constexpr std::size_t kChannelFaceBytes = 16;
constexpr std::size_t kKeyBytes = 4 + 16 * 4;
constexpr std::size_t kMinNodeBytes = 4 + 4 + 1 + 1 + 4;
constexpr std::size_t kMinMaterialBytes = 4 + 4 + 3 * 4 + 5 * 4 + 1 + 1 + 4;
constexpr std::size_t kMinMapBytes = 4 + 4 + 4 + 4 + 4 + 1 + 1 + 16 * 4 + 1;

bool Problem(Reader& reader, std::string& problem, const std::string& text) {
  if (problem.empty())
    problem = text;
  return reader.Fail();
}

// The lists below go to the wire as they lie in memory: their structs are runs of 4-byte
// values in wire order.
static_assert(sizeof(Vec3) == kVec3Bytes && sizeof(Face) == kFaceBytes &&
                  sizeof(ChannelFace) == kChannelFaceBytes,
              "the lists' structs are their wire form");

// A list of count elements of elementBytes each, read straight into its storage a stretch at a
// time, as its bytes arrive: each stretch is still in the cache when it is overwritten right
// after the elements' construction wrote it. The storage is made as large as the bytes that
// have arrived of the whole block, or twice what the list holds: memory follows what arrived,
// never what the count announces, and a list that follows as long a part of the block is made
// at once.
template <typename T>
bool DecodeList(Reader& reader, std::vector<T>& list, std::size_t elementBytes) {
  std::uint32_t count = 0;
  if (!reader.ListCount(count, elementBytes, kMaxElements))
    return false;
  constexpr std::size_t kStretch = (32u << 10) / sizeof(T);
  list.clear();
  while (list.size() < count) {
    const std::size_t done = list.size();
    const std::uint64_t left = std::uint64_t{count - done} * elementBytes;
    const std::uint64_t atHand =
        reader.AtHand(std::min<std::uint64_t>(left, kStretch * elementBytes)) / elementBytes;
    if (atHand == 0) {
      if (!reader.Await())
        return false;
      continue;
    }
    const std::size_t stretch =
        static_cast<std::size_t>(std::min<std::uint64_t>({atHand, count - done, kStretch}));
    if (list.capacity() < done + stretch) {
      const std::uint64_t arrived = reader.Arrived(left) / elementBytes;
      GrowFresh(list, static_cast<std::size_t>(std::min<std::uint64_t>(
                          count, std::max<std::uint64_t>({done + stretch, 2 * list.capacity(), arrived}))));
    }
    list.resize(done + stretch);
    if (!reader.Words32(list.data() + done, stretch * (sizeof(T) / 4)))
      return false;
  }
  return true;
}

template <typename T>
void EncodeList(const ListView<T>& list, Writer& writer) {
  writer.U32(static_cast<std::uint32_t>(list.count));
  writer.Words32(list.data, list.count, sizeof(T) / 4, list.stride);
}

bool DecodeVec3s(Reader& reader, std::vector<Vec3>& points) {
  return DecodeList(reader, points, kVec3Bytes);
}

void EncodeMatrix(const Matrix& matrix, Writer& writer) {
  for (float value : matrix)
    writer.F32(value);
}

bool DecodeMatrix(Reader& reader, Matrix& matrix) {
  for (float& value : matrix)
    reader.F32(value);
  return !reader.Failed();
}

bool DecodeChannelFaces(Reader& reader, std::vector<ChannelFace>& faces) {
  return DecodeList(reader, faces, kChannelFaceBytes);
}

// The largest index the faces name, all of them read without a branch so that the loop runs at
// memory speed; faces with the skipped flag count as naming 0.
template <typename FaceT>
std::uint32_t LargestIndex(const std::vector<FaceT>& faces, std::uint32_t skippedFlag) {
  std::uint32_t largest = 0;
  for (const FaceT& face : faces) {
    const std::uint32_t keep = (face.flags & skippedFlag) != 0 ? 0u : ~0u;
    const std::uint32_t named = std::max(face.index[0], std::max(face.index[1], face.index[2]));
    largest = std::max(largest, named & keep);
  }
  return largest;
}

// The first face that names an index past points, for the message; one is known to.
template <typename FaceT>
std::string FirstIndexPast(const std::vector<FaceT>& faces, std::size_t points, std::uint32_t skippedFlag,
                           const char* prefix) {
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if ((faces[i].flags & skippedFlag) != 0)
      continue;
    for (std::uint32_t index : faces[i].index) {
      if (index >= points) {
        return prefix + std::to_string(i) + " names point " + std::to_string(index) + " of " +
               std::to_string(points);
      }
    }
  }
  return prefix;
}

// Faces must name points of their list only.
template <typename FaceT>
bool CheckIndices(Reader& reader, std::string& problem, const std::vector<FaceT>& faces, std::size_t points,
                  std::uint32_t skippedFlag, const char* prefix) {
  if (faces.empty() || (points != 0 && LargestIndex(faces, skippedFlag) < points))
    return true;
  if (points == 0 && skippedFlag != 0 && std::all_of(faces.begin(), faces.end(), [&](const FaceT& face) {
        return (face.flags & skippedFlag) != 0;
      }))
    return true;
  return Problem(reader, problem, FirstIndexPast(faces, points, skippedFlag, prefix));
}

// Channel faces must match the mesh's faces one to one and name points of their channel.
bool CheckChannelFaces(Reader& reader, std::string& problem, const char* what,
                       const std::vector<ChannelFace>& faces, std::size_t meshFaces, std::size_t points,
                       bool skipNoNormals) {
  if (faces.size() != meshFaces) {
    return Problem(reader, problem,
                   std::string(what) + " channel has " + std::to_string(faces.size()) + " faces for " +
                       std::to_string(meshFaces) + " mesh faces");
  }
  const std::string prefix = std::string(what) + " face ";
  return CheckIndices(reader, problem, faces, points, skipNoNormals ? kFaceFlagNoNormals : 0u,
                      prefix.c_str());
}

// A list read a stretch at a time into scratch, each stretch handed to visit(first, n, index of
// first) and then overwritten: a mesh is checked as it passes without its lists being kept.
template <typename T, typename Visit>
bool PassList(Reader& reader, std::size_t elementBytes, std::vector<T>& scratch, std::uint32_t& count,
              Visit visit) {
  if (!reader.ListCount(count, elementBytes, kMaxElements))
    return false;
  constexpr std::size_t kStretch = (32u << 10) / sizeof(T);
  if (scratch.size() < kStretch)
    scratch.resize(kStretch);
  for (std::size_t done = 0; done < count;) {
    const std::size_t stretch = std::min<std::size_t>(kStretch, count - done);
    if (!reader.Words32(scratch.data(), stretch * (sizeof(T) / 4)))
      return false;
    visit(scratch.data(), stretch, done);
    done += stretch;
  }
  return true;
}

// The largest index a run of faces names (faces with the skipped flag name none), and the first
// face that names it, for the message.
struct LargestNamed {
  bool any = false;  // a face names a point at all
  std::uint32_t index = 0;
  std::size_t face = 0;

  template <typename FaceT>
  void Add(const FaceT* faces, std::size_t count, std::size_t first, std::uint32_t skippedFlag) {
    for (std::size_t i = 0; i < count; ++i) {
      if ((faces[i].flags & skippedFlag) != 0)
        continue;
      const std::uint32_t named = std::max(faces[i].index[0], std::max(faces[i].index[1], faces[i].index[2]));
      if (!any || named > index) {
        any = true;
        index = named;
        face = first + i;
      }
    }
  }
  bool Within(std::uint32_t points) const { return !any || index < points; }
  std::string Past(const std::string& prefix, std::uint32_t points) const {
    return prefix + std::to_string(face) + " names point " + std::to_string(index) + " of " +
           std::to_string(points);
  }
};

// Scratch storage of PassMesh, made once for a whole scene.
struct PassScratch {
  std::vector<Vec3> points;
  std::vector<Face> faces;
  std::vector<ChannelFace> channelFaces;
};

// Reads and checks a mesh as DecodeMesh does, keeping none of its lists. Faces are checked as
// they pass, since the point count comes first; channel faces name points that follow them, so
// only the largest index they name is kept until the channel's points are counted.
bool PassMesh(Reader& reader, PassScratch& scratch, std::string& problem) {
  std::int32_t faceMode = 0;
  std::uint32_t points = 0;
  std::uint32_t faces = 0;
  const auto ignore = [](const void*, std::size_t, std::size_t) {};
  if (!reader.I32(faceMode) || !PassList(reader, kVec3Bytes, scratch.points, points, ignore))
    return false;
  std::string past;
  const bool facesRead = PassList(reader, kFaceBytes, scratch.faces, faces,
                                  [&](const Face* run, std::size_t n, std::size_t first) {
                                    if (!past.empty())
                                      return;
                                    LargestNamed named;
                                    named.Add(run, n, first, 0u);
                                    if (!named.Within(points)) {
                                      // The first face of the run past the points, as DecodeMesh names it.
                                      for (std::size_t i = 0; i < n && past.empty(); ++i) {
                                        LargestNamed one;
                                        one.Add(run + i, 1, first + i, 0u);
                                        if (!one.Within(points))
                                          past = one.Past("face ", points);
                                      }
                                    }
                                  });
  if (!facesRead)
    return false;
  if (!past.empty())
    return Problem(reader, problem, past);
  for (const bool normals : {false, true}) {
    std::uint32_t channels = 0;
    if (!reader.Count(channels, 4 + 4 + 4, kMaxElements))
      return false;
    const char* what = normals ? "normal" : "UVW";
    const std::uint32_t skipped = normals ? kFaceFlagNoNormals : 0u;
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint32_t value = 0;
      std::uint32_t channelFaces = 0;
      std::uint32_t channelPoints = 0;
      LargestNamed named;
      if (!reader.U32(value) ||
          !PassList(reader, kChannelFaceBytes, scratch.channelFaces, channelFaces,
                    [&](const ChannelFace* run, std::size_t n, std::size_t first) {
                      named.Add(run, n, first, skipped);
                    }) ||
          !PassList(reader, kVec3Bytes, scratch.points, channelPoints, ignore)) {
        return false;
      }
      if (channelFaces != faces) {
        return Problem(reader, problem,
                       std::string(what) + " channel has " + std::to_string(channelFaces) + " faces for " +
                           std::to_string(faces) + " mesh faces");
      }
      if (!named.Within(channelPoints))
        return Problem(reader, problem, named.Past(std::string(what) + " face ", channelPoints));
    }
  }
  return true;
}

void EncodeRecordField(bool has, const SyncRecord& record, Writer& writer) {
  writer.Bool(has);
  if (has)
    EncodeSizedRecord(record, writer);
}

bool DecodeRecordField(Reader& reader, bool& has, SyncRecord& record) {
  if (!reader.Bool(has))
    return false;
  return !has || DecodeSizedRecord(reader, record);
}

void EncodeNode(const SceneNode& node, Writer& writer) {
  writer.I32(node.parent);
  writer.Text(node.name);
  EncodeRecordField(node.hasRecord, node.record, writer);
  writer.U8(node.object);
  EncodeKeys(node.keys, writer);
  switch (node.object) {
    case kObjectCamera:
      EncodeCamera(node.camera, writer);
      break;
    case kObjectMesh:
      EncodeMesh(node.mesh, writer);
      break;
    case kObjectInstance:
      writer.I32(node.instance->sourceIndex);
      EncodeRecordField(node.instance->hasSourceRecord, node.instance->sourceRecord, writer);
      break;
    default:
      break;
  }
}

bool DecodeNode(Reader& reader, SceneNode& node, std::string& problem, PassScratch* passed) {
  std::uint8_t object = 0;
  if (!reader.I32(node.parent) || !reader.Text(node.name, kMaxTextBytes) ||
      !DecodeRecordField(reader, node.hasRecord, node.record) || !reader.U8(object)) {
    return false;
  }
  if (object > kObjectInstance)
    return Problem(reader, problem, "unknown object type " + std::to_string(object));
  node.object = static_cast<NodeObject>(object);
  if (!DecodeKeys(reader, node.keys))
    return false;
  switch (node.object) {
    case kObjectCamera:
      return DecodeCamera(reader, node.camera);
    case kObjectMesh: {
      node.meshOffset = reader.Consumed();
      const bool decoded =
          passed != nullptr ? PassMesh(reader, *passed, problem) : DecodeMesh(reader, node.mesh, problem);
      node.meshLength = reader.Consumed() - node.meshOffset;
      return decoded;
    }
    case kObjectInstance:
      return reader.I32(node.instance->sourceIndex) &&
             DecodeRecordField(reader, node.instance->hasSourceRecord, node.instance->sourceRecord);
    default:
      return true;
  }
}

void EncodeMap(const MaterialMap& map, Writer& writer) {
  writer.Text(map.path);
  writer.U32(map.flags);
  writer.I32(map.type);
  writer.I32(map.projection);
  writer.U32(map.channel);
  writer.U8(map.propertyValues);
  writer.U8(map.propertiesSet);
  EncodeMatrix(map.matrix, writer);
  writer.Bool(map.hasImage);
  if (map.hasImage)
    writer.Bytes(map.image.data(), map.image.size());
}

bool DecodeMap(Reader& reader, MaterialMap& map, bool namesImage) {
  reader.Text(map.path, kMaxTextBytes);
  reader.U32(map.flags);
  reader.I32(map.type);
  reader.I32(map.projection);
  reader.U32(map.channel);
  reader.U8(map.propertyValues);
  reader.U8(map.propertiesSet);
  map.hasImage = false;
  map.image = ImageDigest{};
  if (!DecodeMatrix(reader, map.matrix))
    return false;
  if (!namesImage)
    return true;
  if (!reader.Bool(map.hasImage))
    return false;
  return !map.hasImage || reader.Bytes(map.image.data(), map.image.size());
}

// The next element of a list of count materials, made once its bytes are about to be read: an
// element takes many times the fewest bytes it comes in, so a list made whole from its count
// would grow memory far faster than the bytes arrive. The list grows to as many bytes as
// have arrived of the block, or to twice its size.
template <typename T>
T& AddElement(Reader& reader, std::vector<T>& list, std::size_t count) {
  if (list.size() == list.capacity()) {
    const std::size_t done = list.size();
    GrowFresh(list, static_cast<std::size_t>(std::min<std::uint64_t>(
                        count, std::max<std::uint64_t>({done + 1, 2 * done, reader.Arrived() / sizeof(T)}))));
  }
  return list.emplace_back();
}

}  // namespace

Matrix IdentityMatrix() {
  Matrix matrix{};
  for (int i = 0; i < 16; i += 5)
    matrix[static_cast<std::size_t>(i)] = 1.0f;
  return matrix;
}

void EncodeMesh(const Mesh& mesh, Writer& writer) {
  MeshView view;
  view.faceMode = mesh.faceMode;
  view.points = mesh.points;
  view.faces = mesh.faces;
  for (const UvwChannel& channel : mesh.uvwChannels)
    view.uvwChannels.push_back(ChannelView{channel.mapChannel, channel.faces, channel.points});
  for (const NormalChannel& channel : mesh.normalChannels)
    view.normalChannels.push_back(ChannelView{channel.smoothingGroups, channel.faces, channel.vectors});
  EncodeMesh(view, writer);
}

void EncodeMesh(const MeshView& mesh, Writer& writer) {
  writer.I32(mesh.faceMode);
  EncodeList(mesh.points, writer);
  EncodeList(mesh.faces, writer);
  for (const std::vector<ChannelView>* channels : {&mesh.uvwChannels, &mesh.normalChannels}) {
    writer.U32(static_cast<std::uint32_t>(channels->size()));
    for (const ChannelView& channel : *channels) {
      writer.U32(channel.value);
      EncodeList(channel.faces, writer);
      EncodeList(channel.points, writer);
    }
  }
}

bool DecodeMesh(Reader& reader, Mesh& mesh, std::string& problem) {
  if (!reader.I32(mesh.faceMode) || !DecodeVec3s(reader, mesh.points))
    return false;
  if (!DecodeList(reader, mesh.faces, kFaceBytes))
    return false;
  if (!CheckIndices(reader, problem, mesh.faces, mesh.points.size(), 0u, "face "))
    return false;
  std::uint32_t count = 0;
  const std::size_t minChannelBytes = 4 + 4 + 4;
  if (!reader.Count(count, minChannelBytes, kMaxElements))
    return false;
  mesh.uvwChannels.resize(count);
  for (UvwChannel& channel : mesh.uvwChannels) {
    if (!reader.U32(channel.mapChannel) || !DecodeChannelFaces(reader, channel.faces) ||
        !DecodeVec3s(reader, channel.points) ||
        !CheckChannelFaces(reader, problem, "UVW", channel.faces, mesh.faces.size(), channel.points.size(),
                           false)) {
      return false;
    }
  }
  if (!reader.Count(count, minChannelBytes, kMaxElements))
    return false;
  mesh.normalChannels.resize(count);
  for (NormalChannel& channel : mesh.normalChannels) {
    if (!reader.U32(channel.smoothingGroups) || !DecodeChannelFaces(reader, channel.faces) ||
        !DecodeVec3s(reader, channel.vectors) ||
        !CheckChannelFaces(reader, problem, "normal", channel.faces, mesh.faces.size(),
                           channel.vectors.size(), true)) {
      return false;
    }
  }
  return true;
}

void EncodeCamera(const Camera& camera, Writer& writer) {
  writer.I32(camera.projection);
  writer.F64(camera.fov);
  writer.F64(camera.nearClip);
  writer.F64(camera.farClip);
  writer.F64(camera.focusDistance);
}

bool DecodeCamera(Reader& reader, Camera& camera) {
  reader.I32(camera.projection);
  reader.F64(camera.fov);
  reader.F64(camera.nearClip);
  reader.F64(camera.farClip);
  reader.F64(camera.focusDistance);
  return !reader.Failed();
}

void EncodeKeys(const std::vector<MatrixKey>& keys, Writer& writer) {
  writer.U32(static_cast<std::uint32_t>(keys.size()));
  for (const MatrixKey& key : keys) {
    writer.I32(key.time);
    EncodeMatrix(key.matrix, writer);
  }
}

bool DecodeKeys(Reader& reader, std::vector<MatrixKey>& keys) {
  std::uint32_t count = 0;
  if (!reader.Count(count, kKeyBytes, kMaxElements))
    return false;
  keys.resize(count);
  for (MatrixKey& key : keys) {
    if (!reader.I32(key.time) || !DecodeMatrix(reader, key.matrix))
      return false;
  }
  return true;
}

void EncodeMaterial(const Material& material, Writer& writer) {
  writer.U32(material.materialId);
  writer.Text(material.name);
  writer.U32(material.diffuse);
  writer.U32(material.ambient);
  writer.U32(material.specular);
  writer.F32(material.specularFactor);
  writer.F32(material.reflection);
  writer.F32(material.refraction);
  writer.F32(material.transparency);
  writer.F32(material.smoothAngle);
  writer.Bool(material.hasSubstitution);
  if (material.hasSubstitution)
    writer.Text(material.substitution);
  EncodeRecordField(material.hasRecord, material.record, writer);
  writer.U32(static_cast<std::uint32_t>(material.maps.size()));
  for (const MaterialMap& map : material.maps)
    EncodeMap(map, writer);
}

bool DecodeMaterial(Reader& reader, Material& material, std::string& problem, bool mapsNameImages) {
  (void)problem;
  reader.U32(material.materialId);
  reader.Text(material.name, kMaxTextBytes);
  reader.U32(material.diffuse);
  reader.U32(material.ambient);
  reader.U32(material.specular);
  reader.F32(material.specularFactor);
  reader.F32(material.reflection);
  reader.F32(material.refraction);
  reader.F32(material.transparency);
  reader.F32(material.smoothAngle);
  if (!reader.Bool(material.hasSubstitution))
    return false;
  if (material.hasSubstitution && !reader.Text(material.substitution, kMaxTextBytes))
    return false;
  if (!DecodeRecordField(reader, material.hasRecord, material.record))
    return false;
  std::uint32_t count = 0;
  if (!reader.Count(count, mapsNameImages ? kMinMapBytes : kMinMapBytes - 1, kMaxElements))
    return false;
  material.maps.resize(count);
  for (MaterialMap& map : material.maps) {
    if (!DecodeMap(reader, map, mapsNameImages))
      return false;
  }
  return true;
}

void EncodeScene(const SceneModel& scene, Writer& writer) {
  writer.Text(scene.fileName);
  writer.I32(scene.unit);
  writer.F64(scene.scale);
  writer.U32(static_cast<std::uint32_t>(scene.nodes.size()));
  for (const SceneNode& node : scene.nodes)
    EncodeNode(node, writer);
  writer.U32(static_cast<std::uint32_t>(scene.materials.size()));
  for (const Material& material : scene.materials)
    EncodeMaterial(material, writer);
}

bool DecodeScene(const std::uint8_t* bytes, std::size_t size, SceneModel& scene, std::string& problem) {
  Reader reader(bytes, size);
  return DecodeScene(reader, scene, problem);
}

std::uint64_t EncodedSceneSize(const SceneModel& scene) {
  Writer counter = Writer::Counter();
  EncodeScene(scene, counter);
  return counter.Size();
}

bool DecodeScene(Reader& reader, SceneModel& scene, std::string& problem) {
  return DecodeScene(reader, scene, problem, MeshLists::kKept);
}

bool DecodeScene(Reader& reader, SceneModel& scene, std::string& problem, MeshLists lists) {
  problem.clear();
  PassScratch scratch;
  PassScratch* const passed = lists == MeshLists::kChecked ? &scratch : nullptr;
  std::uint32_t count = 0;
  if (!reader.Text(scene.fileName, kMaxTextBytes) || !reader.I32(scene.unit) || !reader.F64(scene.scale) ||
      !reader.ListCount(count, kMinNodeBytes, kMaxElements)) {
    if (problem.empty())
      problem = "truncated scene header";
    return false;
  }
  scene.nodes.clear();
  for (std::size_t i = 0; i < count; ++i) {
    SceneNode& node = scene.nodes.emplace_back();
    if (!DecodeNode(reader, node, problem, passed)) {
      problem = "node " + std::to_string(i) + ": " + (problem.empty() ? "truncated or malformed" : problem);
      return false;
    }
    if (node.parent < -1 || node.parent >= static_cast<std::int64_t>(i)) {
      problem = "node " + std::to_string(i) + ": parent index " + std::to_string(node.parent) +
                " is no earlier node";
      return false;
    }
    if (node.object == kObjectInstance &&
        (node.instance->sourceIndex < -1 || node.instance->sourceIndex >= static_cast<std::int64_t>(count) ||
         node.instance->sourceIndex == static_cast<std::int64_t>(i))) {
      problem = "node " + std::to_string(i) + ": instance source index " +
                std::to_string(node.instance->sourceIndex) + " outside the node list";
      return false;
    }
  }
  if (!reader.ListCount(count, kMinMaterialBytes, kMaxElements)) {
    problem = "truncated material count";
    return false;
  }
  scene.materials.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (!DecodeMaterial(reader, AddElement(reader, scene.materials, count), problem)) {
      problem =
          "material " + std::to_string(i) + ": " + (problem.empty() ? "truncated or malformed" : problem);
      return false;
    }
  }
  if (!reader.AtEnd()) {
    problem = std::to_string(reader.Left()) + " bytes after the scene";
    return false;
  }
  return true;
}

}  // namespace rzwire
