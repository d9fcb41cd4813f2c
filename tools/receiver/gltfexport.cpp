#include "gltfexport.h"
#include "meshfiles.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "atomicfile.h"
#include "gltftext.h"
#include "jsonwriter.h"
#include "meshbuffer.h"
#include "nodetransform.h"
#include "textureimages.h"
#include "texturetransform.h"
#include "wire/bytes.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace receiver {

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The asset's extras name the document's generation the glTF shows (GltfGenerationOf).
constexpr const char* kGenerationKey = "generation";
// The asset comes first in the text, and its head is short.
constexpr std::size_t kAssetHeadBytes = 512;
// The one node above the document's: -90 degrees about X turns Z-up into Y-up.
constexpr double kZUpToYUp[4] = {-0.70710678118654752, 0.0, 0.0, 0.70710678118654752};
constexpr std::int32_t kBitmapMap = 1;
constexpr const char* kTextureTransform = "KHR_texture_transform";
// Instances of groups repeat nodes; a scene that nests such instances deeply could otherwise
// multiply without end. Besides this bound for all, the repeated nodes may be at most
// kRepeatsPerNode times the document's own nodes (and kFewRepeats for a small document), so
// that a tiny scene cannot make the receiver write millions of nodes.
constexpr std::size_t kMaxNodes = std::size_t{1} << 22;
constexpr std::size_t kRepeatsPerNode = 16;
constexpr std::size_t kFewRepeats = std::size_t{1} << 16;
// A mesh that draws nothing has a buffer too, in no file.
constexpr const char* kNoFile = "-";
// Buffer files are rewritten whole once this share of their bytes belongs to no mesh any more.
constexpr std::uint64_t kMinWasteToCompact = std::uint64_t{1} << 20;

enum : int {
  kFloat = 5126,
  kUnsignedShort = 5123,
  kUnsignedInt = 5125,
  kArrayBuffer = 34962,
  kElementArrayBuffer = 34963,
  kLinear = 9729,
  kLinearMipmapLinear = 9987,
  kRepeat = 10497,
};

// Whether the buffer was built and its file is there; files are looked for once each.
bool Usable(const MeshBuffer& buffer, const fs::path& buffers, std::map<std::string, bool>& present) {
  if (!buffer.Built() || buffer.replaced)
    return false;
  if (buffer.file == kNoFile)
    return true;
  auto known = present.find(buffer.file);
  if (known == present.end()) {
    std::error_code error;
    known = present.emplace(buffer.file, fs::is_regular_file(buffers / fs::u8path(buffer.file), error)).first;
  }
  return known->second;
}

// Whether length bytes at two places of two files are the same.
bool SameBytes(const fs::path& a, std::uint64_t atA, const fs::path& b, std::uint64_t atB,
               std::uint64_t length) {
  std::ifstream inA, inB;
  OpenNoFollow(a, inA);
  OpenNoFollow(b, inB);
  inA.seekg(static_cast<std::streamoff>(atA));
  inB.seekg(static_cast<std::streamoff>(atB));
  std::vector<char> pieceA(64 * 1024), pieceB(64 * 1024);
  while (length > 0 && inA && inB) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(length, pieceA.size()));
    inA.read(pieceA.data(), static_cast<std::streamsize>(size));
    inB.read(pieceB.data(), static_cast<std::streamsize>(size));
    if (!inA || !inB || std::memcmp(pieceA.data(), pieceB.data(), size) != 0)
      return false;
    length -= size;
  }
  return length == 0;
}

// Whether a mesh built again, whose bytes lie at made.offset of the file built, is the one its
// buffer before describes.
bool SameBuffer(const MeshBuffer& before, const MeshBuffer& made, const fs::path& buffers,
                const fs::path& built, std::map<std::string, bool>& present) {
  MeshBuffer kept = before;
  kept.replaced = false;
  if (!Usable(kept, buffers, present) || made.vertexCount != before.vertexCount ||
      made.hasNormals != before.hasNormals || made.hasUvs != before.hasUvs ||
      made.doubleSided != before.doubleSided || made.shortIndices != before.shortIndices ||
      !std::equal(std::begin(made.min), std::end(made.min), std::begin(before.min)) ||
      !std::equal(std::begin(made.max), std::end(made.max), std::begin(before.max)) ||
      made.primitives.size() != before.primitives.size() || made.length != before.length)
    return false;
  for (std::size_t i = 0; i < made.primitives.size(); ++i) {
    const MeshPrimitive& a = made.primitives[i];
    const MeshPrimitive& b = before.primitives[i];
    if (a.materialId != b.materialId || a.byteOffset != b.byteOffset || a.count != b.count)
      return false;
  }
  return before.vertexCount == 0 ||
         SameBytes(built, made.offset, buffers / fs::u8path(before.file), before.offset, made.length);
}

// Builds every missing mesh buffer into one new buffer file; false with problem when that file
// could not be written (then no node's buffer changed).
bool BuildBuffers(StoredDocument& document, const fs::path& buffers, std::string& problem) {
  std::vector<StoredNode*> missing;
  std::map<std::string, std::uint64_t> live;
  std::map<std::string, bool> present;
  for (auto& entry : document.nodes) {
    StoredNode& node = entry.second;
    if (node.kind != ObjectKind::kMesh)
      continue;
    if (Usable(node.gltfBuffer, buffers, present)) {
      if (node.gltfBuffer.file != kNoFile)
        live[node.gltfBuffer.file] += node.gltfBuffer.length;
    } else {
      missing.push_back(&node);
    }
  }
  // Files whose meshes mostly changed since are rebuilt whole, so that old bytes do not pile up.
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  for (const auto& file : live) {
    std::error_code error;
    total += fs::file_size(buffers / fs::u8path(file.first), error);
    used += file.second;
  }
  if (total > 2 * used && total - used > kMinWasteToCompact) {
    missing.clear();
    for (auto& entry : document.nodes) {
      if (entry.second.kind == ObjectKind::kMesh)
        missing.push_back(&entry.second);
    }
  }
  if (missing.empty())
    return true;
  // In id order, so that the same meshes make the same bytes, and the same file.
  std::sort(missing.begin(), missing.end(),
            [](const StoredNode* a, const StoredNode* b) { return a->id < b->id; });

  std::error_code error;
  MakeFoldersNoFollow(buffers, error);
  if (error) {
    problem = "cannot make the folder " + buffers.u8string() + ": " + error.message();
    return false;
  }
  const fs::path partial = buffers / fs::u8path(std::string("new.bin") + kPartialSuffix);
  // The meshes are read back from their files one at a time: only one mesh's lists are ever
  // in memory.
  MeshFiles meshes(buffers.parent_path() / kMeshesFolder);
  std::uint64_t mostBytes = 0;
  for (const StoredNode* node : missing) {
    std::uint64_t faces = 0;
    if (!meshes.FaceCount(*node, faces, problem))
      return false;
    mostBytes += MostMeshBufferBytes(faces);
  }
  OutputFile out(true);
  if (!out.Open(partial, mostBytes)) {
    problem = "cannot write " + partial.u8string();
    return false;
  }
  std::vector<MeshBuffer> made(missing.size());
  rzwire::Mesh mesh;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (!meshes.Read(*missing[i], mesh, problem)) {
      out.Close();
      RemoveQuietly(partial);
      return false;
    }
    AppendMeshBuffer(mesh, out, made[i]);
  }
  mesh = rzwire::Mesh();
  const bool empty = out.Size() == 0;
  if (!out.Close()) {
    RemoveQuietly(partial);
    problem = "cannot write " + partial.u8string();
    return false;
  }
  // A mesh that came anew with the same bytes keeps its buffer, and the glTF's text around it.
  std::size_t same = 0;
  std::vector<bool> keeps(missing.size(), false);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (missing[i]->gltfBuffer.replaced &&
        SameBuffer(missing[i]->gltfBuffer, made[i], buffers, partial, present)) {
      keeps[i] = true;
      ++same;
    }
  }
  std::string name = kNoFile;
  if (empty || same == missing.size()) {
    RemoveQuietly(partial);
  } else {
    name = out.Digest() + ".bin";
    const fs::path target = buffers / fs::u8path(name);
    if (fs::is_regular_file(target, error)) {
      RemoveQuietly(partial);  // the same bytes are there already
    } else if (!ReplaceFile(partial, target, error)) {
      problem = "cannot move " + partial.u8string() + " to " + target.u8string() + ": " + error.message();
      return false;
    }
  }
  for (std::size_t i = 0; i < missing.size(); ++i) {
    NoteNodeChanged(document, missing[i]->id);
    if (keeps[i]) {
      missing[i]->gltfBuffer.replaced = false;
      continue;
    }
    made[i].file = made[i].vertexCount == 0 ? kNoFile : name;
    missing[i]->gltfBuffer = std::move(made[i]);
  }
  return true;
}

struct NodeOut {
  std::string name;
  NodeTransform transform;
  std::vector<int> children;
  int mesh = -1;
  int camera = -1;
  std::uint64_t source = 0;  // the stored node it shows; 0: the root above the document's
};

// Builds the glTF text of one document whose mesh buffers are built.
class GltfBuilder {
 public:
  GltfBuilder(const StoredDocument& document, fs::path textureFolder, const fs::path& gltfFolder)
      : m_document(document), m_folder(gltfFolder), m_images(std::move(textureFolder), gltfFolder) {}

  // The glTF's text, in pieces to be written one after the other.
  std::vector<std::string> Build(GltfWritten& written);
  // What the next write needs to reuse the text; null when it cannot (the text shows textures,
  // whose images may change without the document).
  std::shared_ptr<GltfKept> Kept(std::uint64_t structure, std::uint64_t fileBytes);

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

  void LinkParents();
  void Walk(int root);
  void PlaceInstance(const StoredNode& instance, int index, int chain, std::vector<Pending>& stack);
  void PushChildren(std::uint64_t parentId, int parent, int chain, std::vector<Pending>& stack) const;
  bool InChain(int chain, std::uint64_t id) const;
  int AddNode(const StoredNode& node);
  int MeshOf(const StoredNode& node);
  int BuildMesh(const StoredNode& node);
  int MaterialOf(std::uint32_t materialId, bool doubleSided, bool hasUv);
  bool Textured(int material) const { return m_textured[static_cast<std::size_t>(material)]; }
  int TextureOf(const rzwire::MaterialMap& map);
  int CameraOf(const StoredNode& node);
  int BufferOf(const std::string& file);
  int AddView(int buffer, std::uint64_t offset, std::uint64_t length, std::uint32_t stride, int target);

  const StoredDocument& m_document;
  fs::path m_folder;
  TextureImages m_images;
  GltfWritten* m_written = nullptr;
  std::vector<NodeOut> m_nodes;
  std::size_t m_nodeLimit = kMaxNodes;  // Walk's bound on m_nodes, set by Build
  // By node id, hashed: a scene may hold a great many nodes.
  std::unordered_map<std::uint64_t, std::uint64_t> m_parentOf;                   // 0: the root
  std::unordered_map<std::uint64_t, std::vector<const StoredNode*>> m_children;  // in id order
  std::vector<ChainLink> m_chain;
  std::unordered_map<std::uint64_t, int> m_meshes;  // by node id; -1: nothing to draw
  std::map<std::uint32_t, const StoredMaterial*> m_materialsById;
  std::map<std::tuple<std::uint32_t, bool, bool>, int> m_materials;
  std::vector<bool> m_textured;           // by glTF material
  std::map<std::string, int> m_textures;  // by map path, or "#" and its image's digest; -1: none
  std::map<std::string, int> m_texturesByUri;
  std::map<std::string, int> m_buffers;  // by file name
  int m_sampler = -1;
  bool m_texturesTransformed = false;  // some material places its texture by KHR_texture_transform

  // The glTF's arrays, as they are written.
  JsonWriter m_meshJson, m_accessorJson, m_viewJson, m_bufferJson, m_materialJson, m_textureJson, m_imageJson,
      m_cameraJson;
  int m_meshCount = 0, m_accessorCount = 0, m_viewCount = 0, m_materialCount = 0, m_textureCount = 0,
      m_imageCount = 0, m_cameraCount = 0;
  std::string m_rootName;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_spans;  // of each node's text in the file
};

void WriteTransform(JsonWriter& json, const NodeTransform& t) {
  if (t.hasTranslation) {
    json.Key("translation").BeginArray();
    for (double value : t.translation)
      json.Number(value);
    json.EndArray();
  }
  if (t.hasRotation) {
    json.Key("rotation").BeginArray();
    for (double value : t.rotation)
      json.Number(value);
    json.EndArray();
  }
  if (t.hasScale) {
    json.Key("scale").BeginArray();
    for (double value : t.scale)
      json.Number(value);
    json.EndArray();
  }
}

void OpenArray(JsonWriter& json) {
  json.BeginArray();
}

// Puts the array under its key when it has elements. The text goes out in pieces, so that the
// large arrays are never copied into one string.
void PutArray(JsonWriter& out, const char* key, JsonWriter& array, int count,
              std::vector<std::string>& pieces) {
  if (count == 0)
    return;
  array.EndArray();
  out.Key(key).Raw(std::string());
  pieces.push_back(out.Take());
  pieces.push_back(array.Take());
}

// The text up to the nodes' array, opened.
void WriteHead(JsonWriter& json, const std::string& name, std::uint32_t generation,
               bool texturesTransformed) {
  json.BeginObject();
  json.Key("asset").BeginObject();
  json.Key("generator").String("RaZuzozEderad receiver");
  json.Key("version").String("2.0");
  json.Key("extras").BeginObject();
  json.Key(kGenerationKey).Integer(generation);
  json.EndObject();
  json.EndObject();
  if (texturesTransformed) {
    json.Key("extensionsUsed").BeginArray();
    json.String(kTextureTransform);
    json.EndArray();
  }
  json.Key("scene").Integer(0);
  json.Key("scenes").BeginArray();
  json.BeginObject();
  json.Key("name").String(name);
  json.Key("nodes").BeginArray();
  json.Integer(0);
  json.EndArray();
  json.EndObject();
  json.EndArray();
  json.Key("nodes").BeginArray();
}

void WriteNode(JsonWriter& json, const NodeOut& node) {
  json.BeginObject();
  if (!node.name.empty())
    json.Key("name").String(node.name);
  WriteTransform(json, node.transform);
  if (node.mesh >= 0)
    json.Key("mesh").Integer(static_cast<std::uint64_t>(node.mesh));
  if (node.camera >= 0)
    json.Key("camera").Integer(static_cast<std::uint64_t>(node.camera));
  if (!node.children.empty()) {
    json.Key("children").BeginArray();
    for (int child : node.children)
      json.Integer(static_cast<std::uint64_t>(child));
    json.EndArray();
  }
  json.EndObject();
}

std::vector<std::string> GltfBuilder::Build(GltfWritten& written) {
  m_written = &written;
  for (JsonWriter* array : {&m_meshJson, &m_accessorJson, &m_viewJson, &m_bufferJson, &m_materialJson,
                            &m_textureJson, &m_imageJson, &m_cameraJson}) {
    OpenArray(*array);
  }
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
  NodeOut root;
  root.name = name;
  root.transform.hasRotation = true;
  std::copy(std::begin(kZUpToYUp), std::end(kZUpToYUp), root.transform.rotation);
  m_nodes.push_back(root);

  LinkParents();
  const std::size_t own = m_document.nodes.size() + 1;
  m_nodeLimit = std::min(kMaxNodes, own + std::max(kFewRepeats, kRepeatsPerNode * own));
  Walk(0);

  JsonWriter json;
  WriteHead(json, name, m_document.generation, m_texturesTransformed);
  m_rootName = name;
  m_spans.reserve(m_nodes.size());
  for (const NodeOut& node : m_nodes) {
    // The text of a node starts at its brace, past the comma before it.
    const std::size_t before = json.Text().size();
    WriteNode(json, node);
    const std::size_t brace = json.Text().find('{', before);
    m_spans.emplace_back(brace, json.Text().size());
  }
  json.EndArray();
  std::vector<std::string> pieces;
  PutArray(json, "meshes", m_meshJson, m_meshCount, pieces);
  PutArray(json, "accessors", m_accessorJson, m_accessorCount, pieces);
  PutArray(json, "bufferViews", m_viewJson, m_viewCount, pieces);
  PutArray(json, "buffers", m_bufferJson, static_cast<int>(m_buffers.size()), pieces);
  PutArray(json, "materials", m_materialJson, m_materialCount, pieces);
  PutArray(json, "textures", m_textureJson, m_textureCount, pieces);
  PutArray(json, "images", m_imageJson, m_imageCount, pieces);
  if (m_sampler >= 0) {
    json.Key("samplers").BeginArray();
    json.BeginObject();
    json.Key("magFilter").Integer(kLinear);
    json.Key("minFilter").Integer(kLinearMipmapLinear);
    json.Key("wrapS").Integer(kRepeat);
    json.Key("wrapT").Integer(kRepeat);
    json.EndObject();
    json.EndArray();
  }
  PutArray(json, "cameras", m_cameraJson, m_cameraCount, pieces);
  json.EndObject();
  pieces.push_back(json.Take());
  written.images = m_images.MadeImages();
  return pieces;
}

// Every node gets a parent that leads to the root: unknown parents and cycles are cut, the same
// way whatever order the document holds its nodes in.
void GltfBuilder::LinkParents() {
  std::vector<const StoredNode*> byId;
  byId.reserve(m_document.nodes.size());
  for (const auto& entry : m_document.nodes)
    byId.push_back(&entry.second);
  std::sort(byId.begin(), byId.end(), [](const StoredNode* a, const StoredNode* b) { return a->id < b->id; });
  m_parentOf.reserve(byId.size());
  for (const StoredNode* node : byId) {
    std::uint64_t parent = node->parentId;
    if (parent == node->id || m_document.nodes.find(parent) == m_document.nodes.end())
      parent = 0;
    m_parentOf[node->id] = parent;
  }
  enum : int { kUnseen, kOnPath, kReachesRoot };
  std::unordered_map<std::uint64_t, int> state;
  state.reserve(byId.size());
  std::vector<std::uint64_t> path;
  for (const StoredNode* node : byId) {
    path.clear();
    std::uint64_t current = node->id;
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
  for (const StoredNode* node : byId)
    m_children[m_parentOf[node->id]].push_back(node);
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
    if (m_nodes.size() >= m_nodeLimit) {
      m_written->notes.push_back("instances left out past " + std::to_string(m_nodeLimit) +
                                 " nodes: the scene repeats more than the receiver writes");
      break;
    }
    const StoredNode& node = *pending.node;
    const int index = AddNode(node);
    m_nodes[static_cast<std::size_t>(pending.parent)].children.push_back(index);
    switch (node.kind) {
      case ObjectKind::kMesh: {
        const int mesh = MeshOf(node);
        m_nodes[static_cast<std::size_t>(index)].mesh = mesh;
        break;
      }
      case ObjectKind::kCamera: {
        const int camera = CameraOf(node);
        m_nodes[static_cast<std::size_t>(index)].camera = camera;
        break;
      }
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
      case ObjectKind::kMesh: {
        const int mesh = MeshOf(source);
        m_nodes[static_cast<std::size_t>(index)].mesh = mesh;
        return;
      }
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

// The key a still picture shows: the one at time 0, else the first.
const rzwire::MatrixKey* KeyOf(const StoredNode& node) {
  for (const rzwire::MatrixKey& key : node.keys) {
    if (key.time == 0)
      return &key;
  }
  return node.keys.empty() ? nullptr : &node.keys.front();
}

int GltfBuilder::AddNode(const StoredNode& node) {
  NodeOut out;
  out.name = ValidUtf8(node.name);
  out.source = node.id;
  if (const rzwire::MatrixKey* key = KeyOf(node))
    out.transform = TransformOf(key->matrix);
  m_nodes.push_back(std::move(out));
  return static_cast<int>(m_nodes.size() - 1);
}

int GltfBuilder::MeshOf(const StoredNode& node) {
  auto found = m_meshes.find(node.id);
  if (found != m_meshes.end())
    return found->second;
  const int mesh = BuildMesh(node);
  m_meshes[node.id] = mesh;
  return mesh;
}

int GltfBuilder::BufferOf(const std::string& file) {
  auto found = m_buffers.find(file);
  if (found != m_buffers.end())
    return found->second;
  const int index = static_cast<int>(m_buffers.size());
  m_buffers[file] = index;
  m_written->buffers.insert(file);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(m_folder / kBuffersFolder / fs::u8path(file), error);
  m_bufferJson.BeginObject();
  m_bufferJson.Key("uri").String(UriOf(fs::path(kBuffersFolder) / fs::u8path(file)));
  m_bufferJson.Key("byteLength").Integer(error ? 0 : static_cast<std::uint64_t>(size));
  m_bufferJson.EndObject();
  return index;
}

int GltfBuilder::AddView(int buffer, std::uint64_t offset, std::uint64_t length, std::uint32_t stride,
                         int target) {
  m_viewJson.BeginObject();
  m_viewJson.Key("buffer").Integer(static_cast<std::uint64_t>(buffer));
  if (offset != 0)
    m_viewJson.Key("byteOffset").Integer(offset);
  m_viewJson.Key("byteLength").Integer(length);
  if (stride != 0)
    m_viewJson.Key("byteStride").Integer(stride);
  m_viewJson.Key("target").Integer(static_cast<std::uint64_t>(target));
  m_viewJson.EndObject();
  return m_viewCount++;
}

int GltfBuilder::BuildMesh(const StoredNode& node) {
  const MeshBuffer& buffer = node.gltfBuffer;
  if (!buffer.Built() || buffer.vertexCount == 0 || buffer.primitives.empty())
    return -1;
  const int file = BufferOf(buffer.file);
  const std::uint32_t stride = buffer.Stride();
  const int vertices =
      AddView(file, buffer.offset, std::uint64_t{buffer.vertexCount} * stride, stride, kArrayBuffer);
  const auto addVertexAccessor = [&](std::uint32_t byteOffset, const char* type, bool bounds) {
    m_accessorJson.BeginObject();
    m_accessorJson.Key("bufferView").Integer(static_cast<std::uint64_t>(vertices));
    if (byteOffset != 0)
      m_accessorJson.Key("byteOffset").Integer(byteOffset);
    m_accessorJson.Key("componentType").Integer(kFloat);
    m_accessorJson.Key("count").Integer(buffer.vertexCount);
    m_accessorJson.Key("type").String(type);
    if (bounds) {
      m_accessorJson.Key("min").BeginArray();
      for (float value : buffer.min)
        m_accessorJson.Number(static_cast<double>(value));  // exactly the float, as the validator compares
      m_accessorJson.EndArray();
      m_accessorJson.Key("max").BeginArray();
      for (float value : buffer.max)
        m_accessorJson.Number(static_cast<double>(value));  // exactly the float, as the validator compares
      m_accessorJson.EndArray();
    }
    m_accessorJson.EndObject();
    return m_accessorCount++;
  };
  const int position = addVertexAccessor(0, "VEC3", true);
  const int normal = buffer.hasNormals ? addVertexAccessor(12, "VEC3", false) : -1;
  int texcoords = -1;

  struct PrimitiveOut {
    int indices;
    int material;
  };
  std::vector<PrimitiveOut> primitives;
  for (const MeshPrimitive& primitive : buffer.primitives) {
    const std::uint64_t bytes = std::uint64_t{primitive.count} * (buffer.shortIndices ? 2u : 4u);
    const int view = AddView(file, buffer.offset + primitive.byteOffset, bytes, 0, kElementArrayBuffer);
    m_accessorJson.BeginObject();
    m_accessorJson.Key("bufferView").Integer(static_cast<std::uint64_t>(view));
    m_accessorJson.Key("componentType").Integer(buffer.shortIndices ? kUnsignedShort : kUnsignedInt);
    m_accessorJson.Key("count").Integer(primitive.count);
    m_accessorJson.Key("type").String("SCALAR");
    m_accessorJson.EndObject();
    primitives.push_back(
        {m_accessorCount++, MaterialOf(primitive.materialId, buffer.doubleSided, buffer.hasUvs)});
  }

  m_meshJson.BeginObject();
  const std::string name = ValidUtf8(node.name);
  if (!name.empty())
    m_meshJson.Key("name").String(name);
  m_meshJson.Key("primitives").BeginArray();
  for (const PrimitiveOut& primitive : primitives) {
    m_meshJson.BeginObject();
    m_meshJson.Key("attributes").BeginObject();
    m_meshJson.Key("POSITION").Integer(static_cast<std::uint64_t>(position));
    if (normal >= 0)
      m_meshJson.Key("NORMAL").Integer(static_cast<std::uint64_t>(normal));
    // Texture coordinates go only where a texture needs them.
    if (buffer.hasUvs && primitive.material >= 0 && Textured(primitive.material)) {
      if (texcoords < 0)
        texcoords = addVertexAccessor(buffer.hasNormals ? 24 : 12, "VEC2", false);
      m_meshJson.Key("TEXCOORD_0").Integer(static_cast<std::uint64_t>(texcoords));
    }
    m_meshJson.EndObject();
    m_meshJson.Key("indices").Integer(static_cast<std::uint64_t>(primitive.indices));
    if (primitive.material >= 0)
      m_meshJson.Key("material").Integer(static_cast<std::uint64_t>(primitive.material));
    m_meshJson.EndObject();
  }
  m_meshJson.EndArray();
  m_meshJson.EndObject();
  return m_meshCount++;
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

  // Without texture coordinates a texture cannot be bound.
  int texture = -1;
  TextureTransform placement;
  if (hasUv) {
    for (const rzwire::MaterialMap& map : material.maps) {
      if (map.type != kBitmapMap)
        continue;
      texture = TextureOf(map);
      if (texture >= 0) {
        placement = TextureTransformOf(map.matrix);
        break;
      }
    }
  }
  m_materialJson.BeginObject();
  const std::string name = ValidUtf8(material.name);
  if (!name.empty())
    m_materialJson.Key("name").String(name);
  // Red in the low byte, alpha in the high one.
  double colour[4];
  for (int byte = 0; byte < 4; ++byte)
    colour[byte] = static_cast<double>((material.diffuse >> (8 * byte)) & 0xFFu) / 255.0;
  const bool transparent = std::isfinite(material.transparency) && material.transparency > 0.0f;
  if (transparent)
    colour[3] *= 1.0 - std::min(1.0, static_cast<double>(material.transparency));
  const double reflection = std::isfinite(material.reflection) ? material.reflection : 0.0;
  m_materialJson.Key("pbrMetallicRoughness").BeginObject();
  m_materialJson.Key("baseColorFactor").BeginArray();
  for (double value : colour)
    m_materialJson.Number(value);
  m_materialJson.EndArray();
  if (texture >= 0) {
    m_materialJson.Key("baseColorTexture").BeginObject();
    m_materialJson.Key("index").Integer(static_cast<std::uint64_t>(texture));
    m_materialJson.Key("texCoord").Integer(0);
    if (!placement.IsIdentity()) {
      // The map's matrix places the image on the UVs: glTF says so with an extension, which
      // viewers without it ignore (they show the texture as the UVs alone place it).
      m_texturesTransformed = true;
      m_materialJson.Key("extensions").BeginObject();
      m_materialJson.Key(kTextureTransform).BeginObject();
      if (placement.hasOffset) {
        m_materialJson.Key("offset").BeginArray();
        for (double value : placement.offset)
          m_materialJson.Number(value);
        m_materialJson.EndArray();
      }
      if (placement.hasRotation)
        m_materialJson.Key("rotation").Number(placement.rotation);
      if (placement.hasScale) {
        m_materialJson.Key("scale").BeginArray();
        for (double value : placement.scale)
          m_materialJson.Number(value);
        m_materialJson.EndArray();
      }
      m_materialJson.EndObject();
      m_materialJson.EndObject();
    }
    m_materialJson.EndObject();
  }
  m_materialJson.Key("metallicFactor").Number(0.0);
  m_materialJson.Key("roughnessFactor").Number(1.0 - std::min(1.0, std::max(0.0, reflection)));
  m_materialJson.EndObject();
  if (transparent)
    m_materialJson.Key("alphaMode").String("BLEND");
  if (doubleSided)
    m_materialJson.Key("doubleSided").Bool(true);
  if (material.hasSubstitution) {
    m_materialJson.Key("extras").BeginObject();
    m_materialJson.Key("substitution").String(ValidUtf8(material.substitution));
    m_materialJson.EndObject();
  }
  m_materialJson.EndObject();
  m_textured.push_back(texture >= 0);
  return m_materials[key] = m_materialCount++;
}

// The texture of a map's image; -1 when it is left out (the reason goes to the notes, once).
int GltfBuilder::TextureOf(const rzwire::MaterialMap& map) {
  const std::string& mapPath = map.path;
  // A map that names its image's content is that image, whatever its path says.
  const std::string key = map.hasImage ? "#" + rzwire::DigestHex(map.image) : mapPath;
  auto cached = m_textures.find(key);
  if (cached != m_textures.end())
    return cached->second;
  int texture = -1;
  std::string uri;
  std::string reason;
  if (m_images.UriOf(map, uri, reason)) {
    // Maps that reach one image by different paths share its texture.
    auto same = m_texturesByUri.find(uri);
    if (same != m_texturesByUri.end())
      return m_textures[key] = same->second;
    m_sampler = 0;
    m_imageJson.BeginObject();
    m_imageJson.Key("name").String(ValidUtf8(FileNameOf(mapPath)));
    m_imageJson.Key("uri").String(uri);
    m_imageJson.EndObject();
    m_textureJson.BeginObject();
    m_textureJson.Key("sampler").Integer(0);
    m_textureJson.Key("source").Integer(static_cast<std::uint64_t>(m_imageCount++));
    m_textureJson.EndObject();
    texture = m_textureCount++;
    m_texturesByUri[uri] = texture;
  } else {
    m_written->notes.push_back("texture \"" + ValidUtf8(mapPath) + "\" left out: " + reason);
  }
  m_textures[key] = texture;
  return texture;
}

// A perspective camera; values that glTF cannot take become neutral ones.
int GltfBuilder::CameraOf(const StoredNode& node) {
  const rzwire::Camera& stored = node.camera;
  double fov = stored.fov;
  if (!std::isfinite(fov) || fov <= 0.0)
    fov = kPi / 4;
  double znear = stored.nearClip;
  if (!std::isfinite(znear) || znear <= 0.0)
    znear = 0.01;
  double zfar = stored.farClip;
  if (!std::isfinite(zfar) || zfar <= znear)
    zfar = znear * 1e6;
  m_cameraJson.BeginObject();
  const std::string name = ValidUtf8(node.name);
  if (!name.empty())
    m_cameraJson.Key("name").String(name);
  m_cameraJson.Key("type").String("perspective");
  m_cameraJson.Key("perspective").BeginObject();
  m_cameraJson.Key("yfov").Number(std::min(fov, kPi * 0.999));
  m_cameraJson.Key("zfar").Number(zfar);
  m_cameraJson.Key("znear").Number(znear);
  m_cameraJson.EndObject();
  m_cameraJson.EndObject();
  return m_cameraCount++;
}

}  // namespace

struct GltfKept {
  std::uint64_t structure = 0;  // StructureOf the document it shows
  std::uint32_t generation = 0;
  std::uint64_t fileBytes = 0;
  std::string rootName;
  bool texturesTransformed = false;
  std::vector<NodeOut> nodes;                                  // without their names
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // of each node's text in the file
  std::unordered_map<std::uint64_t, std::uint64_t> looks;      // LookOf each stored node, by id
  std::set<std::string> buffers;
};

namespace {

std::uint64_t DigestOf(const std::string& text, std::uint64_t seed) {
  return XXH3_64bits_withSeed(text.data(), text.size(), seed);
}

// A node's name and the key its transform comes from: what a node's text shows of it alone.
std::uint64_t LookOf(const StoredNode& node) {
  const std::uint64_t name = DigestOf(node.name, 0);
  const rzwire::MatrixKey* key = KeyOf(node);
  return key != nullptr ? XXH3_64bits_withSeed(key->matrix.data(), sizeof key->matrix, name) : name;
}

// The fixed fields of a node that its glTF text, or that of what it holds, depends on.
struct NodeShape {
  std::uint64_t id, parentId, instanceSourceId, bufferOffset, bufferLength;
  double camera[4];
  std::int32_t nodeType, projection;
  std::uint32_t vertexCount, flags;
  float min[3], max[3];
};

std::uint64_t ShapeOf(const StoredNode& node) {
  NodeShape shape;
  std::memset(&shape, 0, sizeof shape);
  const MeshBuffer& buffer = node.gltfBuffer;
  shape.id = node.id;
  shape.parentId = node.parentId;
  shape.instanceSourceId = node.hasInstanceSource ? node.instanceSourceId : ~std::uint64_t{0};
  shape.bufferOffset = buffer.offset;
  shape.bufferLength = buffer.length;
  shape.camera[0] = node.camera.fov;
  shape.camera[1] = node.camera.nearClip;
  shape.camera[2] = node.camera.farClip;
  shape.camera[3] = node.camera.focusDistance;
  shape.nodeType = node.nodeType;
  shape.projection = node.camera.projection;
  shape.vertexCount = buffer.vertexCount;
  shape.flags = static_cast<std::uint32_t>(node.kind) | (node.hasGeometry ? 0x100u : 0u) |
                (buffer.hasNormals ? 0x200u : 0u) | (buffer.hasUvs ? 0x400u : 0u) |
                (buffer.doubleSided ? 0x800u : 0u) | (buffer.shortIndices ? 0x1000u : 0u);
  std::copy(std::begin(buffer.min), std::end(buffer.min), shape.min);
  std::copy(std::begin(buffer.max), std::end(buffer.max), shape.max);
  std::uint64_t digest = XXH3_64bits(&shape, sizeof shape);
  digest = DigestOf(buffer.file, digest);
  for (const MeshPrimitive& primitive : buffer.primitives) {
    const std::uint64_t values[3] = {primitive.materialId, primitive.byteOffset, primitive.count};
    digest = XXH3_64bits_withSeed(values, sizeof values, digest);
  }
  // A mesh and a camera are named after their node.
  if (node.kind == ObjectKind::kMesh || node.kind == ObjectKind::kCamera)
    digest = DigestOf(node.name, digest);
  return digest;
}

// Everything of the document that the glTF's text depends on, but the nodes' looks (the names
// of meshes and cameras, which their own text repeats, count): while it stays the same, every
// index in the text does too. The nodes' order in the store does not count.
std::uint64_t StructureOf(const StoredDocument& document, const std::string& textureFolder) {
  std::uint64_t nodes = 0;
  for (const auto& entry : document.nodes)
    nodes += ShapeOf(entry.second);  // a sum: the same whatever order the nodes come in
  rzwire::Writer rest;
  rest.U64(nodes);
  rest.U64(document.nodes.size());
  rest.U64(document.documentId);
  rest.Text(document.fileName);
  rest.Text(textureFolder);
  for (const auto& entry : document.materials) {
    rest.U64(entry.second.id);
    rest.U32(entry.second.exchange);
    rzwire::EncodeMaterial(entry.second.material, rest);
  }
  const std::vector<std::uint8_t>& bytes = rest.Data();
  return XXH3_64bits(bytes.data(), bytes.size());
}

}  // namespace

std::shared_ptr<GltfKept> GltfBuilder::Kept(std::uint64_t structure, std::uint64_t fileBytes) {
  if (m_textureCount != 0 || m_imageCount != 0 || !m_written->notes.empty() || !m_written->images.empty())
    return nullptr;
  auto kept = std::make_shared<GltfKept>();
  kept->structure = structure;
  kept->generation = m_document.generation;
  kept->fileBytes = fileBytes;
  kept->rootName = m_rootName;
  kept->texturesTransformed = m_texturesTransformed;
  kept->nodes = std::move(m_nodes);
  for (NodeOut& node : kept->nodes)
    std::string().swap(node.name);
  kept->spans = std::move(m_spans);
  kept->looks.reserve(m_document.nodes.size());
  for (const auto& entry : m_document.nodes)
    kept->looks.emplace(entry.first, LookOf(entry.second));
  kept->buffers = m_written->buffers;
  return kept;
}

namespace {

// Writes the glTF again from the text of the last one, when only nodes' looks changed since:
// the head anew (it names the generation), the nodes whose look changed anew, everything else
// copied. False with problem empty when the last text cannot be reused.
bool WriteFromKept(StoredDocument& document, GltfKept& kept, std::uint64_t structure, const fs::path& target,
                   GltfWritten& result, std::string& problem) {
  std::uint32_t shown = 0;
  std::error_code failure;
  if (kept.structure != structure || !GltfGenerationOf(target.u8string(), shown) ||
      shown != kept.generation || fs::file_size(target, failure) != kept.fileBytes || failure)
    return false;
  std::ifstream old;
  OpenNoFollow(target, old);
  if (!old)
    return false;
  std::unordered_map<std::uint64_t, const StoredNode*> changed;
  for (const auto& entry : document.nodes) {
    const std::uint64_t look = LookOf(entry.second);
    auto found = kept.looks.find(entry.first);
    if (found == kept.looks.end())
      return false;
    if (found->second != look) {
      found->second = look;
      changed.emplace(entry.first, &entry.second);
    }
  }
  JsonWriter head;
  WriteHead(head, kept.rootName, document.generation, kept.texturesTransformed);
  const fs::path partial = PartialOf(target);
  OutputFile out;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans(kept.spans.size());
  // The old text is read front to back, a piece at a time, as it is copied.
  std::vector<char> piece(std::size_t{1} << 20);
  std::uint64_t at = 0;
  bool copied = true;
  const auto copy = [&](std::uint64_t from, std::uint64_t to) {
    if (from != at) {
      old.seekg(static_cast<std::streamoff>(from));
      at = from;
    }
    while (at < to && copied) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, piece.size()));
      old.read(piece.data(), static_cast<std::streamsize>(size));
      copied = static_cast<std::size_t>(old.gcount()) == size;
      out.Write(piece.data(), size);
      at += size;
    }
  };
  if (out.Open(partial, kept.fileBytes + 4096)) {
    out.Write(head.Text().data(), head.Text().size());
    // The old text runs on unchanged between the nodes written anew; each node's text moves by
    // what the new text before it gained or lost.
    std::uint64_t run = kept.spans.front().first;
    std::int64_t shift = static_cast<std::int64_t>(out.Size()) - static_cast<std::int64_t>(run);
    for (std::size_t i = 0; i < kept.spans.size(); ++i) {
      const std::pair<std::uint64_t, std::uint64_t>& span = kept.spans[i];
      const NodeOut& node = kept.nodes[i];
      auto now = node.source != 0 ? changed.find(node.source) : changed.end();
      if (now != changed.end()) {
        copy(run, span.first);
        NodeOut shownNode = node;
        shownNode.name = ValidUtf8(now->second->name);
        shownNode.transform = NodeTransform();
        if (const rzwire::MatrixKey* key = KeyOf(*now->second))
          shownNode.transform = TransformOf(key->matrix);
        JsonWriter text;
        WriteNode(text, shownNode);
        const std::uint64_t begin = out.Size();
        out.Write(text.Text().data(), text.Text().size());
        spans[i] = {begin, out.Size()};
        run = span.second;
        shift = static_cast<std::int64_t>(out.Size()) - static_cast<std::int64_t>(run);
      } else {
        spans[i] = {span.first + shift, span.second + shift};
      }
    }
    copy(run, kept.fileBytes);
  }
  const std::uint64_t bytes = out.Size();
  // Windows replaces no file that is open: the old text is let go before the new one takes its
  // place.
  old.close();
  if (!out.Close() || !copied) {
    RemoveQuietly(partial);
    problem = "cannot write " + partial.u8string();
    return true;
  }
  if (!ReplaceFile(partial, target, failure)) {
    problem = "cannot replace " + target.u8string() + ": " + failure.message();
    return true;
  }
  kept.spans = std::move(spans);
  kept.generation = document.generation;
  kept.fileBytes = bytes;
  result.buffers = kept.buffers;
  return true;
}

}  // namespace

bool GltfGenerationOf(const std::string& path, std::uint32_t& generation) {
  std::ifstream in;
  OpenNoFollow(fs::u8path(path), in);
  std::string head(kAssetHeadBytes, '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::string key = std::string("\"") + kGenerationKey + "\":";
  const std::size_t at = head.find(key);
  if (head.rfind("{\"asset\":", 0) != 0 || at == std::string::npos)
    return false;
  const char* first = head.data() + at + key.size();
  const char* last = head.data() + head.size();
  std::uint32_t value = 0;
  const std::from_chars_result read = std::from_chars(first, last, value);
  if (read.ec != std::errc() || read.ptr == last || (*read.ptr != '}' && *read.ptr != ','))
    return false;
  generation = value;
  return true;
}

namespace {

// Builds the glTF's text whole and writes it.
void WriteWhole(StoredDocument& document, const fs::path& textures, const fs::path& target,
                std::uint64_t structure, GltfWritten& result, std::string& problem) {
  GltfBuilder builder(document, textures, target.parent_path());
  const std::vector<std::string> pieces = builder.Build(result);
  const fs::path partial = PartialOf(target);
  std::uint64_t bytes = 0;
  for (const std::string& piece : pieces)
    bytes += piece.size();
  OutputFile out;
  if (out.Open(partial, bytes)) {
    for (const std::string& piece : pieces)
      out.Write(piece.data(), piece.size());
  }
  std::error_code failure;
  if (!out.Close()) {
    RemoveQuietly(partial);
    problem = "cannot write " + partial.u8string();
  } else if (!ReplaceFile(partial, target, failure)) {
    problem = "cannot replace " + target.u8string() + ": " + failure.message();
  } else {
    document.gltfKept = builder.Kept(structure, bytes);
  }
}

}  // namespace

bool WriteGltf(StoredDocument& document, const std::string& textureFolder, const std::string& path,
               GltfWritten* written, std::string* error) {
  std::string problem;
  GltfWritten local;
  GltfWritten& result = written != nullptr ? *written : local;
  try {
    const fs::path target = fs::absolute(fs::u8path(path));
    const fs::path folder = target.parent_path();
    std::error_code failure;
    MakeFoldersNoFollow(folder, failure);
    if (failure) {
      problem = "cannot make the folder " + folder.u8string() + ": " + failure.message();
    } else if (BuildBuffers(document, folder / kBuffersFolder, problem)) {
      fs::path textures;
      if (!textureFolder.empty())
        textures = fs::absolute(fs::u8path(textureFolder));
      const std::uint64_t structure = StructureOf(document, textures.u8string());
      std::shared_ptr<GltfKept> kept = std::move(document.gltfKept);
      if (kept && WriteFromKept(document, *kept, structure, target, result, problem)) {
        if (problem.empty())
          document.gltfKept = std::move(kept);
      } else {
        WriteWhole(document, textures, target, structure, result, problem);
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
