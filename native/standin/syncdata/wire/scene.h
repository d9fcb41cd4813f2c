// The scene as the sender serialises it and the receiver reads it: plain data, and its byte form
// (docs/protocol.md, "Scene"). Nodes come in the scene's walk order (parents before children),
// so a node's parent is an earlier node.
#ifndef RZWIRE_SCENE_H
#define RZWIRE_SCENE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/blocklist.h"
#include "wire/boxed.h"
#include "wire/bytes.h"
#include "wire/imagedigest.h"
#include "wire/text.h"
#include "wire/record.h"

namespace rzwire {

// The object a node carries; the numbers are the scene SDK's object types.
enum NodeObject : std::uint8_t {
  kObjectNone = 0,
  kObjectGroup = 1,
  kObjectCamera = 2,
  kObjectMesh = 3,
  kObjectInstance = 4,
};

// A normal face with this flag has no normals; its indices mean nothing.
constexpr std::uint32_t kFaceFlagNoNormals = 2;
constexpr std::uint32_t kNoBackMaterial = 0xFFFFFFFFu;

using Matrix = std::array<float, 16>;
Matrix IdentityMatrix();

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

struct Face {
  std::uint32_t index[3] = {0, 0, 0};
  std::uint32_t flags = 0;
  std::uint32_t materialId = 0;
  std::uint32_t backMaterialId = kNoBackMaterial;
};

struct ChannelFace {
  std::uint32_t index[3] = {0, 0, 0};
  std::uint32_t flags = 0;
};

struct UvwChannel {
  std::uint32_t mapChannel = 0;
  std::vector<ChannelFace> faces;  // one per face of the mesh
  std::vector<Vec3> points;        // (u, v, w)
};

struct NormalChannel {
  std::uint32_t smoothingGroups = 0;
  std::vector<ChannelFace> faces;  // one per face of the mesh
  std::vector<Vec3> vectors;
};

struct Mesh {
  std::int32_t faceMode = 1;  // 1 one-sided, 2 two-sided
  std::vector<Vec3> points;
  std::vector<Face> faces;
  std::vector<UvwChannel> uvwChannels;
  std::vector<NormalChannel> normalChannels;
};

// A list as the encoder reads it, where it already lies: count elements whose wire form (the
// 4-byte values of T) heads each of them, stride bytes apart. A list of larger records (the
// scene SDK's faces, read as channel faces) goes out without being copied first.
template <typename T>
struct ListView {
  ListView() = default;
  ListView(const std::vector<T>& list) : data(list.data()), count(list.size()) {}
  ListView(const void* first, std::size_t size, std::size_t step) : data(first), count(size), stride(step) {}

  const void* data = nullptr;
  std::size_t count = 0;
  std::size_t stride = sizeof(T);
};

// A UVW channel (value: its map channel) or a normal channel (value: its smoothing groups).
struct ChannelView {
  std::uint32_t value = 0;
  ListView<ChannelFace> faces;
  ListView<Vec3> points;  // (u, v, w), or the normal vectors
};

// A mesh whose lists lie elsewhere; it encodes as a Mesh with the same lists.
struct MeshView {
  std::int32_t faceMode = 1;
  ListView<Vec3> points;
  ListView<Face> faces;
  std::vector<ChannelView> uvwChannels;
  std::vector<ChannelView> normalChannels;
};

struct Camera {
  std::int32_t projection = 0;
  double fov = 0.0;
  double nearClip = 0.0;
  double farClip = 0.0;
  double focusDistance = 0.0;
};

struct MatrixKey {
  std::int32_t time = 0;
  Matrix matrix = IdentityMatrix();
};

struct Instance {
  // The node repeated, when it is in the same scene; -1 otherwise.
  std::int32_t sourceIndex = -1;
  // The source's record: from the source node, or kept by the instance once its source left.
  bool hasSourceRecord = false;
  SyncRecord sourceRecord;
};

struct SceneNode {
  std::int32_t parent = -1;  // index of an earlier node, -1 at the root
  std::string name;          // UTF-8
  bool hasRecord = false;
  SyncRecord record;
  NodeObject object = kObjectNone;
  std::vector<MatrixKey> keys;
  Mesh mesh;  // kObjectMesh, unless decoded with MeshLists::kChecked
  // kObjectMesh: where the mesh's bytes (EncodeMesh) lie in the scene's bytes, as decoded.
  std::uint64_t meshOffset = 0;
  std::uint64_t meshLength = 0;
  Camera camera;             // kObjectCamera
  Boxed<Instance> instance;  // kObjectInstance; most nodes are none
};

// Map properties 1, 2 and 4 as bits of the same value.
struct MaterialMap {
  std::string path;  // UTF-8
  std::uint32_t flags = 0;
  std::int32_t type = 0;
  std::int32_t projection = 0;
  std::uint32_t channel = 0;
  std::uint8_t propertyValues = 0;
  std::uint8_t propertiesSet = 0;
  Matrix matrix = IdentityMatrix();
  // The content of the image the path names, when the sender could read it.
  bool hasImage = false;
  ImageDigest image{};
};

// Colours as one number each: red in the low byte, alpha in the high byte.
struct Material {
  std::uint32_t materialId = 0;
  std::string name;  // UTF-8
  std::uint32_t diffuse = 0;
  std::uint32_t ambient = 0;
  std::uint32_t specular = 0;
  float specularFactor = 0.0f;
  float reflection = 0.0f;
  float refraction = 0.0f;
  float transparency = 0.0f;
  float smoothAngle = 0.0f;
  bool hasSubstitution = false;
  std::string substitution;  // UTF-8, the text kept under the custom-data key 0x4E537562
  bool hasRecord = false;
  SyncRecord record;
  std::vector<MaterialMap> maps;
};

struct SceneModel {
  std::string fileName;  // UTF-8
  std::int32_t unit = 0;
  double scale = 1.0;
  // Made one by one as their bytes arrive; a node never moves once made.
  BlockList<SceneNode> nodes;
  std::vector<Material> materials;
};

void EncodeScene(const SceneModel& scene, Writer& writer);
// Reads and validates a whole scene (indices inside their lists, counts within what follows,
// nothing left over). On false, scene is unspecified and problem says what was wrong.
bool DecodeScene(const std::uint8_t* bytes, std::size_t size, SceneModel& scene, std::string& problem);
// The same from a reader, which may take the scene in pieces as they arrive.
bool DecodeScene(Reader& reader, SceneModel& scene, std::string& problem);
// What DecodeScene does with the meshes' lists: keeps them in their nodes, or checks them as
// they pass and keeps only where each mesh lies (meshOffset, meshLength), so that a store that
// writes the scene's bytes through needs no memory for the geometry.
enum class MeshLists { kKept, kChecked };
bool DecodeScene(Reader& reader, SceneModel& scene, std::string& problem, MeshLists lists);
// The bytes EncodeScene will write, counted without writing them.
// What the encoder learns of a mesh's face lists in one pass over each (the largest index, the
// runs of each per-face value, whether a channel's indices are the mesh's own): the summary of
// the mesh's faces, then of each channel's, UVW channels first.
struct FaceListSummary {
  std::uint32_t largest = 0;
  std::size_t runs[3] = {0, 0, 0};
  bool sameIndices = true;
};
struct MeshSummary {
  bool known = false;
  std::vector<FaceListSummary> lists;
};

std::uint64_t EncodedSceneSize(const SceneModel& scene);

// The parts, for stores that keep them.
void EncodeMesh(const Mesh& mesh, Writer& writer);
void EncodeMesh(const MeshView& mesh, Writer& writer);
// The same, with the summary of its face lists taken from summary when it is known, else made and
// kept there: a mesh counted and then written passes over its faces once less. The mesh must not
// change in between.
void EncodeMesh(const MeshView& mesh, Writer& writer, MeshSummary& summary);
// Makes the summary EncodeMesh would make: a list of facesPerRange faces or more in ranges side
// by side, on up to threads threads (the calling one among them), since reading the faces is
// mostly waiting for memory.
constexpr std::size_t kFacesPerSummaryRange = 1u << 20;
void SummarizeMesh(const MeshView& mesh, MeshSummary& summary, std::size_t threads,
                   std::size_t facesPerRange = kFacesPerSummaryRange);
bool DecodeMesh(Reader& reader, Mesh& mesh, std::string& problem);
void EncodeCamera(const Camera& camera, Writer& writer);
bool DecodeCamera(Reader& reader, Camera& camera);
void EncodeKeys(const std::vector<MatrixKey>& keys, Writer& writer);
bool DecodeKeys(Reader& reader, std::vector<MatrixKey>& keys);
void EncodeMaterial(const Material& material, Writer& writer);
// mapsNameImages false: the form before a map could name its image's content (the receiver's
// older document files); such maps name none.
bool DecodeMaterial(Reader& reader, Material& material, std::string& problem, bool mapsNameImages = true);

}  // namespace rzwire

#endif  // RZWIRE_SCENE_H
