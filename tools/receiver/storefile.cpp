// The document file and its mesh files.
//
// The document file holds everything but the meshes' own data, and is small; each mesh lies in
// one of the mesh files beside it, which are written once, by the commit whose generation they
// are named after, and never changed: a commit writes only the meshes that came anew, and the
// document file names, for each mesh, the file, offset and length of its bytes. When most bytes
// of the mesh files belong to meshes that were replaced since, a commit writes all meshes anew
// into its one file, so the old files can go. A scene's commit usually writes no mesh: its mesh
// file is the scene's bytes as they came (scenefile.h), and the bytes between its meshes count
// as bytes of no mesh. Each file is written to a temporary name and then moved over its target,
// so a crash leaves the old or the new file.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>

#include "atomicfile.h"
#include "meshfiles.h"
#include "scenefile.h"
#include "store.h"
#include "wire/bytes.h"
#include "wire/protocol.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the mesh files hold the meshes' memory as it is, which is little-endian everywhere this builds"
#endif

namespace receiver {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kFileMagic = 0x54535A52u;  // "RZST"
constexpr std::uint16_t kFileVersion = 3;
// Documents of version 2 hold their meshes in MeshForm::kLists and name no form per mesh.
constexpr std::uint16_t kListsFileVersion = 2;
constexpr std::uint32_t kMaxEntries = 1u << 26;
constexpr std::uint32_t kMaxPrimitives = 1u << 20;
// Mesh files are rewritten whole once this much of them belongs to no mesh any more.
constexpr std::uint64_t kMinWasteToCompact = std::uint64_t{1} << 20;

static_assert(sizeof(rzwire::Vec3) == 12 && std::is_trivially_copyable<rzwire::Vec3>::value, "packed Vec3");
static_assert(sizeof(rzwire::Face) == 24 && std::is_trivially_copyable<rzwire::Face>::value, "packed Face");
static_assert(sizeof(rzwire::ChannelFace) == 16 && std::is_trivially_copyable<rzwire::ChannelFace>::value,
              "packed ChannelFace");

// Takes the place of an OutputFile where only the length of what would be written counts.
struct ByteCount {
  std::uint64_t size = 0;
  void Write(const void*, std::size_t bytes) { size += bytes; }
};

// A mesh in its scene form, handed to out in pieces.
template <typename Out>
void WriteMesh(const rzwire::Mesh& mesh, Out& out) {
  rzwire::Writer writer(std::size_t{64} << 10, [&out](std::uint8_t* piece, std::size_t size) {
    out.Write(piece, size);
    return true;
  });
  rzwire::EncodeMesh(mesh, writer);
  writer.Flush();
}

void EncodeBuffer(const MeshBuffer& buffer, rzwire::Writer& writer) {
  writer.Text(buffer.file);
  writer.U64(buffer.offset);
  writer.U64(buffer.length);
  writer.U32(buffer.vertexCount);
  writer.U8(static_cast<std::uint8_t>((buffer.hasNormals ? 1 : 0) | (buffer.hasUvs ? 2 : 0) |
                                      (buffer.doubleSided ? 4 : 0) | (buffer.shortIndices ? 8 : 0)));
  for (float value : buffer.min)
    writer.F32(value);
  for (float value : buffer.max)
    writer.F32(value);
  writer.U32(static_cast<std::uint32_t>(buffer.primitives.size()));
  for (const MeshPrimitive& primitive : buffer.primitives) {
    writer.U32(primitive.materialId);
    writer.U64(primitive.byteOffset);
    writer.U32(primitive.count);
  }
}

bool DecodeBuffer(rzwire::Reader& reader, MeshBuffer& buffer) {
  std::uint8_t flags = 0;
  reader.Text(buffer.file, rzwire::kMaxTextBytes);
  reader.U64(buffer.offset);
  reader.U64(buffer.length);
  reader.U32(buffer.vertexCount);
  reader.U8(flags);
  for (float& value : buffer.min)
    reader.F32(value);
  for (float& value : buffer.max)
    reader.F32(value);
  buffer.hasNormals = (flags & 1) != 0;
  buffer.hasUvs = (flags & 2) != 0;
  buffer.doubleSided = (flags & 4) != 0;
  buffer.shortIndices = (flags & 8) != 0;
  std::uint32_t count = 0;
  if (!reader.Count(count, 16, kMaxPrimitives))
    return false;
  buffer.primitives.resize(count);
  for (MeshPrimitive& primitive : buffer.primitives) {
    reader.U32(primitive.materialId);
    reader.U64(primitive.byteOffset);
    reader.U32(primitive.count);
  }
  return !reader.Failed();
}

void EncodeNode(const StoredNode& node, rzwire::Writer& writer) {
  writer.U64(node.id);
  writer.U64(node.parentId);
  writer.U64(node.recordParentId);
  writer.U64(node.modifiedTime);
  writer.Text(node.name);
  writer.I32(node.nodeType);
  writer.Text(node.collapseKey);
  writer.U64(node.collapseNumber);
  writer.U32(node.runtimeFlags);
  writer.U8(static_cast<std::uint8_t>(node.kind));
  writer.Bool(node.hasGeometry);
  writer.U32(node.exchange);
  rzwire::EncodeKeys(node.keys, writer);
  switch (node.kind) {
    case ObjectKind::kMesh:
      writer.U32(node.meshPlace.pack);
      writer.U64(node.meshPlace.offset);
      writer.U64(node.meshPlace.length);
      writer.U8(static_cast<std::uint8_t>(node.meshPlace.form));
      EncodeBuffer(node.gltfBuffer, writer);
      break;
    case ObjectKind::kCamera:
      rzwire::EncodeCamera(node.camera, writer);
      break;
    case ObjectKind::kInstance:
      writer.Bool(node.hasInstanceSource);
      writer.U64(node.instanceSourceId);
      break;
    default:
      break;
  }
}

bool DecodeNode(rzwire::Reader& reader, std::uint16_t version, StoredNode& node) {
  std::uint8_t kind = 0;
  reader.U64(node.id);
  reader.U64(node.parentId);
  reader.U64(node.recordParentId);
  reader.U64(node.modifiedTime);
  reader.Text(node.name, rzwire::kMaxTextBytes);
  reader.I32(node.nodeType);
  reader.Text(node.collapseKey, rzwire::kMaxCollapseKeyBytes);
  reader.U64(node.collapseNumber);
  reader.U32(node.runtimeFlags);
  reader.U8(kind);
  reader.Bool(node.hasGeometry);
  reader.U32(node.exchange);
  if (reader.Failed() || kind > static_cast<std::uint8_t>(ObjectKind::kInstance))
    return false;
  node.kind = static_cast<ObjectKind>(kind);
  if (!rzwire::DecodeKeys(reader, node.keys))
    return false;
  switch (node.kind) {
    case ObjectKind::kMesh: {
      if (!reader.U32(node.meshPlace.pack) || !reader.U64(node.meshPlace.offset) ||
          !reader.U64(node.meshPlace.length) || node.meshPlace.pack == 0)
        return false;
      std::uint8_t form = static_cast<std::uint8_t>(MeshForm::kLists);
      if (version != kListsFileVersion &&
          (!reader.U8(form) || form > static_cast<std::uint8_t>(MeshForm::kScene)))
        return false;
      node.meshPlace.form = static_cast<MeshForm>(form);
      return DecodeBuffer(reader, node.gltfBuffer);
    }
    case ObjectKind::kCamera:
      return rzwire::DecodeCamera(reader, node.camera);
    case ObjectKind::kInstance:
      return reader.Bool(node.hasInstanceSource) && reader.U64(node.instanceSourceId);
    default:
      return true;
  }
}

}  // namespace

std::string MeshFileName(std::uint32_t pack) {
  char name[32];
  std::snprintf(name, sizeof name, "%08X.rzm", pack);
  return name;
}

namespace {

// One mesh a commit writes: from memory, when it lies in no file yet, or else copied from the
// file it lies in.
struct PlannedMesh {
  const rzwire::Mesh* mesh = nullptr;
  fs::path from;
  std::uint64_t offset = 0;
};

// The meshes a commit writes into its mesh file, each with the place it gets there; the places
// are known before a byte is written, so that the document file can be written alongside.
struct MeshFilePlan {
  fs::path target;  // empty: the commit writes no mesh file
  std::uint64_t bytes = 0;
  std::vector<PlannedMesh> meshes;
  std::vector<MeshPlace> places;  // of meshes, one each

  void Add(const rzwire::Mesh& mesh, std::uint32_t pack) {
    ByteCount count;
    WriteMesh(mesh, count);
    PlannedMesh planned;
    planned.mesh = &mesh;
    meshes.push_back(std::move(planned));
    places.push_back(MeshPlace{pack, bytes, count.size});
    bytes += count.size;
  }
  void Copy(const fs::path& from, const MeshPlace& place, std::uint32_t pack) {
    meshes.push_back(PlannedMesh{nullptr, from, place.offset});
    places.push_back(MeshPlace{pack, bytes, place.length, place.form});
    bytes += place.length;
  }
};

// The mesh file of a pack that lies elsewhere than in the mesh folder: a scene's bytes whose
// file the commit does not place, so that its meshes are copied out of it.
struct UnplacedPack {
  std::uint32_t pack = 0;
  fs::path file;
};

// A mesh file that is not in its place yet, and its length.
struct PendingMeshFile {
  std::uint32_t pack = 0;
  std::uint64_t bytes = 0;
};

// How the document's meshes lie in its mesh files, from one pass over its nodes.
struct MeshFileUse {
  bool unwritten = false;                       // a mesh lies in no file yet
  std::map<std::uint32_t, std::uint64_t> live;  // by file (its pack): the bytes of its meshes
};

MeshFileUse UseOfMeshFiles(const StoredDocument& document) {
  MeshFileUse use;
  for (const auto& entry : document.nodes) {
    if (entry.second.kind != ObjectKind::kMesh)
      continue;
    if (entry.second.meshPlace.pack == 0)
      use.unwritten = true;
    else
      use.live[entry.second.meshPlace.pack] += entry.second.meshPlace.length;
  }
  return use;
}

// Whether the mesh files that the document's meshes lie in hold mostly bytes of no mesh, so
// that they are to be rewritten whole.
bool MeshFilesNeedCompaction(const MeshFileUse& use, const fs::path& meshes,
                             const PendingMeshFile& pending = PendingMeshFile()) {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  for (const auto& file : use.live) {
    std::error_code error;
    total +=
        file.first == pending.pack ? pending.bytes : fs::file_size(meshes / MeshFileName(file.first), error);
    used += file.second;
  }
  return total > 2 * used && total - used > kMinWasteToCompact;
}

// The document's meshes that the next commit writes, with the nodes that take their places:
// those that lie in no file yet or in the unplaced pack, or all of them when the mesh files are
// to be compacted.
MeshFilePlan PlanMeshFile(StoredDocument& document, const fs::path& meshes, std::vector<StoredNode*>& nodes,
                          const UnplacedPack& unplaced = UnplacedPack(),
                          const PendingMeshFile& pending = PendingMeshFile()) {
  MeshFilePlan plan;
  const std::uint32_t pack = document.generation + 1;
  const MeshFileUse use = UseOfMeshFiles(document);
  const bool compact = MeshFilesNeedCompaction(use, meshes, pending);
  if (!use.unwritten && !compact && use.live.count(unplaced.pack) == 0)
    return plan;
  plan.target = meshes / MeshFileName(pack);
  for (auto& entry : document.nodes) {
    StoredNode& node = entry.second;
    if (node.kind != ObjectKind::kMesh)
      continue;
    const MeshPlace& place = node.meshPlace;
    if (place.pack == 0)
      plan.Add(node.mesh, pack);
    else if (place.pack == unplaced.pack && unplaced.pack != 0)
      plan.Copy(unplaced.file, place, pack);
    else if (compact)
      plan.Copy(meshes / MeshFileName(place.pack), place, pack);
    else
      continue;
    nodes.push_back(&node);
  }
  return plan;
}

// The meshes of a scene that replaces its document, in the scene's order: all of them are new.
MeshFilePlan PlanSceneMeshFile(const StoredDocument& document, const rzwire::SceneModel& scene,
                               const fs::path& meshes) {
  MeshFilePlan plan;
  const std::uint32_t pack = document.generation + 1;
  for (const rzwire::SceneNode& node : scene.nodes) {
    if (BringsStoredMesh(node))
      plan.Add(node.mesh, pack);
  }
  if (!plan.meshes.empty())
    plan.target = meshes / MeshFileName(pack);
  return plan;
}

// Copies length bytes from where in lies now; false when they are not all there.
bool CopyBytes(std::ifstream& in, std::uint64_t length, OutputFile& out, std::vector<char>& piece) {
  while (length > 0) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
    in.read(piece.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size)
      return false;
    out.Write(piece.data(), size);
    length -= size;
  }
  return true;
}

// Writes the planned meshes under the mesh file's temporary name.
bool WriteMeshFile(const MeshFilePlan& plan, std::string& problem) {
  std::error_code error;
  fs::create_directories(plan.target.parent_path(), error);
  if (error) {
    problem = "cannot make the folder " + plan.target.parent_path().u8string() + ": " + error.message();
    return false;
  }
  const fs::path partial = PartialOf(plan.target);
  OutputFile out;
  bool copied = true;
  if (out.Open(partial, plan.bytes)) {
    std::map<fs::path, std::unique_ptr<std::ifstream>> sources;
    std::vector<char> piece;
    for (std::size_t i = 0; i < plan.meshes.size() && copied; ++i) {
      const PlannedMesh& mesh = plan.meshes[i];
      if (mesh.mesh != nullptr) {
        WriteMesh(*mesh.mesh, out);
        continue;
      }
      std::unique_ptr<std::ifstream>& in = sources[mesh.from];
      if (!in) {
        in.reset(new std::ifstream(mesh.from, std::ios::binary));
        piece.resize(std::size_t{1} << 20);
      }
      in->clear();
      in->seekg(static_cast<std::streamoff>(mesh.offset));
      copied = *in && CopyBytes(*in, plan.places[i].length, out, piece);
      if (!copied)
        problem = "cannot read the meshes of " + mesh.from.u8string();
    }
  }
  if (!out.Close() || !copied) {
    RemoveQuietly(partial);
    if (copied)
      problem = "cannot write " + partial.u8string();
    return false;
  }
  return true;
}

// The mesh file of a plan, written on a thread of its own from construction until Finish; the
// planned meshes stay unchanged meanwhile.
class MeshFileWriting {
 public:
  explicit MeshFileWriting(const MeshFilePlan& plan) : m_plan(plan), m_written(plan.target.empty()) {
    if (!m_written)
      m_thread = std::thread([this] { Write(); });
  }
  ~MeshFileWriting() { Finish(); }
  MeshFileWriting(const MeshFileWriting&) = delete;
  MeshFileWriting& operator=(const MeshFileWriting&) = delete;

  // Whether the whole file is written; problem says why not.
  bool Finish() {
    if (m_thread.joinable())
      m_thread.join();
    return m_written;
  }
  const std::string& Problem() const { return m_problem; }

 private:
  void Write() {
    try {
      m_written = WriteMeshFile(m_plan, m_problem);
    } catch (const std::exception& caught) {
      m_problem = std::string("the meshes could not be written: ") + caught.what();
    }
  }

  const MeshFilePlan& m_plan;
  bool m_written;
  std::string m_problem;
  std::thread m_thread;
};

// Removes what a commit that failed wrote.
void RemoveCommitFiles(const MeshFilePlan& plan, const fs::path& partial) {
  RemoveQuietly(partial);
  if (!plan.target.empty()) {
    RemoveQuietly(PartialOf(plan.target));
    RemoveQuietly(plan.target);
  }
}

constexpr std::size_t kDocumentPieceBytes = std::size_t{64} << 10;

void EncodeDocumentFile(const StoredDocument& document, rzwire::Writer& writer) {
  writer.U32(kFileMagic);
  writer.U16(kFileVersion);
  writer.U64(document.documentId);
  writer.U64(document.documentTime);
  writer.I32(document.collapseMode);
  writer.I32(document.lastSyncMode);
  writer.I32(document.unit);
  writer.F64(document.scale);
  writer.Bool(document.fullUV);
  writer.Text(document.fileName);
  writer.U32(document.exchanges);
  writer.U32(document.generation);
  writer.U32(static_cast<std::uint32_t>(document.nodes.size()));
  for (const auto& entry : document.nodes)
    EncodeNode(entry.second, writer);
  writer.U32(static_cast<std::uint32_t>(document.materials.size()));
  for (const auto& entry : document.materials) {
    writer.U64(entry.second.id);
    writer.U64(entry.second.modifiedTime);
    writer.U32(entry.second.exchange);
    rzwire::EncodeMaterial(entry.second.material, writer);
  }
}

bool WriteDocumentFile(const StoredDocument& document, const fs::path& partial, std::string& problem) {
  try {
    // The file goes out a piece at a time as it is encoded: a document of many nodes is never
    // held whole in memory, and the piece being filled stays in the cache.
    OutputFile out;
    if (out.Open(partial)) {
      rzwire::Writer pieces(kDocumentPieceBytes, [&out](std::uint8_t* piece, std::size_t size) {
        out.Write(piece, size);
        return true;
      });
      EncodeDocumentFile(document, pieces);
      pieces.Flush();
    }
    if (out.Close())
      return true;
    problem = "cannot write " + partial.u8string();
  } catch (const std::exception& caught) {
    problem = std::string("the document file could not be written: ") + caught.what();
  }
  RemoveQuietly(partial);
  return false;
}

// Moves the written files into place: the mesh file first, so that the document file, moved
// last, never names bytes that are not there.
bool PlaceFiles(const MeshFilePlan& plan, const fs::path& partial, const fs::path& target,
                std::string& problem) {
  std::error_code error;
  if (!plan.target.empty() && !ReplaceFile(PartialOf(plan.target), plan.target, error)) {
    problem = "cannot move " + PartialOf(plan.target).u8string() + " to " + plan.target.u8string() + ": " +
              error.message();
    return false;
  }
  if (!ReplaceFile(partial, target, error)) {
    problem = "cannot replace " + target.u8string() + ": " + error.message();
    return false;
  }
  return true;
}

}  // namespace

namespace {

// SaveDocument, with the meshes of an unplaced pack copied into the commit's mesh file.
bool SaveDocumentWith(StoredDocument& document, const fs::path& target, std::string& problem,
                      const UnplacedPack& unplaced, const PendingMeshFile& pending) {
  std::vector<StoredNode*> nodes;
  const MeshFilePlan plan =
      PlanMeshFile(document, target.parent_path() / kMeshesFolder, nodes, unplaced, pending);
  std::vector<MeshPlace> before;
  before.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    before.push_back(nodes[i]->meshPlace);
    nodes[i]->meshPlace = plan.places[i];
  }
  ++document.generation;

  MeshFileWriting meshes(plan);
  const fs::path partial = PartialOf(target);
  const bool documentWritten = WriteDocumentFile(document, partial, problem);
  const bool meshesWritten = meshes.Finish();
  if (!meshesWritten)
    problem = meshes.Problem();
  if (meshesWritten && documentWritten && PlaceFiles(plan, partial, target, problem)) {
    // The meshes that were held until they had a file are read from there from now on.
    for (StoredNode* node : nodes)
      node->mesh = rzwire::Mesh();
    return true;
  }
  RemoveCommitFiles(plan, partial);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    nodes[i]->meshPlace = before[i];
  --document.generation;
  return false;
}

}  // namespace

// The mesh file is written on a thread of its own while the document file is encoded and
// written beside it.
bool SaveDocument(StoredDocument& document, const std::string& file, std::string& problem) {
  return SaveDocumentWith(document, fs::u8path(file), problem, UnplacedPack(), PendingMeshFile());
}

namespace {

// The commit of a scene whose bytes are its mesh file already: only the document file is
// written, unless the mesh files have to be compacted, or the scene brought no mesh.
bool SaveStreamedScene(StoredDocument& document, rzwire::SceneModel& scene, std::int32_t syncMode,
                       const fs::path& target, SceneFile& sceneFile, SceneCounts& counts,
                       std::string& problem) {
  const std::uint32_t pack = document.generation + 1;
  counts = ApplyScene(document, scene, syncMode, nullptr, sceneFile.Pack());
  const PendingMeshFile pending{sceneFile.Pack(), sceneFile.Size()};
  const MeshFileUse use = UseOfMeshFiles(document);
  if (sceneFile.Pack() != pack || counts.keptMeshes == 0 || use.unwritten ||
      MeshFilesNeedCompaction(use, target.parent_path() / kMeshesFolder, pending)) {
    // The scene's meshes are copied out of its file into the commit's own.
    const bool saved = SaveDocumentWith(document, target, problem,
                                        UnplacedPack{sceneFile.Pack(), sceneFile.Partial()}, pending);
    sceneFile.Discard();
    return saved;
  }
  ++document.generation;
  const fs::path partial = PartialOf(target);
  if (!WriteDocumentFile(document, partial, problem)) {
    sceneFile.Discard();
    return false;
  }
  // The mesh file first, so that the document file, moved last, never names bytes that are not
  // there.
  if (!sceneFile.Place(problem)) {
    RemoveQuietly(partial);
    return false;
  }
  std::error_code error;
  if (!ReplaceFile(partial, target, error)) {
    problem = "cannot replace " + target.u8string() + ": " + error.message();
    RemoveQuietly(sceneFile.Target());
    return false;
  }
  return true;
}

}  // namespace

// The scene's meshes are written while the scene is applied and the document file is written;
// they move into their nodes once the mesh file is done with them.
bool SaveScene(StoredDocument& document, rzwire::SceneModel& scene, std::int32_t syncMode,
               const std::string& file, SceneCounts& counts, std::string& problem, SceneFile* sceneFile) {
  if (sceneFile != nullptr) {
    if (!sceneFile->Close()) {
      problem = sceneFile->Problem();
      sceneFile->Discard();
      return false;
    }
    return SaveStreamedScene(document, scene, syncMode, fs::u8path(file), *sceneFile, counts, problem);
  }
  if (syncMode != rzwire::kSyncNewDocument && syncMode != rzwire::kSyncFullUpdate) {
    counts = ApplyScene(document, scene, syncMode);
    return SaveDocument(document, file, problem);
  }
  const fs::path target = fs::u8path(file);
  const MeshFilePlan plan = PlanSceneMeshFile(document, scene, target.parent_path() / kMeshesFolder);
  MeshFileWriting meshes(plan);
  std::vector<MeshHandOver> handOver;
  handOver.reserve(plan.meshes.size());
  counts = ApplyScene(document, scene, syncMode, &handOver);
  for (std::size_t i = 0; i < handOver.size(); ++i)
    handOver[i].node->meshPlace = plan.places[i];
  ++document.generation;

  const fs::path partial = PartialOf(target);
  const bool documentWritten = WriteDocumentFile(document, partial, problem);
  const bool meshesWritten = meshes.Finish();
  if (!meshesWritten)
    problem = meshes.Problem();
  if (meshesWritten && documentWritten && PlaceFiles(plan, partial, target, problem))
    return true;
  RemoveCommitFiles(plan, partial);
  return false;
}

bool LoadDocumentGeneration(const std::string& file, std::uint32_t& generation) {
  std::uint64_t documentId = 0;
  return LoadDocumentHead(file, documentId, generation);
}

bool LoadDocumentHead(const std::string& file, std::uint64_t& documentId, std::uint32_t& generation) {
  std::ifstream in(fs::u8path(file), std::ios::binary);
  // The head: fixed fields, the file name (at most kMaxTextBytes), two counters.
  std::vector<std::uint8_t> head(64 + rzwire::kMaxTextBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  rzwire::Reader reader(head.data(), head.size());
  std::uint32_t magic = 0;
  std::uint16_t version = 0;
  StoredDocument skipped;
  reader.U32(magic);
  reader.U16(version);
  reader.U64(skipped.documentId);
  reader.U64(skipped.documentTime);
  reader.I32(skipped.collapseMode);
  reader.I32(skipped.lastSyncMode);
  reader.I32(skipped.unit);
  reader.F64(skipped.scale);
  reader.Bool(skipped.fullUV);
  reader.Text(skipped.fileName, rzwire::kMaxTextBytes);
  reader.U32(skipped.exchanges);
  reader.U32(generation);
  documentId = skipped.documentId;
  return !reader.Failed() && magic == kFileMagic && (version == kFileVersion || version == kListsFileVersion);
}

bool LoadDocument(const std::string& file, StoredDocument& document, std::string& problem) {
  // Read as long as the file says it is, and only a regular file: a pipe or a device in its
  // place would have no end.
  std::error_code error;
  const fs::file_status status = fs::symlink_status(fs::u8path(file), error);
  if (error || !fs::is_regular_file(status)) {
    problem = file + " is no regular file";
    return false;
  }
  const std::uintmax_t size = fs::file_size(fs::u8path(file), error);
  std::ifstream in(fs::u8path(file), std::ios::binary);
  if (error || !in) {
    problem = "cannot open " + file;
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) {
    problem = file + " is shorter than it says";
    return false;
  }
  rzwire::Reader reader(bytes.data(), bytes.size());
  std::uint32_t magic = 0;
  std::uint16_t version = 0;
  StoredDocument loaded;
  reader.U32(magic);
  reader.U16(version);
  if (magic != kFileMagic || (version != kFileVersion && version != kListsFileVersion)) {
    problem = file + " is no document file of this receiver";
    return false;
  }
  reader.U64(loaded.documentId);
  reader.U64(loaded.documentTime);
  reader.I32(loaded.collapseMode);
  reader.I32(loaded.lastSyncMode);
  reader.I32(loaded.unit);
  reader.F64(loaded.scale);
  reader.Bool(loaded.fullUV);
  reader.Text(loaded.fileName, rzwire::kMaxTextBytes);
  reader.U32(loaded.exchanges);
  reader.U32(loaded.generation);
  std::uint32_t count = 0;
  if (!reader.Count(count, 8, kMaxEntries)) {
    problem = file + " is truncated";
    return false;
  }
  // The meshes stay in their files; each file must hold the bytes its nodes name.
  const fs::path meshes = fs::u8path(file).parent_path() / kMeshesFolder;
  std::map<std::uint32_t, std::uint64_t> packSizes;
  for (std::uint32_t i = 0; i < count; ++i) {
    StoredNode node;
    if (!DecodeNode(reader, version, node)) {
      problem = file + ": node " + std::to_string(i) + " is malformed";
      return false;
    }
    if (node.kind == ObjectKind::kMesh) {
      auto size = packSizes.find(node.meshPlace.pack);
      if (size == packSizes.end()) {
        std::error_code error;
        const std::uintmax_t bytes = fs::file_size(meshes / MeshFileName(node.meshPlace.pack), error);
        size = packSizes.emplace(node.meshPlace.pack, error ? 0 : static_cast<std::uint64_t>(bytes)).first;
      }
      if (node.meshPlace.offset > size->second ||
          node.meshPlace.length > size->second - node.meshPlace.offset) {
        problem = file + ": the mesh of node " + std::to_string(i) + " cannot be read from " +
                  MeshFileName(node.meshPlace.pack);
        return false;
      }
    }
    std::uint64_t id = node.id;
    loaded.nodes[id] = std::move(node);
  }
  if (!reader.Count(count, 8, kMaxEntries)) {
    problem = file + " is truncated";
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    StoredMaterial material;
    reader.U64(material.id);
    reader.U64(material.modifiedTime);
    reader.U32(material.exchange);
    if (reader.Failed() || !rzwire::DecodeMaterial(reader, material.material, problem)) {
      problem = file + ": material " + std::to_string(i) + " is malformed";
      return false;
    }
    std::uint64_t id = material.id;
    loaded.materials[id] = std::move(material);
  }
  if (!reader.AtEnd()) {
    problem = file + " has bytes after its end";
    return false;
  }
  document = std::move(loaded);
  return true;
}

}  // namespace receiver
