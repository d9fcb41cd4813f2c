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
#include "gltfbatch.h"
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
// A document of this many meshes and instances draws its small meshes in batches (gltfbatch.h).
constexpr std::size_t kBatchFrom = 1024;
// A change of more nodes than this, or of a longer text, is no patch: the page loads it whole.
constexpr std::size_t kMostPatchedNodes = 4096;
constexpr std::size_t kMostPatchBytes = std::size_t{1} << 20;

// The numbers that glTF takes over from OpenGL for component types, buffer targets, filters and
// wrapping; they go into the text as plain integers.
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
  // in memory, and of a large one never its faces (meshbuffer.h).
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
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (!AppendStoredMeshBuffer(meshes, *missing[i], out, made[i], problem)) {
      out.Close();
      RemoveQuietly(partial);
      return false;
    }
  }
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
  int parent = -1;
  // Its mesh's vertices in a batch's mesh: which, from which vertex, how many; -1: none.
  int partMesh = -1;
  std::uint32_t partFirst = 0, partCount = 0;
};

// The batches of the last write, by BatchKeyOf: a batch whose members and places stayed is
// used again as it is.
using BatchCache = std::unordered_map<std::uint64_t, Batch>;

// A batch as the text shows it: what it depends on, its buffer and the nodes it draws.
struct BatchShown {
  std::uint64_t key = 0;  // BatchKeyOf its members
  Batch batch;
  int buffer = -1;                    // its buffer's index
  std::vector<int> nodes;             // the glTF nodes it draws, in its members' order
  std::vector<std::uint64_t> meshes;  // the stored node whose mesh each of them shows
};

// Where the text shows what changes with nodes' looks: each node's text, the URI of each batch's
// buffer and the bounds of each batch's points; file offsets.
using Span = std::pair<std::uint64_t, std::uint64_t>;

// What a write of a batched scene keeps to tell the next one's changes (a patch), and, when the
// text shows no texture, to write the next text from this one when only nodes' looks changed.
struct BatchedKept {
  std::uint32_t generation = 0;
  bool textKept = false;
  std::uint64_t structure = 0;  // StructureOf the document it shows
  std::uint64_t fileBytes = 0;
  std::string rootName;
  std::vector<NodeOut> nodeOuts;  // without their names
  std::vector<Span> nodeSpans;
  std::vector<Span> uriSpans;     // by buffer
  std::vector<Span> boundsSpans;  // by batch
  std::vector<BatchShown> shown;
  std::unordered_map<std::uint64_t, std::uint64_t> looks;  // LookOf each stored node, by id
  std::set<std::string> buffers;
  std::uint64_t layout = 0;             // of everything in the text but nodes' looks and buffers' URIs
  std::vector<std::uint64_t> nodes;     // the digest of each node's text
  std::vector<std::string> bufferUris;  // by buffer index
  BatchCache batches;
};

// Builds the glTF text of one document whose mesh buffers are built.
class GltfBuilder {
 public:
  GltfBuilder(const StoredDocument& document, fs::path textureFolder, const fs::path& gltfFolder,
              const BatchedKept* earlier)
      : m_document(document),
        m_folder(gltfFolder),
        m_images(std::move(textureFolder), gltfFolder),
        m_earlier(earlier) {}

  // The glTF's text, in pieces to be written one after the other.
  std::vector<std::string> Build(GltfWritten& written);
  // What the next write needs to reuse the text; null when it cannot (the text shows textures,
  // whose images may change without the document).
  std::shared_ptr<GltfKept> Kept(std::uint64_t structure, std::uint64_t fileBytes);
  // Why the text could not be built (a batch could not be written); empty when it was.
  const std::string& Problem() const { return m_problem; }

 private:
  // One node waiting on the walk's stack. The parent is an index, not a pointer, because m_nodes
  // moves its elements as it grows.
  struct Pending {
    const StoredNode* node;
    int parent;  // glTF node index
    int chain;   // the instance sources being repeated here, an index into m_chain; -1: none
  };
  // A link of a list that runs upwards through up until -1. Several waiting nodes can share the
  // same upper links, so links are appended to m_chain and not taken out during the walk.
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
  void ShowMesh(int index, const StoredNode& source);
  int MeshOf(const StoredNode& node);
  int BuildMesh(const MeshBuffer& buffer, const std::string& name, bool boundsApart);
  void AddBatches();
  std::uint64_t LayoutDigest(const std::string& rootName) const;
  void NotePatchNode(std::size_t index, const std::string& text);
  int MaterialOf(std::uint32_t materialId, bool doubleSided, bool hasUv);
  bool Textured(int material) const { return m_textured[static_cast<std::size_t>(material)]; }
  int TextureOf(const rzwire::MaterialMap& map);
  int CameraOf(const StoredNode& node);
  int BufferOf(const std::string& file, bool ownEntry = false);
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
  std::map<std::string, int> m_buffers;    // by file name: the entry that meshes share
  std::vector<std::string> m_bufferFiles;  // by index
  int m_lastBuffer = -1;                   // the entry of the mesh built last
  int m_sampler = -1;
  bool m_texturesTransformed = false;  // some material places its texture by KHR_texture_transform

  // The glTF's arrays, as they are written.
  JsonWriter m_meshJson, m_accessorJson, m_viewJson, m_bufferJson, m_materialJson, m_textureJson, m_imageJson,
      m_cameraJson;
  int m_meshCount = 0, m_accessorCount = 0, m_viewCount = 0, m_materialCount = 0, m_textureCount = 0,
      m_imageCount = 0, m_cameraCount = 0;
  std::string m_rootName;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_spans;  // of each node's text in the file

  // A large scene's small meshes go into batches (gltfbatch.h): the nodes that show one, and
  // which, in the order of the nodes.
  bool m_batching = false;
  struct Batched {
    int node;
    const MeshBuffer* mesh;
    std::uint64_t meshId;  // the stored node that holds it
  };
  std::vector<Batched> m_batched;
  std::vector<Span> m_uriSpans;  // in m_bufferJson's text, by buffer
  const BatchedKept* m_earlier;  // of the write before, when it batched
  BatchedKept m_kept;
  // Where the accessors' text gives the bounds of a batch's points: they move with its objects.
  std::vector<std::pair<std::size_t, std::size_t>> m_movingBounds;
  JsonWriter m_patchNodes;  // [index, text] of each node whose text changed since the write before
  std::size_t m_patchNodeCount = 0;
  bool m_patchable = true;
  std::string m_patch;
  std::string m_problem;
};

void WriteTransform(JsonWriter& json, const NodeTransform& t) {
  // Parts that the transform does not have are left out, and glTF then takes its identity values
  // for them.
  if (t.hasTranslation) {
    json.Key("translation").BeginArray();
    for (double value : t.translation)
      json.Number(value);
    json.EndArray();
  }
  // The order is x, y, z, w, as glTF wants it: the root's quarter turn about X has its parts in
  // the first and the last place.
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

// Opens an array before its first element arrives; PutArray closes it.
void OpenArray(JsonWriter& json) {
  json.BeginArray();
}

// Puts the array under its key when it has elements. The text goes out in pieces, so that the
// large arrays are never copied into one string.
void PutArray(JsonWriter& out, const char* key, JsonWriter& array, int count,
              std::vector<std::string>& pieces) {
  // glTF does not allow empty arrays, so the key is left out together with its array.
  if (count == 0)
    return;
  array.EndArray();
  // The empty raw text takes the place of the key's value in this writer; the array itself follows
  // as a piece of its own. The pieces therefore make valid JSON only when joined in order.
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
  if (node.partMesh >= 0) {
    json.Key("extras").BeginObject();
    json.Key("part").BeginArray();
    json.Integer(static_cast<std::uint64_t>(node.partMesh));
    json.Integer(node.partFirst);
    json.Integer(node.partCount);
    json.EndArray();
    json.EndObject();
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
  std::size_t shown = 0;
  for (const auto& entry : m_document.nodes)
    shown += entry.second.kind == ObjectKind::kMesh || entry.second.kind == ObjectKind::kInstance ? 1 : 0;
  m_batching = shown >= kBatchFrom;
  Walk(0);
  if (m_batching)
    AddBatches();

  JsonWriter json;
  WriteHead(json, name, m_document.generation, m_texturesTransformed);
  m_rootName = name;
  m_spans.reserve(m_nodes.size());
  m_patchNodes.BeginArray();
  for (std::size_t i = 0; i < m_nodes.size(); ++i) {
    // The text of a node starts at its brace, past the comma before it.
    const std::size_t before = json.Text().size();
    WriteNode(json, m_nodes[i]);
    const std::size_t brace = json.Text().find('{', before);
    m_spans.emplace_back(brace, json.Text().size());
    if (m_batching)
      NotePatchNode(i, json.Text().substr(brace));
  }
  json.EndArray();
  if (m_batching) {
    m_kept.layout = LayoutDigest(name);
    m_kept.bufferUris.clear();
    for (const std::string& file : m_bufferFiles)
      m_kept.bufferUris.push_back(UriOf(fs::path(kBuffersFolder) / fs::u8path(file)));
    m_patchNodes.EndArray();
    // The page shown before may take the change as a patch when only nodes' looks and buffers'
    // bytes changed: every index in the text is the same.
    if (m_earlier != nullptr && m_patchable && m_earlier->layout == m_kept.layout &&
        m_earlier->bufferUris.size() == m_kept.bufferUris.size()) {
      JsonWriter patch;
      patch.BeginObject();
      patch.Key("nodes").Raw(m_patchNodes.Take());
      patch.Key("buffers").BeginArray();
      for (std::size_t i = 0; i < m_kept.bufferUris.size(); ++i) {
        if (m_kept.bufferUris[i] == m_earlier->bufferUris[i])
          continue;
        patch.BeginArray();
        patch.Integer(i);
        patch.String(m_kept.bufferUris[i]);
        patch.EndArray();
      }
      patch.EndArray();
      patch.EndObject();
      if (patch.Text().size() <= kMostPatchBytes)
        m_patch = patch.Take();
    }
  }
  std::vector<std::string> pieces;
  PutArray(json, "meshes", m_meshJson, m_meshCount, pieces);
  // Where the last piece, an array's text, starts in the file.
  const auto lastPieceAt = [&pieces]() {
    std::uint64_t at = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
      at += pieces[i].size();
    return at;
  };
  PutArray(json, "accessors", m_accessorJson, m_accessorCount, pieces);
  const std::uint64_t accessorsAt = m_accessorCount != 0 ? lastPieceAt() : 0;
  PutArray(json, "bufferViews", m_viewJson, m_viewCount, pieces);
  PutArray(json, "buffers", m_bufferJson, static_cast<int>(m_bufferFiles.size()), pieces);
  const std::uint64_t buffersAt = !m_bufferFiles.empty() ? lastPieceAt() : 0;
  if (m_batching) {
    for (const auto& span : m_uriSpans)
      m_kept.uriSpans.emplace_back(buffersAt + span.first, buffersAt + span.second);
    for (const auto& span : m_movingBounds)
      m_kept.boundsSpans.emplace_back(accessorsAt + span.first, accessorsAt + span.second);
  }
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
  // The id order decides where a cycle is cut and in which order children appear, so it makes the
  // result independent of the container's order.
  std::sort(byId.begin(), byId.end(), [](const StoredNode* a, const StoredNode* b) { return a->id < b->id; });
  m_parentOf.reserve(byId.size());
  for (const StoredNode* node : byId) {
    std::uint64_t parent = node->parentId;
    // A node that names itself or an unknown node as its parent moves directly below the root,
    // which has the id 0 here.
    if (parent == node->id || m_document.nodes.find(parent) == m_document.nodes.end())
      parent = 0;
    m_parentOf[node->id] = parent;
  }
  enum : int { kUnseen, kOnPath, kReachesRoot };
  // A node not met before starts as kUnseen, the value 0 that the map gives a new entry.
  std::unordered_map<std::uint64_t, int> state;
  state.reserve(byId.size());
  std::vector<std::uint64_t> path;
  for (const StoredNode* node : byId) {
    path.clear();
    std::uint64_t current = node->id;
    // Follows the parents upwards until the root or a node known to reach it. If 5 and 7 name each
    // other as parent, the walk goes 5, 7 and back to 5, which is still on the path; 5 is then put
    // below the root and 7 stays below 5.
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
    // Marking the whole path as settled lets later walks stop there, so a node is stepped through
    // once and the work grows with the number of nodes, not with the depth.
    for (std::uint64_t id : path)
      state[id] = kReachesRoot;
  }
  // Runs after the cycles are cut, so that each node enters the list of its final parent; going
  // through byId keeps these lists in id order.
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
  // Checks the sources being repeated around this place, from the innermost outwards; sources
  // repeated in other branches do not count.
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
    m_nodes[static_cast<std::size_t>(index)].parent = pending.parent;
    switch (node.kind) {
      case ObjectKind::kMesh:
        ShowMesh(index, node);
        break;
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
      case ObjectKind::kMesh:
        ShowMesh(index, source);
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

// The key a still picture shows: the one at time 0, else the first.
const rzwire::MatrixKey* KeyOf(const StoredNode& node) {
  for (const rzwire::MatrixKey& key : node.keys) {
    if (key.time == 0)
      return &key;
  }
  // Null when the node has no keys; AddNode then leaves its transform at the default.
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

// The node at index shows the mesh of source: its own glTF mesh, or its part of a batch.
void GltfBuilder::ShowMesh(int index, const StoredNode& source) {
  const MeshBuffer& buffer = source.gltfBuffer;
  if (m_batching && buffer.Built() && buffer.vertexCount > 0 && !buffer.primitives.empty() &&
      buffer.vertexCount <= kMostBatchedMeshVertices) {
    m_batched.push_back({index, &buffer, source.id});
    return;
  }
  m_nodes[static_cast<std::size_t>(index)].mesh = MeshOf(source);
}

int GltfBuilder::MeshOf(const StoredNode& node) {
  auto found = m_meshes.find(node.id);
  if (found != m_meshes.end())
    return found->second;
  const int mesh = BuildMesh(node.gltfBuffer, ValidUtf8(node.name), false);
  m_meshes[node.id] = mesh;
  return mesh;
}

// Places each batched node's mesh where the node shows it, in the space below the root, writes
// the batches that changed, and gives each batch a mesh and a node of its own below the root.
void GltfBuilder::AddBatches() {
  std::vector<Placement> world(m_nodes.size());
  for (std::size_t i = 1; i < m_nodes.size(); ++i) {
    const NodeOut& node = m_nodes[i];
    world[i] = Then(world[static_cast<std::size_t>(node.parent)], PlacementOf(node.transform));
  }
  std::vector<BatchMember> members;
  members.reserve(m_batched.size());
  for (const Batched& batched : m_batched)
    members.push_back({batched.mesh, world[static_cast<std::size_t>(batched.node)]});
  const fs::path buffers = m_folder / kBuffersFolder;
  for (const std::vector<std::size_t>& group : GroupIntoBatches(members)) {
    const std::uint64_t key = BatchKeyOf(members, group);
    Batch batch;
    const auto earlier = m_earlier != nullptr ? m_earlier->batches.find(key) : BatchCache::const_iterator();
    std::error_code error;
    if (m_earlier != nullptr && earlier != m_earlier->batches.end() &&
        fs::is_regular_file(buffers / fs::u8path(earlier->second.file), error)) {
      batch = earlier->second;
    } else if (!WriteBatch(members, group, buffers, batch, m_problem)) {
      return;
    }
    MeshBuffer shown;
    shown.file = batch.file;
    shown.length = batch.bytes;
    shown.vertexCount = batch.vertexCount;
    shown.hasNormals = batch.layout.hasNormals;
    shown.hasUvs = batch.layout.hasUvs;
    shown.doubleSided = batch.layout.doubleSided;
    shown.shortIndices = batch.shortIndices;
    std::copy(std::begin(batch.min), std::end(batch.min), shown.min);
    std::copy(std::begin(batch.max), std::end(batch.max), shown.max);
    shown.primitives = batch.primitives;
    const int mesh = BuildMesh(shown, std::string(), true);
    NodeOut holder;
    holder.mesh = mesh;
    holder.parent = 0;
    m_nodes.push_back(std::move(holder));
    m_nodes.front().children.push_back(static_cast<int>(m_nodes.size() - 1));
    BatchShown record;
    record.key = key;
    record.buffer = m_lastBuffer;
    for (std::size_t k = 0; k < group.size(); ++k) {
      const Batched& batched = m_batched[group[k]];
      NodeOut& node = m_nodes[static_cast<std::size_t>(batched.node)];
      node.partMesh = mesh;
      node.partFirst = batch.firstVertex[k];
      node.partCount = batched.mesh->vertexCount;
      record.nodes.push_back(batched.node);
      record.meshes.push_back(batched.meshId);
    }
    record.batch = batch;
    m_kept.shown.push_back(std::move(record));
    m_kept.batches.emplace(key, std::move(batch));
  }
}

// Each node's text, kept as a digest; the ones that differ from the write before's go into the
// patch, as long as it stays small.
void GltfBuilder::NotePatchNode(std::size_t index, const std::string& text) {
  const std::uint64_t digest = XXH3_64bits(text.data(), text.size());
  m_kept.nodes.push_back(digest);
  if (m_earlier == nullptr || !m_patchable)
    return;
  if (index >= m_earlier->nodes.size() || m_patchNodeCount >= kMostPatchedNodes) {
    m_patchable = false;
    return;
  }
  if (m_earlier->nodes[index] == digest)
    return;
  ++m_patchNodeCount;
  m_patchNodes.BeginArray();
  m_patchNodes.Integer(index);
  m_patchNodes.Raw(text);
  m_patchNodes.EndArray();
}

// Everything of the text but the nodes' names and transforms, the batches' bounds and the
// buffers' URIs: what a patch leaves as it was.
std::uint64_t GltfBuilder::LayoutDigest(const std::string& rootName) const {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  const auto add = [state](const void* bytes, std::size_t size) { XXH3_64bits_update(state, bytes, size); };
  const auto addText = [&add](const std::string& text) {
    const std::uint64_t size = text.size();
    add(&size, sizeof size);
    add(text.data(), text.size());
  };
  addText(rootName);
  const std::uint64_t counts[] = {m_nodes.size(), static_cast<std::uint64_t>(m_sampler),
                                  m_texturesTransformed};
  add(counts, sizeof counts);
  for (const NodeOut& node : m_nodes) {
    const std::int64_t shape[] = {node.mesh,      node.camera,
                                  node.partMesh,  node.partFirst,
                                  node.partCount, static_cast<std::int64_t>(node.children.size())};
    add(shape, sizeof shape);
    add(node.children.data(), node.children.size() * sizeof(int));
  }
  for (const JsonWriter* array :
       {&m_meshJson, &m_viewJson, &m_materialJson, &m_textureJson, &m_imageJson, &m_cameraJson}) {
    addText(array->Text());
  }
  const std::string& accessors = m_accessorJson.Text();
  std::size_t at = 0;
  for (const auto& bounds : m_movingBounds) {
    add(accessors.data() + at, bounds.first - at);
    at = bounds.second;
  }
  add(accessors.data() + at, accessors.size() - at);
  // By index: the files' names, which a patch may change, do not count.
  std::vector<std::uint64_t> sizes;
  for (const std::string& file : m_bufferFiles) {
    std::error_code error;
    const std::uint64_t size = fs::file_size(m_folder / kBuffersFolder / fs::u8path(file), error);
    sizes.push_back(error ? 0 : size);
  }
  add(sizes.data(), sizes.size() * sizeof(std::uint64_t));
  const std::uint64_t digest = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return digest;
}

// ownEntry: an entry of its own even when another names the same file (a batch's, whose file a
// patch may change without touching the others' entries).
int GltfBuilder::BufferOf(const std::string& file, bool ownEntry) {
  auto found = m_buffers.find(file);
  if (found != m_buffers.end() && !ownEntry)
    return found->second;
  const int index = static_cast<int>(m_bufferFiles.size());
  m_bufferFiles.push_back(file);
  if (!ownEntry)
    m_buffers[file] = index;
  m_written->buffers.insert(file);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(m_folder / kBuffersFolder / fs::u8path(file), error);
  m_bufferJson.BeginObject();
  m_bufferJson.Key("uri");
  const std::size_t uriFrom = m_bufferJson.Text().size();
  m_bufferJson.String(UriOf(fs::path(kBuffersFolder) / fs::u8path(file)));
  m_uriSpans.emplace_back(uriFrom, m_bufferJson.Text().size());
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
  // Index views pass 0 here, because glTF allows a stride only for vertex attributes.
  if (stride != 0)
    m_viewJson.Key("byteStride").Integer(stride);
  m_viewJson.Key("target").Integer(static_cast<std::uint64_t>(target));
  m_viewJson.EndObject();
  return m_viewCount++;
}

// The glTF mesh of a buffer's mesh; boundsApart: the bounds of its points may change without
// anything else in the text (a batch's, when its objects move).
int GltfBuilder::BuildMesh(const MeshBuffer& buffer, const std::string& name, bool boundsApart) {
  if (!buffer.Built() || buffer.vertexCount == 0 || buffer.primitives.empty())
    return -1;
  const int file = BufferOf(buffer.file, boundsApart);
  m_lastBuffer = file;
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
      const std::size_t boundsFrom = m_accessorJson.Text().size();
      m_accessorJson.Key("min").BeginArray();
      for (float value : buffer.min)
        m_accessorJson.Number(static_cast<double>(value));  // exactly the float, as the validator compares
      m_accessorJson.EndArray();
      m_accessorJson.Key("max").BeginArray();
      for (float value : buffer.max)
        m_accessorJson.Number(static_cast<double>(value));  // exactly the float, as the validator compares
      m_accessorJson.EndArray();
      if (boundsApart)
        m_movingBounds.emplace_back(boundsFrom, m_accessorJson.Text().size());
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
  // Cameras are not cached: one inside a group that instances repeat is written again for each
  // repetition.
  const rzwire::Camera& stored = node.camera;
  double fov = stored.fov;
  // The fallback of a quarter of pi is 45 degrees.
  if (!std::isfinite(fov) || fov <= 0.0)
    fov = kPi / 4;
  double znear = stored.nearClip;
  if (!std::isfinite(znear) || znear <= 0.0)
    znear = 0.01;
  double zfar = stored.farClip;
  // Compared with the near distance after its own correction, so far ends up beyond near: a near
  // of 0.01 without a usable far gives 10000.
  if (!std::isfinite(zfar) || zfar <= znear)
    zfar = znear * 1e6;
  m_cameraJson.BeginObject();
  const std::string name = ValidUtf8(node.name);
  if (!name.empty())
    m_cameraJson.Key("name").String(name);
  m_cameraJson.Key("type").String("perspective");
  m_cameraJson.Key("perspective").BeginObject();
  // glTF wants the angle below 180 degrees; the cap lies at about 179.8.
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
  // A batched scene's text is written whole every time (its batches' URIs and bounds change
  // with its nodes' places); what it keeps serves the next write's batches and patch.
  bool batched = false;
  BatchedKept batch;
  std::string patch;  // the change from the glTF before, as the page applies it; empty: none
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
  if (m_batching) {
    auto kept = std::make_shared<GltfKept>();
    kept->batched = true;
    kept->generation = m_document.generation;
    m_kept.generation = m_document.generation;
    // The text is written again from this one while only looks change, unless it shows
    // textures (whose images may change without the document) or two batches share a file.
    std::set<int> batchBuffers;
    for (const BatchShown& shown : m_kept.shown)
      batchBuffers.insert(shown.buffer);
    if (m_textureCount == 0 && m_imageCount == 0 && m_written->notes.empty() && m_written->images.empty() &&
        batchBuffers.size() == m_kept.shown.size() && m_kept.boundsSpans.size() == m_kept.shown.size() &&
        !m_spans.empty()) {
      m_kept.textKept = true;
      m_kept.structure = structure;
      m_kept.fileBytes = fileBytes;
      m_kept.rootName = m_rootName;
      m_kept.nodeOuts = std::move(m_nodes);
      for (NodeOut& node : m_kept.nodeOuts)
        std::string().swap(node.name);
      m_kept.nodeSpans = std::move(m_spans);
      m_kept.looks.reserve(m_document.nodes.size());
      for (const auto& entry : m_document.nodes)
        m_kept.looks.emplace(entry.first, LookOf(entry.second));
      m_kept.buffers = m_written->buffers;
    }
    kept->batch = std::move(m_kept);
    if (!m_patch.empty() && m_earlier != nullptr) {
      kept->patch = "{\"from\":" + std::to_string(m_earlier->generation) +
                    ",\"to\":" + std::to_string(m_document.generation) + "," + m_patch.substr(1);
    }
    return kept;
  }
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

// The text of one JSON value, or of the members that follow another in an object: as the glTF's
// own writer puts it, so that a piece written alone fits where its like stood.
std::string UriText(const std::string& file) {
  JsonWriter json;
  json.String(UriOf(fs::path(kBuffersFolder) / fs::u8path(file)));
  return json.Take();
}

std::string BoundsText(const Batch& batch) {
  JsonWriter json;
  json.BeginObject();
  json.Key("count").Integer(0);
  const std::size_t from = json.Text().size();
  json.Key("min").BeginArray();
  for (float value : batch.min)
    json.Number(static_cast<double>(value));
  json.EndArray();
  json.Key("max").BeginArray();
  for (float value : batch.max)
    json.Number(static_cast<double>(value));
  json.EndArray();
  return json.Text().substr(from);
}

// Writes a batched scene's glTF again from the text of the last one, when only nodes' looks
// changed since: the head, the changed nodes' text, and for each batch whose members moved its
// buffer (a new file), URI and bounds anew; everything else copied. Keeps the change as a patch.
// False with problem empty when the last text cannot be reused.
bool WriteBatchedFromKept(StoredDocument& document, GltfKept& whole, std::uint64_t structure,
                          const fs::path& target, GltfWritten& result, std::string& problem) {
  BatchedKept& kept = whole.batch;
  std::uint32_t shownGeneration = 0;
  std::error_code failure;
  if (!kept.textKept || kept.structure != structure ||
      !GltfGenerationOf(target.u8string(), shownGeneration) || shownGeneration != kept.generation ||
      fs::file_size(target, failure) != kept.fileBytes || failure)
    return false;
  std::unordered_map<std::uint64_t, const StoredNode*> changed;
  for (const auto& entry : document.nodes) {
    const auto found = kept.looks.find(entry.first);
    if (found == kept.looks.end())
      return false;
    const std::uint64_t look = LookOf(entry.second);
    if (found->second != look)
      changed.emplace(entry.first, &entry.second);
  }
  std::string old(static_cast<std::size_t>(kept.fileBytes), '\0');
  {
    std::ifstream in;
    OpenNoFollow(target, in);
    in.read(&old[0], static_cast<std::streamsize>(old.size()));
    if (static_cast<std::size_t>(in.gcount()) != old.size())
      return false;
  }

  // The nodes' new looks, and the batches whose members they moved.
  std::vector<NodeOut>& nodes = kept.nodeOuts;
  std::vector<std::string> nodeTexts(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto now = nodes[i].source != 0 ? changed.find(nodes[i].source) : changed.end();
    if (now == changed.end())
      continue;
    nodes[i].transform = NodeTransform();
    if (const rzwire::MatrixKey* key = KeyOf(*now->second))
      nodes[i].transform = TransformOf(key->matrix);
    NodeOut shownNode = nodes[i];
    shownNode.name = ValidUtf8(now->second->name);
    JsonWriter text;
    WriteNode(text, shownNode);
    nodeTexts[i] = text.Take();
  }
  // A node moved when it or a node above it did (a parent comes before its children).
  std::vector<bool> moved(nodes.size(), false);
  std::vector<Placement> world(nodes.size());
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const std::size_t parent = static_cast<std::size_t>(nodes[i].parent);
    moved[i] = !nodeTexts[i].empty() || moved[parent];
    world[i] = Then(world[parent], PlacementOf(nodes[i].transform));
  }
  const fs::path buffers = target.parent_path() / kBuffersFolder;
  std::vector<std::string> uriTexts(kept.uriSpans.size()), boundsTexts(kept.shown.size());
  std::vector<std::pair<std::size_t, std::string>> renamed;  // buffer index, its file before
  std::vector<BatchMember> members;
  std::vector<std::size_t> all;
  for (std::size_t b = 0; b < kept.shown.size(); ++b) {
    BatchShown& shown = kept.shown[b];
    if (std::none_of(shown.nodes.begin(), shown.nodes.end(),
                     [&moved](int node) { return moved[static_cast<std::size_t>(node)]; }))
      continue;
    members.clear();
    all.clear();
    for (std::size_t k = 0; k < shown.nodes.size(); ++k) {
      const auto holder = document.nodes.find(shown.meshes[k]);
      if (holder == document.nodes.end())
        return false;
      members.push_back({&holder->second.gltfBuffer, world[static_cast<std::size_t>(shown.nodes[k])]});
      all.push_back(k);
    }
    const std::uint64_t key = BatchKeyOf(members, all);
    if (key == shown.key)
      continue;
    Batch made;
    if (!WriteBatch(members, all, buffers, made, problem))
      return true;
    if (made.bytes != shown.batch.bytes || made.vertexCount != shown.batch.vertexCount ||
        made.primitives.size() != shown.batch.primitives.size())
      return false;
    const std::size_t buffer = static_cast<std::size_t>(shown.buffer);
    renamed.emplace_back(buffer, shown.batch.file);
    uriTexts[buffer] = UriText(made.file);
    boundsTexts[b] = BoundsText(made);
    shown.key = key;
    shown.batch = std::move(made);
  }

  // The old text with the new pieces in place; every span moves by what the text before it
  // gained or lost. The spans come in the file's order: nodes, then accessors, then buffers.
  struct Place {
    Span* span;
    const std::string* text;  // null: kept
  };
  std::vector<Place> places;
  places.reserve(nodes.size() + kept.shown.size() + kept.uriSpans.size());
  for (std::size_t i = 0; i < kept.nodeSpans.size(); ++i)
    places.push_back({&kept.nodeSpans[i], nodeTexts[i].empty() ? nullptr : &nodeTexts[i]});
  for (std::size_t b = 0; b < kept.boundsSpans.size(); ++b)
    places.push_back({&kept.boundsSpans[b], boundsTexts[b].empty() ? nullptr : &boundsTexts[b]});
  for (std::size_t u = 0; u < kept.uriSpans.size(); ++u)
    places.push_back({&kept.uriSpans[u], uriTexts[u].empty() ? nullptr : &uriTexts[u]});
  for (std::size_t i = 1; i < places.size(); ++i) {
    if (places[i].span->first < places[i - 1].span->second)
      return false;
  }
  JsonWriter head;
  WriteHead(head, kept.rootName, document.generation, false);
  std::string text = head.Take();
  text.reserve(old.size() + 4096);
  std::uint64_t at = kept.nodeSpans.front().first;
  for (const Place& place : places) {
    text.append(old, at, place.span->first - at);
    const std::uint64_t begin = text.size();
    if (place.text != nullptr)
      text += *place.text;
    else
      text.append(old, place.span->first, place.span->second - place.span->first);
    at = place.span->second;
    *place.span = {begin, text.size()};
  }
  text.append(old, at, std::string::npos);
  std::string().swap(old);
  const fs::path partial = PartialOf(target);
  OutputFile out;
  if (out.Open(partial, text.size()))
    out.Write(text.data(), text.size());
  if (!out.Close()) {
    RemoveQuietly(partial);
    problem = "cannot write " + partial.u8string();
    return true;
  }
  if (!ReplaceFile(partial, target, failure)) {
    problem = "cannot replace " + target.u8string() + ": " + failure.message();
    return true;
  }

  // What the next write and the page need: the looks, the batches, the buffers, the patch.
  JsonWriter patchNodes;
  patchNodes.BeginArray();
  std::size_t patched = 0;
  for (std::size_t i = 0; i < nodeTexts.size(); ++i) {
    if (nodeTexts[i].empty())
      continue;
    kept.nodes[i] = XXH3_64bits(nodeTexts[i].data(), nodeTexts[i].size());
    if (++patched <= kMostPatchedNodes) {
      patchNodes.BeginArray();
      patchNodes.Integer(i);
      patchNodes.Raw(nodeTexts[i]);
      patchNodes.EndArray();
    }
  }
  patchNodes.EndArray();
  JsonWriter patch;
  patch.BeginObject();
  patch.Key("from").Integer(kept.generation);
  patch.Key("to").Integer(document.generation);
  patch.Key("nodes").Raw(patchNodes.Take());
  patch.Key("buffers").BeginArray();
  for (const auto& change : renamed) {
    const BatchShown* shown = nullptr;
    for (const BatchShown& candidate : kept.shown) {
      if (static_cast<std::size_t>(candidate.buffer) == change.first)
        shown = &candidate;
    }
    kept.bufferUris[change.first] = UriOf(fs::path(kBuffersFolder) / fs::u8path(shown->batch.file));
    kept.buffers.insert(shown->batch.file);
    // Identical batches name one file: it goes only when no entry names it any more.
    const std::string before = UriOf(fs::path(kBuffersFolder) / fs::u8path(change.second));
    if (std::find(kept.bufferUris.begin(), kept.bufferUris.end(), before) == kept.bufferUris.end())
      kept.buffers.erase(change.second);
    patch.BeginArray();
    patch.Integer(change.first);
    patch.String(kept.bufferUris[change.first]);
    patch.EndArray();
  }
  patch.EndArray();
  patch.EndObject();
  whole.patch =
      patched <= kMostPatchedNodes && patch.Text().size() <= kMostPatchBytes ? patch.Take() : std::string();
  for (const auto& entry : changed)
    kept.looks[entry.first] = LookOf(*entry.second);
  kept.batches.clear();
  for (const BatchShown& shown : kept.shown)
    kept.batches.emplace(shown.key, shown.batch);
  kept.generation = document.generation;
  kept.fileBytes = text.size();
  whole.generation = document.generation;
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
                std::uint64_t structure, const BatchedKept* earlier, GltfWritten& result,
                std::string& problem) {
  GltfBuilder builder(document, textures, target.parent_path(), earlier);
  const std::vector<std::string> pieces = builder.Build(result);
  if (!builder.Problem().empty()) {
    problem = builder.Problem();
    return;
  }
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
      if (kept && !kept->batched && WriteFromKept(document, *kept, structure, target, result, problem)) {
        if (problem.empty())
          document.gltfKept = std::move(kept);
      } else if (kept && kept->batched &&
                 WriteBatchedFromKept(document, *kept, structure, target, result, problem)) {
        if (problem.empty())
          document.gltfKept = std::move(kept);
      } else {
        WriteWhole(document, textures, target, structure, kept && kept->batched ? &kept->batch : nullptr,
                   result, problem);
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

std::string GltfPatchOf(const StoredDocument& document) {
  return document.gltfKept ? document.gltfKept->patch : std::string();
}

bool GltfFilesOf(const StoredDocument& document, std::set<std::string>& files) {
  const GltfKept* kept = document.gltfKept.get();
  if (kept == nullptr || (kept->batched && !kept->batch.textKept))
    return false;
  files.clear();
  for (const std::string& file : kept->batched ? kept->batch.buffers : kept->buffers)
    files.insert(std::string(kBuffersFolder) + "/" + file);
  return true;
}

}  // namespace receiver
