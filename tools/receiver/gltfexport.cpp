#include "gltfexport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

// tinygltf and the stb parts it brings are compiled here, in their header form, so that the
// Windows build needs no prebuilt library. The stb functions stay private to this file: a
// program that uses stb elsewhere does not clash with them.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>

namespace receiver {

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The one node above the document's: -90 degrees about X turns Z-up into Y-up.
const std::vector<double> kZUpToYUp = {-0.70710678118654752, 0.0, 0.0, 0.70710678118654752};
constexpr std::int32_t kBitmapMap = 1;
constexpr std::uint32_t kPreferredUvChannel = 1;
constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
// Instances of groups repeat nodes; a scene that nests such instances deeply could otherwise
// multiply without end.
constexpr std::size_t kMaxNodes = std::size_t{1} << 22;
constexpr const char* kImagesFolder = "images";

// JSON takes only valid UTF-8; whatever else a name holds becomes U+FFFD.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0u) == 0x80u;
      code = (code << 6) | (next & 0x3Fu);
    }
    valid = valid && !(length == 3 && code < 0x800) &&
            !(length == 4 && (code < 0x10000 || code > 0x10FFFF)) && !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The last part of a host path: either separator counts, as the host may be on Windows.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A relative path as a URI reference: everything but unreserved characters and "/" escaped.
std::string UriOf(const fs::path& relative) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (char c : relative.generic_u8string()) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0x0F];
    }
  }
  return uri;
}

using Vec3d = std::array<double, 3>;

double Dot(const Vec3d& a, const Vec3d& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3d Scaled(const Vec3d& a, double factor) {
  return {a[0] * factor, a[1] * factor, a[2] * factor};
}
Vec3d Minus(const Vec3d& a, const Vec3d& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
// False when the vector has no direction.
bool Normalise(Vec3d& a) {
  const double length = std::sqrt(Dot(a, a));
  if (!(length > 1e-30) || !std::isfinite(length))
    return false;
  a = Scaled(a, 1.0 / length);
  return true;
}
// A unit vector at right angles to the unit vector a.
Vec3d Perpendicular(const Vec3d& a) {
  Vec3d result = Cross(a, std::fabs(a[0]) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0});
  Normalise(result);
  return result;
}

// The rotation (unit quaternion x, y, z, w) of the orthonormal basis u, v, w (its columns).
std::vector<double> QuaternionOf(const Vec3d& u, const Vec3d& v, const Vec3d& w) {
  const double r00 = u[0], r10 = u[1], r20 = u[2];
  const double r01 = v[0], r11 = v[1], r21 = v[2];
  const double r02 = w[0], r12 = w[1], r22 = w[2];
  double x, y, z, s;
  double q_w;
  const double trace = r00 + r11 + r22;
  if (trace > 0) {
    s = std::sqrt(trace + 1.0) * 2;
    q_w = s / 4;
    x = (r21 - r12) / s;
    y = (r02 - r20) / s;
    z = (r10 - r01) / s;
  } else if (r00 > r11 && r00 > r22) {
    s = std::sqrt(1.0 + r00 - r11 - r22) * 2;
    q_w = (r21 - r12) / s;
    x = s / 4;
    y = (r01 + r10) / s;
    z = (r02 + r20) / s;
  } else if (r11 > r22) {
    s = std::sqrt(1.0 + r11 - r00 - r22) * 2;
    q_w = (r02 - r20) / s;
    x = (r01 + r10) / s;
    y = s / 4;
    z = (r12 + r21) / s;
  } else {
    s = std::sqrt(1.0 + r22 - r00 - r11) * 2;
    q_w = (r10 - r01) / s;
    x = (r02 + r20) / s;
    y = (r12 + r21) / s;
    z = s / 4;
  }
  const double length = std::sqrt(x * x + y * y + z * z + q_w * q_w);
  return {x / length, y / length, z / length, q_w / length};
}

// glTF takes a node matrix only when it is exactly translation, rotation and scale; the host's
// may shear. Its nearest such form (the rotation of its basis' Gram-Schmidt orthonormalisation)
// is always accepted, and equals the matrix whenever the matrix has that form.
void SetTransform(tinygltf::Node& node, const rzwire::Matrix& m) {
  for (float value : m) {
    if (!std::isfinite(value))
      return;
  }
  const Vec3d x{m[0], m[1], m[2]};
  const Vec3d y{m[4], m[5], m[6]};
  const Vec3d z{m[8], m[9], m[10]};
  const Vec3d translation{m[12], m[13], m[14]};

  Vec3d u = x;
  if (!Normalise(u)) {
    u = Cross(y, z);
    if (!Normalise(u))
      u = {1, 0, 0};
  }
  // A mirroring matrix gets its mirror as a negative X scale.
  if (Dot(x, Cross(y, z)) < 0)
    u = Scaled(u, -1.0);
  Vec3d v = Minus(y, Scaled(u, Dot(y, u)));
  if (!Normalise(v)) {
    v = Cross(z, u);
    if (!Normalise(v))
      v = Perpendicular(u);
  }
  const Vec3d w = Cross(u, v);

  if (translation[0] != 0 || translation[1] != 0 || translation[2] != 0) {
    node.translation = {translation[0], translation[1], translation[2]};
  }
  std::vector<double> rotation = QuaternionOf(u, v, w);
  if (rotation[0] != 0 || rotation[1] != 0 || rotation[2] != 0)
    node.rotation = rotation;
  const std::vector<double> scale = {Dot(x, u), Dot(y, v), Dot(z, w)};
  if (scale[0] != 1 || scale[1] != 1 || scale[2] != 1)
    node.scale = scale;
}

// The key a still picture shows: the one at time 0, else the first.
const rzwire::MatrixKey* KeyOf(const StoredNode& node) {
  for (const rzwire::MatrixKey& key : node.keys) {
    if (key.time == 0)
      return &key;
  }
  return node.keys.empty() ? nullptr : &node.keys.front();
}

bool Finite(const rzwire::Vec3& a) {
  return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

enum class ImageFormat { kOther, kPng, kJpeg };

ImageFormat FormatOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (in.gcount() == 8 && std::memcmp(head, kPng, 8) == 0)
    return ImageFormat::kPng;
  if (in.gcount() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    return ImageFormat::kJpeg;
  return ImageFormat::kOther;
}

bool ReadWhole(const fs::path& file, std::vector<unsigned char>& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWhole(const fs::path& file, const void* bytes, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  out.close();
  return !out.fail();
}

// Moves partial over target; partial is gone either way.
bool ReplaceFile(const fs::path& partial, const fs::path& target, std::error_code& error) {
  fs::rename(partial, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
  }
  return !error;
}

fs::path PartialOf(const fs::path& target) {
  return fs::u8path(target.u8string() + ".partial");
}

// The name of the copy (or the PNG) of source beside the glTF: its own name with a digest of its
// whole path, so that images of one name from two folders never take each other's place, also
// not across writes.
fs::path ImageName(const fs::path& source, const std::string& extension) {
  std::uint64_t digest = 0xCBF29CE484222325ull;  // FNV-1a
  for (char c : source.u8string()) {
    digest = (digest ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>((digest ^ (digest >> 32)) & 0xFFFFFFFFu));
  return fs::u8path(source.stem().u8string() + "-" + hex + extension);
}

// Whether target was made from source since source last changed.
bool UpToDate(const fs::path& source, const fs::path& target, bool sameSize) {
  std::error_code error;
  const auto targetTime = fs::last_write_time(target, error);
  if (error)
    return false;
  const auto sourceTime = fs::last_write_time(source, error);
  if (error || targetTime < sourceTime)
    return false;
  if (!sameSize)
    return true;
  const auto targetSize = fs::file_size(target, error);
  if (error)
    return false;
  const auto sourceSize = fs::file_size(source, error);
  return !error && sourceSize == targetSize;
}

void StbAppend(void* context, void* data, int size) {
  auto* bytes = static_cast<std::vector<unsigned char>*>(context);
  const auto* begin = static_cast<const unsigned char*>(data);
  bytes->insert(bytes->end(), begin, begin + size);
}

// Builds the glTF model of one document.
class GltfBuilder {
 public:
  GltfBuilder(const StoredDocument& document, fs::path textureFolder, fs::path gltfFolder)
      : m_document(document),
        m_textureFolder(std::move(textureFolder)),
        m_gltfFolder(std::move(gltfFolder)) {}

  tinygltf::Model Build();

 private:
  struct Pending {
    const StoredNode* node;
    int parent;  // glTF node index
    int chain;   // the instance sources being repeated here, an index into m_chain; -1: none
  };
  struct ChainLink {
    std::uint64_t sourceId;
    int up;
  };
  struct VertexKey {
    std::uint32_t point;
    std::uint32_t uv;
    std::uint64_t normal;  // a channel vector, or (1 << 32) + face for the face's own normal
    bool operator==(const VertexKey& other) const {
      return point == other.point && uv == other.uv && normal == other.normal;
    }
  };
  struct VertexKeyHash {
    std::size_t operator()(const VertexKey& key) const {
      std::uint64_t h = key.point;
      h = h * 0x9E3779B97F4A7C15ull ^ key.uv;
      h = h * 0x9E3779B97F4A7C15ull ^ key.normal;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };

  void LinkParents();
  void Walk(int root);
  void PlaceInstance(const StoredNode& instance, int index, int chain, std::vector<Pending>& stack);
  void PushChildren(std::uint64_t parentId, int parent, int chain, std::vector<Pending>& stack) const;
  bool InChain(int chain, std::uint64_t id) const;
  int AddNode(const StoredNode& node);
  int MeshOf(const StoredNode& node);
  int BuildMesh(const StoredNode& node);
  int MaterialOf(std::uint32_t materialId, bool doubleSided, bool hasUv);
  int TextureOf(const std::string& mapPath);
  bool ImageUri(const fs::path& source, std::string& uri);
  int CameraOf(const StoredNode& node);
  int AddAccessor(const void* data, std::size_t bytes, int target, int componentType, int type,
                  std::size_t count);

  const StoredDocument& m_document;
  fs::path m_textureFolder;
  fs::path m_gltfFolder;
  tinygltf::Model m_model;
  std::map<std::uint64_t, std::uint64_t> m_parentOf;  // 0: the root
  std::map<std::uint64_t, std::vector<const StoredNode*>> m_children;
  std::vector<ChainLink> m_chain;
  std::map<std::uint64_t, int> m_meshes;  // by node id; -1: nothing to draw
  std::map<std::uint32_t, const StoredMaterial*> m_materialsById;
  std::map<std::tuple<std::uint32_t, bool, bool>, int> m_materials;
  std::map<std::string, int> m_textures;  // by image source; -1: none
  int m_sampler = -1;
};

tinygltf::Model GltfBuilder::Build() {
  m_model.asset.version = "2.0";
  m_model.asset.generator = "RaZuzozEderad receiver";

  for (const auto& entry : m_document.materials) {
    const StoredMaterial& stored = entry.second;
    // Of two materials with one id, the one received last wins.
    const StoredMaterial*& slot = m_materialsById[stored.material.materialId];
    if (slot == nullptr || stored.exchange >= slot->exchange)
      slot = &stored;
  }

  std::string name = ValidUtf8(FileNameOf(m_document.fileName));
  if (name.empty())
    name = "document " + DocumentKey(m_document.documentId);
  tinygltf::Node root;
  root.name = name;
  root.rotation = kZUpToYUp;
  m_model.nodes.push_back(root);
  tinygltf::Scene scene;
  scene.name = name;
  scene.nodes.push_back(0);
  m_model.scenes.push_back(scene);
  m_model.defaultScene = 0;

  LinkParents();
  Walk(0);
  return std::move(m_model);
}

// Every node gets a parent that leads to the root: unknown parents and cycles are cut.
void GltfBuilder::LinkParents() {
  for (const auto& entry : m_document.nodes) {
    const StoredNode& node = entry.second;
    std::uint64_t parent = node.parentId;
    if (parent == node.id || m_document.nodes.find(parent) == m_document.nodes.end())
      parent = 0;
    m_parentOf[node.id] = parent;
  }
  enum : int { kUnseen, kOnPath, kReachesRoot };
  std::map<std::uint64_t, int> state;
  std::vector<std::uint64_t> path;
  for (const auto& entry : m_document.nodes) {
    path.clear();
    std::uint64_t current = entry.first;
    while (current != 0) {
      int& seen = state[current];
      if (seen == kReachesRoot)
        break;
      if (seen == kOnPath) {
        m_parentOf[current] = 0;
        break;
      }
      seen = kOnPath;
      path.push_back(current);
      current = m_parentOf[current];
    }
    for (std::uint64_t id : path)
      state[id] = kReachesRoot;
  }
  for (const auto& entry : m_document.nodes) {
    m_children[m_parentOf[entry.first]].push_back(&entry.second);
  }
}

void GltfBuilder::PushChildren(std::uint64_t parentId, int parent, int chain,
                               std::vector<Pending>& stack) const {
  auto found = m_children.find(parentId);
  if (found == m_children.end())
    return;
  // In reverse, so that they come off the stack, and into the glTF, in their order.
  for (auto child = found->second.rbegin(); child != found->second.rend(); ++child) {
    stack.push_back({*child, parent, chain});
  }
}

bool GltfBuilder::InChain(int chain, std::uint64_t id) const {
  for (int link = chain; link >= 0; link = m_chain[static_cast<std::size_t>(link)].up) {
    if (m_chain[static_cast<std::size_t>(link)].sourceId == id)
      return true;
  }
  return false;
}

// Depth first without recursion: a hierarchy may be deeper than a thread's stack.
void GltfBuilder::Walk(int root) {
  std::vector<Pending> stack;
  PushChildren(0, root, -1, stack);
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    if (m_model.nodes.size() >= kMaxNodes)
      break;
    const StoredNode& node = *pending.node;
    const int index = AddNode(node);
    m_model.nodes[static_cast<std::size_t>(pending.parent)].children.push_back(index);
    switch (node.kind) {
      case ObjectKind::kMesh:
        m_model.nodes[static_cast<std::size_t>(index)].mesh = MeshOf(node);
        break;
      case ObjectKind::kCamera:
        m_model.nodes[static_cast<std::size_t>(index)].camera = CameraOf(node);
        break;
      case ObjectKind::kInstance:
        PlaceInstance(node, index, pending.chain, stack);
        break;
      case ObjectKind::kGroup:
      case ObjectKind::kNone:
        break;
    }
    PushChildren(node.id, index, pending.chain, stack);
  }
}

// An instance shows what its source holds, placed by the instance's own transform: a mesh
// source's mesh, a group source's children (repeated below the instance), an instance source's
// own source. A source that is unknown, or that is being repeated already further up, gives
// nothing.
void GltfBuilder::PlaceInstance(const StoredNode& instance, int index, int chain,
                                std::vector<Pending>& stack) {
  bool hasSource = instance.hasInstanceSource;
  std::uint64_t sourceId = instance.instanceSourceId;
  while (hasSource) {
    auto found = m_document.nodes.find(sourceId);
    if (found == m_document.nodes.end() || InChain(chain, sourceId))
      return;
    const StoredNode& source = found->second;
    m_chain.push_back({sourceId, chain});
    chain = static_cast<int>(m_chain.size() - 1);
    switch (source.kind) {
      case ObjectKind::kMesh:
        m_model.nodes[static_cast<std::size_t>(index)].mesh = MeshOf(source);
        return;
      case ObjectKind::kInstance:
        hasSource = source.hasInstanceSource;
        sourceId = source.instanceSourceId;
        break;
      case ObjectKind::kGroup:
      case ObjectKind::kNone:
        PushChildren(source.id, index, chain, stack);
        return;
      case ObjectKind::kCamera:
        return;
    }
  }
}

int GltfBuilder::AddNode(const StoredNode& node) {
  tinygltf::Node out;
  out.name = ValidUtf8(node.name);
  if (const rzwire::MatrixKey* key = KeyOf(node))
    SetTransform(out, key->matrix);
  m_model.nodes.push_back(std::move(out));
  return static_cast<int>(m_model.nodes.size() - 1);
}

int GltfBuilder::MeshOf(const StoredNode& node) {
  auto found = m_meshes.find(node.id);
  if (found != m_meshes.end())
    return found->second;
  const int mesh = BuildMesh(node);
  m_meshes[node.id] = mesh;
  return mesh;
}

int GltfBuilder::BuildMesh(const StoredNode& node) {
  const rzwire::Mesh& mesh = node.mesh;
  if (mesh.points.empty() || mesh.faces.empty())
    return -1;
  const rzwire::UvwChannel* uvs = nullptr;
  for (const rzwire::UvwChannel& channel : mesh.uvwChannels) {
    if (uvs == nullptr ||
        (channel.mapChannel == kPreferredUvChannel && uvs->mapChannel != kPreferredUvChannel)) {
      uvs = &channel;
    }
  }
  const rzwire::NormalChannel* normals = mesh.normalChannels.empty() ? nullptr : &mesh.normalChannels.front();

  std::unordered_map<VertexKey, std::uint32_t, VertexKeyHash> vertexOf;
  vertexOf.reserve(mesh.points.size());
  std::vector<float> positions;
  std::vector<float> normalValues;
  std::vector<float> uvValues;
  std::map<std::uint32_t, std::vector<std::uint32_t>> indicesByMaterial;

  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const rzwire::Face& face = mesh.faces[f];
    bool usable = true;
    Vec3d corner[3];
    for (int k = 0; k < 3 && usable; ++k) {
      usable = face.index[k] < mesh.points.size() && Finite(mesh.points[face.index[k]]);
      if (usable) {
        const rzwire::Vec3& p = mesh.points[face.index[k]];
        corner[k] = {p.x, p.y, p.z};
      }
    }
    if (!usable)
      continue;
    // A face without area draws nothing, and has no normal of its own.
    Vec3d faceNormal = Cross(Minus(corner[1], corner[0]), Minus(corner[2], corner[0]));
    if (!Normalise(faceNormal))
      continue;

    const rzwire::ChannelFace* uvFace = uvs != nullptr && f < uvs->faces.size() ? &uvs->faces[f] : nullptr;
    const rzwire::ChannelFace* normalFace =
        normals != nullptr && f < normals->faces.size() &&
                (normals->faces[f].flags & rzwire::kFaceFlagNoNormals) == 0
            ? &normals->faces[f]
            : nullptr;
    std::uint32_t vertex[3];
    for (int k = 0; k < 3; ++k) {
      VertexKey key{face.index[k], kNoIndex, 0};
      if (uvFace != nullptr && uvFace->index[k] < uvs->points.size())
        key.uv = uvFace->index[k];
      Vec3d normal = faceNormal;
      if (normals != nullptr) {
        key.normal = (std::uint64_t{1} << 32) + f;
        if (normalFace != nullptr && normalFace->index[k] < normals->vectors.size()) {
          const rzwire::Vec3& n = normals->vectors[normalFace->index[k]];
          Vec3d given{n.x, n.y, n.z};
          if (Finite(n) && Normalise(given)) {
            key.normal = normalFace->index[k];
            normal = given;
          }
        }
      }
      auto inserted = vertexOf.emplace(key, static_cast<std::uint32_t>(vertexOf.size()));
      vertex[k] = inserted.first->second;
      if (!inserted.second)
        continue;
      const rzwire::Vec3& p = mesh.points[key.point];
      positions.insert(positions.end(), {p.x, p.y, p.z});
      if (normals != nullptr) {
        normalValues.insert(normalValues.end(), {static_cast<float>(normal[0]), static_cast<float>(normal[1]),
                                                 static_cast<float>(normal[2])});
      }
      if (uvs != nullptr) {
        float u = 0.0f;
        float v = 0.0f;
        if (key.uv != kNoIndex) {
          const rzwire::Vec3& uvw = uvs->points[key.uv];
          u = std::isfinite(uvw.x) ? uvw.x : 0.0f;
          v = std::isfinite(uvw.y) ? uvw.y : 0.0f;
        }
        // The host's v grows upwards from the image's bottom, glTF's downwards from its top.
        uvValues.insert(uvValues.end(), {u, 1.0f - v});
      }
    }
    std::vector<std::uint32_t>& indices = indicesByMaterial[face.materialId];
    indices.insert(indices.end(), {vertex[0], vertex[1], vertex[2]});
  }
  if (indicesByMaterial.empty())
    return -1;

  const std::size_t vertexCount = positions.size() / 3;
  tinygltf::Primitive shape;
  shape.mode = TINYGLTF_MODE_TRIANGLES;
  const int position =
      AddAccessor(positions.data(), positions.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER,
                  TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertexCount);
  tinygltf::Accessor& bounds = m_model.accessors[static_cast<std::size_t>(position)];
  bounds.minValues = {positions[0], positions[1], positions[2]};
  bounds.maxValues = bounds.minValues;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    bounds.minValues[i % 3] = std::min<double>(bounds.minValues[i % 3], positions[i]);
    bounds.maxValues[i % 3] = std::max<double>(bounds.maxValues[i % 3], positions[i]);
  }
  shape.attributes["POSITION"] = position;
  if (normals != nullptr) {
    shape.attributes["NORMAL"] =
        AddAccessor(normalValues.data(), normalValues.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER,
                    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertexCount);
  }
  tinygltf::Mesh out;
  out.name = ValidUtf8(node.name);
  // 16-bit indices when they reach: 65535 is the primitive restart value, never an index.
  const bool shortIndices = vertexCount < 0xFFFF;
  int texcoords = -1;
  for (const auto& group : indicesByMaterial) {
    const std::vector<std::uint32_t>& indices = group.second;
    tinygltf::Primitive primitive = shape;
    if (shortIndices) {
      std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
      primitive.indices = AddAccessor(
          narrow.data(), narrow.size() * sizeof(std::uint16_t), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER,
          TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, narrow.size());
    } else {
      primitive.indices = AddAccessor(
          indices.data(), indices.size() * sizeof(std::uint32_t), TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER,
          TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, indices.size());
    }
    primitive.material = MaterialOf(group.first, mesh.faceMode == 2, uvs != nullptr);
    // Texture coordinates go only where a texture needs them.
    if (uvs != nullptr && primitive.material >= 0 &&
        m_model.materials[static_cast<std::size_t>(primitive.material)]
                .pbrMetallicRoughness.baseColorTexture.index >= 0) {
      if (texcoords < 0) {
        texcoords =
            AddAccessor(uvValues.data(), uvValues.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER,
                        TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, vertexCount);
      }
      primitive.attributes["TEXCOORD_0"] = texcoords;
    }
    out.primitives.push_back(std::move(primitive));
  }
  m_model.meshes.push_back(std::move(out));
  return static_cast<int>(m_model.meshes.size() - 1);
}

// One buffer view per accessor, each starting on a four-byte boundary.
int GltfBuilder::AddAccessor(const void* data, std::size_t bytes, int target, int componentType, int type,
                             std::size_t count) {
  if (m_model.buffers.empty())
    m_model.buffers.emplace_back();
  std::vector<unsigned char>& buffer = m_model.buffers.front().data;
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = buffer.size();
  view.byteLength = bytes;
  view.target = target;
  const auto* begin = static_cast<const unsigned char*>(data);
  buffer.insert(buffer.end(), begin, begin + bytes);
  buffer.resize((buffer.size() + 3) & ~std::size_t{3}, 0);
  m_model.bufferViews.push_back(view);

  tinygltf::Accessor accessor;
  accessor.bufferView = static_cast<int>(m_model.bufferViews.size() - 1);
  accessor.componentType = componentType;
  accessor.type = type;
  accessor.count = count;
  m_model.accessors.push_back(std::move(accessor));
  return static_cast<int>(m_model.accessors.size() - 1);
}

// A face's material id names a stored material; one that names none draws with glTF's default.
int GltfBuilder::MaterialOf(std::uint32_t materialId, bool doubleSided, bool hasUv) {
  const auto key = std::make_tuple(materialId, doubleSided, hasUv);
  auto cached = m_materials.find(key);
  if (cached != m_materials.end())
    return cached->second;
  auto found = m_materialsById.find(materialId);
  if (found == m_materialsById.end())
    return m_materials[key] = -1;
  const rzwire::Material& material = found->second->material;

  tinygltf::Material out;
  out.name = ValidUtf8(material.name);
  // Red in the low byte, alpha in the high one.
  std::vector<double> colour(4);
  for (int byte = 0; byte < 4; ++byte) {
    colour[static_cast<std::size_t>(byte)] =
        static_cast<double>((material.diffuse >> (8 * byte)) & 0xFFu) / 255.0;
  }
  if (std::isfinite(material.transparency) && material.transparency > 0.0f) {
    colour[3] *= 1.0 - std::min(1.0, static_cast<double>(material.transparency));
    out.alphaMode = "BLEND";
  }
  out.pbrMetallicRoughness.baseColorFactor = colour;
  out.pbrMetallicRoughness.metallicFactor = 0.0;
  const double reflection = std::isfinite(material.reflection) ? material.reflection : 0.0;
  out.pbrMetallicRoughness.roughnessFactor = 1.0 - std::min(1.0, std::max(0.0, reflection));
  out.doubleSided = doubleSided;
  // Without texture coordinates a texture cannot be bound.
  if (hasUv) {
    for (const rzwire::MaterialMap& map : material.maps) {
      if (map.type != kBitmapMap)
        continue;
      const int texture = TextureOf(map.path);
      if (texture < 0)
        continue;
      out.pbrMetallicRoughness.baseColorTexture.index = texture;
      out.pbrMetallicRoughness.baseColorTexture.texCoord = 0;
      break;
    }
  }
  if (material.hasSubstitution) {
    tinygltf::Value::Object extras;
    extras["substitution"] = tinygltf::Value(ValidUtf8(material.substitution));
    out.extras = tinygltf::Value(std::move(extras));
  }
  m_model.materials.push_back(std::move(out));
  return m_materials[key] = static_cast<int>(m_model.materials.size() - 1);
}

// The texture of a map's image: found at its own (absolute) path, else by its file name in the
// texture folder; -1 when it is in neither or cannot be used.
int GltfBuilder::TextureOf(const std::string& mapPath) {
  const std::string path = ValidUtf8(mapPath);
  std::error_code error;
  fs::path source;
  const fs::path given = fs::u8path(path);
  if (given.is_absolute() && fs::is_regular_file(given, error)) {
    source = given;
  } else {
    const std::string name = FileNameOf(path);
    if (!name.empty() && !m_textureFolder.empty()) {
      const fs::path inFolder = m_textureFolder / fs::u8path(name);
      if (fs::is_regular_file(inFolder, error))
        source = inFolder;
    }
  }
  if (source.empty())
    return -1;
  const std::string sourceKey = source.u8string();
  auto cached = m_textures.find(sourceKey);
  if (cached != m_textures.end())
    return cached->second;

  int texture = -1;
  std::string uri;
  if (ImageUri(source, uri)) {
    if (m_sampler < 0) {
      tinygltf::Sampler sampler;
      sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
      sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
      sampler.wrapS = TINYGLTF_TEXTURE_WRAP_REPEAT;
      sampler.wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
      m_model.samplers.push_back(sampler);
      m_sampler = static_cast<int>(m_model.samplers.size() - 1);
    }
    tinygltf::Image image;
    image.name = ValidUtf8(source.filename().u8string());
    image.uri = uri;
    m_model.images.push_back(std::move(image));
    tinygltf::Texture out;
    out.source = static_cast<int>(m_model.images.size() - 1);
    out.sampler = m_sampler;
    m_model.textures.push_back(out);
    texture = static_cast<int>(m_model.textures.size() - 1);
  }
  m_textures[sourceKey] = texture;
  return texture;
}

// The URI by which the glTF reaches the image, copying or converting it beside the glTF where
// it has to; false when the image cannot be had.
bool GltfBuilder::ImageUri(const fs::path& source, std::string& uri) {
  std::error_code error;
  const bool usable = FormatOf(source) != ImageFormat::kOther;
  if (usable) {
    const fs::path relative = fs::relative(source, m_gltfFolder, error);
    if (!error && !relative.empty() && *relative.begin() != "..") {
      uri = UriOf(relative);
      return true;
    }
  }
  const fs::path name = ImageName(source, usable ? source.extension().u8string() : std::string(".png"));
  const fs::path folder = m_gltfFolder / kImagesFolder;
  const fs::path target = folder / name;
  if (!UpToDate(source, target, usable)) {
    fs::create_directories(folder, error);
    if (error)
      return false;
    if (usable) {
      const fs::path partial = PartialOf(target);
      if (!fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error)) {
        fs::remove(partial, error);
        return false;
      }
      if (!ReplaceFile(partial, target, error))
        return false;
    } else {
      std::vector<unsigned char> bytes;
      if (!ReadWhole(source, bytes) || bytes.empty() || bytes.size() > 0x7FFFFFFF)
        return false;
      int width = 0;
      int height = 0;
      int components = 0;
      unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                                    &height, &components, 0);
      if (pixels == nullptr)
        return false;
      std::vector<unsigned char> png;
      const int written =
          stbi_write_png_to_func(StbAppend, &png, width, height, components, pixels, width * components);
      stbi_image_free(pixels);
      if (written == 0)
        return false;
      const fs::path partial = PartialOf(target);
      if (!WriteWhole(partial, png.data(), png.size())) {
        fs::remove(partial, error);
        return false;
      }
      if (!ReplaceFile(partial, target, error))
        return false;
    }
  }
  uri = UriOf(fs::path(kImagesFolder) / name);
  return true;
}

// A perspective camera; values that glTF cannot take become neutral ones.
int GltfBuilder::CameraOf(const StoredNode& node) {
  const rzwire::Camera& stored = node.camera;
  tinygltf::Camera out;
  out.type = "perspective";
  out.name = ValidUtf8(node.name);
  double fov = stored.fov;
  if (!std::isfinite(fov) || fov <= 0.0)
    fov = kPi / 4;
  out.perspective.yfov = std::min(fov, kPi * 0.999);
  double znear = stored.nearClip;
  if (!std::isfinite(znear) || znear <= 0.0)
    znear = 0.01;
  double zfar = stored.farClip;
  if (!std::isfinite(zfar) || zfar <= znear)
    zfar = znear * 1e6;
  out.perspective.znear = znear;
  out.perspective.zfar = zfar;
  m_model.cameras.push_back(std::move(out));
  return static_cast<int>(m_model.cameras.size() - 1);
}

}  // namespace

bool WriteGltf(const StoredDocument& document, const std::string& textureFolder, const std::string& path,
               std::string* error) {
  std::string problem;
  try {
    const fs::path target = fs::u8path(path);
    const fs::path folder = fs::absolute(target).parent_path();
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure) {
      problem = "cannot make the folder " + folder.u8string() + ": " + failure.message();
    } else {
      fs::path textures;
      if (!textureFolder.empty())
        textures = fs::absolute(fs::u8path(textureFolder));
      GltfBuilder builder(document, textures, folder);
      const tinygltf::Model model = builder.Build();

      tinygltf::TinyGLTF writer;
      // Images are referenced where they are; none is written or embedded.
      writer.SetImageWriter(nullptr, nullptr);
      std::ostringstream text;
      if (!writer.WriteGltfSceneToStream(&model, text, true, false)) {
        problem = "the glTF could not be formed";
      } else {
        const std::string content = text.str();
        const fs::path partial = PartialOf(target);
        if (!WriteWhole(partial, content.data(), content.size())) {
          fs::remove(partial, failure);
          problem = "cannot write " + partial.u8string();
        } else if (!ReplaceFile(partial, target, failure)) {
          problem = "cannot replace " + target.u8string() + ": " + failure.message();
        }
      }
    }
  } catch (const std::exception& caught) {
    problem = std::string("glTF not written: ") + caught.what();
  }
  if (problem.empty())
    return true;
  if (error != nullptr)
    *error = problem;
  return false;
}

}  // namespace receiver
