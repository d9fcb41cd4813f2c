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
#include <algorithm>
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

#define XXH_INLINE_ALL
#include <xxhash.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the mesh files hold the meshes' memory as it is, which is little-endian everywhere this builds"
#endif

namespace receiver {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kFileMagic = 0x54535A52u;  // "RZST"
// 3: the whole part and then a journal of commits; a map names its image by content.
constexpr std::uint16_t kFileVersion = 3;
// Files of the form before the journal: the whole file, without its length in the head, and
// maps that name no image.
constexpr std::uint16_t kWholeFileVersion = 2;
// The nodes of the whole-file form name no form per mesh: their meshes are in MeshForm::kLists.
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
                                      (buffer.doubleSided ? 4 : 0) | (buffer.shortIndices ? 8 : 0) |
                                      (buffer.replaced ? 16 : 0)));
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
  buffer.replaced = (flags & 16) != 0;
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

// withForm: the node names its mesh's form (every form but the whole-file one).
bool DecodeNode(rzwire::Reader& reader, bool withForm, StoredNode& node) {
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
      if (withForm && (!reader.U8(form) || form > static_cast<std::uint8_t>(MeshForm::kScene)))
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
                          const UnplacedPack& unplaced, const PendingMeshFile& pending,
                          const MeshFileUse& use) {
  MeshFilePlan plan;
  const std::uint32_t pack = document.generation + 1;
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
  MakeFoldersNoFollow(plan.target.parent_path(), error);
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
        in.reset(new std::ifstream);
        OpenNoFollow(mesh.from, *in);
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
void RemoveCommitFiles(const MeshFilePlan& plan) {
  if (!plan.target.empty()) {
    RemoveQuietly(PartialOf(plan.target));
    RemoveQuietly(plan.target);
  }
}

constexpr std::size_t kDocumentPieceBytes = std::size_t{64} << 10;
// Where the whole part's length lies in the head of a document file of this form.
constexpr std::size_t kBaseBytesOffset = 6;
// A record's head: the u32 length of what it holds, and the u64 digest of that.
constexpr std::size_t kRecordHeadBytes = 12;

std::uint64_t DigestOf(const std::uint8_t* bytes, std::size_t size) {
  return XXH3_64bits(bytes, size);
}

// Encodes one node or material at a time into bytes of its own, for its digest.
class EntryBytes {
 public:
  EntryBytes()
      : m_writer(kDocumentPieceBytes, [this](std::uint8_t* piece, std::size_t size) {
          m_bytes.insert(m_bytes.end(), piece, piece + size);
          return true;
        }) {}
  EntryBytes(const EntryBytes&) = delete;
  EntryBytes& operator=(const EntryBytes&) = delete;

  const std::vector<std::uint8_t>& Of(const StoredNode& node) {
    m_bytes.clear();
    EncodeNode(node, m_writer);
    m_writer.Flush();
    return m_bytes;
  }
  const std::vector<std::uint8_t>& Of(const StoredMaterial& material) {
    m_bytes.clear();
    m_writer.U64(material.id);
    m_writer.U64(material.modifiedTime);
    m_writer.U32(material.exchange);
    rzwire::EncodeMaterial(material.material, m_writer);
    m_writer.Flush();
    return m_bytes;
  }
  std::uint64_t Digest() const { return DigestOf(m_bytes.data(), m_bytes.size()); }

 private:
  std::vector<std::uint8_t> m_bytes;
  rzwire::Writer m_writer;
};

bool DecodeMaterialEntry(rzwire::Reader& reader, StoredMaterial& material, bool mapsNameImages = true) {
  std::string problem;
  reader.U64(material.id);
  reader.U64(material.modifiedTime);
  reader.U32(material.exchange);
  return !reader.Failed() && rzwire::DecodeMaterial(reader, material.material, problem, mapsNameImages);
}

// The document's own fields, which every record repeats.
void EncodeDocumentFields(const StoredDocument& document, rzwire::Writer& writer) {
  writer.U64(document.documentTime);
  writer.I32(document.collapseMode);
  writer.I32(document.lastSyncMode);
  writer.I32(document.unit);
  writer.F64(document.scale);
  writer.Bool(document.fullUV);
  writer.Text(document.fileName);
  writer.U32(document.exchanges);
  writer.U32(document.generation);
}

bool DecodeDocumentFields(rzwire::Reader& reader, StoredDocument& document) {
  reader.U64(document.documentTime);
  reader.I32(document.collapseMode);
  reader.I32(document.lastSyncMode);
  reader.I32(document.unit);
  reader.F64(document.scale);
  reader.Bool(document.fullUV);
  reader.Text(document.fileName, rzwire::kMaxTextBytes);
  reader.U32(document.exchanges);
  reader.U32(document.generation);
  return !reader.Failed();
}

// Writes 8 bytes over the ones at offset of a file that is written already.
bool PatchFileU64(const fs::path& file, std::uint64_t offset, std::uint64_t value) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
  out.flush();
  return static_cast<bool>(out);
}

// Calls take(payload, size) for each whole record of a journal, in order, until one is cut
// short or does not match its digest (a commit killed while it appended): what follows it was
// never a stored state. Returns where the whole records end, or, when take refuses one, how
// far the records were taken with failed set.
template <typename Take>
std::uint64_t WalkJournal(const std::uint8_t* data, std::size_t size, Take take, bool& failed) {
  std::size_t at = 0;
  failed = false;
  while (size - at >= kRecordHeadBytes) {
    std::uint32_t length = 0;
    std::uint64_t digest = 0;
    std::memcpy(&length, data + at, sizeof length);
    std::memcpy(&digest, data + at + 4, sizeof digest);
    if (length > size - at - kRecordHeadBytes || DigestOf(data + at + kRecordHeadBytes, length) != digest)
      break;
    if (!take(data + at + kRecordHeadBytes, static_cast<std::size_t>(length))) {
      failed = true;
      break;
    }
    at += kRecordHeadBytes + length;
  }
  return at;
}

// The document file's part of a commit: what changed since the file was written, appended to it
// as one record, or, when the file is of an older form or its journal would outgrow its whole
// part, the whole file written anew under its temporary name.
class DocumentFileCommit {
 public:
  DocumentFileCommit() = default;
  DocumentFileCommit(const DocumentFileCommit&) = delete;
  DocumentFileCommit& operator=(const DocumentFileCommit&) = delete;
  ~DocumentFileCommit() { Discard(); }

  bool Prepare(const StoredDocument& document, const fs::path& target, std::string& problem) {
    m_target = target;
    try {
      const DocumentFileState& stored = document.stored;
      std::error_code error;
      const std::uintmax_t size = fs::file_size(target, error);
      if (stored.baseBytes != 0 && !error && size >= stored.end && EncodeRecord(document))
        return true;
      return WriteWhole(document, problem);
    } catch (const std::exception& caught) {
      problem = std::string("the document file could not be written: ") + caught.what();
    }
    Discard();
    return false;
  }

  // Appends the record, or moves the whole file over the old one; the document then knows
  // what its file holds.
  bool Place(StoredDocument& document, std::string& problem) {
    std::error_code error;
    if (m_whole) {
      if (!ReplaceFile(PartialOf(m_target), m_target, error)) {
        problem = "cannot replace " + m_target.u8string() + ": " + error.message();
        return false;
      }
      m_whole = false;
      DocumentFileState& stored = document.stored;
      stored.baseBytes = m_size;
      stored.end = m_size;
      stored.nodes.clear();
      stored.nodes.reserve(m_nodes.size());
      stored.nodes.insert(m_nodes.begin(), m_nodes.end());
      stored.materials.clear();
      stored.materials.insert(m_materials.begin(), m_materials.end());
      stored.changedNodes.clear();
      stored.compareAll = false;
      return true;
    }
    DocumentFileState& stored = document.stored;
    // A record that a killed commit left cut short goes first.
    NoFollowFile file;
    const fs::path& target = file.StreamPath();
    std::uintmax_t size = 0;
    if (file.OpenForUpdating(m_target, error))
      size = fs::file_size(target, error);
    if (!error && size != stored.end)
      fs::resize_file(target, stored.end, error);
    bool appended = false;
    if (!error) {
      const std::vector<std::uint8_t>& payload = m_record.Data();
      std::uint8_t head[kRecordHeadBytes];
      const std::uint32_t length = static_cast<std::uint32_t>(payload.size());
      const std::uint64_t digest = DigestOf(payload.data(), payload.size());
      std::memcpy(head, &length, sizeof length);
      std::memcpy(head + 4, &digest, sizeof digest);
      std::ofstream out(target, std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(head), sizeof head);
      out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
      out.close();
      appended = static_cast<bool>(out);
      if (appended) {
        stored.end += sizeof head + payload.size();
      } else {
        std::error_code ignored;
        fs::resize_file(target, stored.end, ignored);
      }
    }
    if (!appended) {
      problem = "cannot append to " + m_target.u8string() + (error ? ": " + error.message() : std::string());
      return false;
    }
    for (const auto& entry : m_nodes)
      stored.nodes[entry.first] = entry.second;
    for (std::uint64_t id : m_removedNodes)
      stored.nodes.erase(id);
    for (const auto& entry : m_materials)
      stored.materials[entry.first] = entry.second;
    for (std::uint64_t id : m_removedMaterials)
      stored.materials.erase(id);
    stored.changedNodes.clear();
    stored.compareAll = false;
    return true;
  }

  // Removes the whole file written under its temporary name, when it was not placed.
  void Discard() {
    if (m_whole)
      RemoveQuietly(PartialOf(m_target));
    m_whole = false;
  }

 private:
  // The record of what differs from the stored bytes; false when it would make the journal
  // longer than the whole part (the file is then written whole).
  bool EncodeRecord(const StoredDocument& document) {
    const DocumentFileState& stored = document.stored;
    // A record's length is a u32.
    const std::uint64_t room = std::min<std::uint64_t>(
        stored.baseBytes - std::min(stored.baseBytes, stored.end - stored.baseBytes), std::uint64_t{1} << 31);
    EntryBytes entry;
    std::vector<std::uint8_t> nodes;
    std::size_t changed = 0;
    // Whether the node's bytes differ from the stored ones; false once the record outgrows its room.
    auto take = [&](std::uint64_t id, const StoredNode& node, bool& differs) {
      const std::vector<std::uint8_t>& bytes = entry.Of(node);
      const std::uint64_t digest = entry.Digest();
      auto found = stored.nodes.find(id);
      differs = found == stored.nodes.end() || found->second != digest;
      if (!differs)
        return true;
      nodes.insert(nodes.end(), bytes.begin(), bytes.end());
      m_nodes.emplace_back(id, digest);
      ++changed;
      return nodes.size() <= room;
    };
    if (stored.compareAll) {
      std::size_t kept = 0;
      for (const auto& node : document.nodes) {
        bool differs = false;
        if (!take(node.first, node.second, differs))
          return false;
        kept += stored.nodes.count(node.first);
      }
      if (kept != stored.nodes.size()) {
        for (const auto& node : stored.nodes) {
          if (document.nodes.count(node.first) == 0)
            m_removedNodes.push_back(node.first);
        }
      }
    } else {
      // Only the nodes noted as changed can differ; in id order, so that the same change makes
      // the same record.
      std::vector<std::uint64_t> ids(stored.changedNodes.begin(), stored.changedNodes.end());
      std::sort(ids.begin(), ids.end());
      for (std::uint64_t id : ids) {
        auto node = document.nodes.find(id);
        bool differs = false;
        if (node != document.nodes.end()) {
          if (!take(id, node->second, differs))
            return false;
        } else if (stored.nodes.count(id) != 0) {
          m_removedNodes.push_back(id);
        }
      }
    }
    std::vector<std::uint8_t> materials;
    std::size_t kept = 0;
    for (const auto& material : document.materials) {
      const std::vector<std::uint8_t>& bytes = entry.Of(material.second);
      const std::uint64_t digest = entry.Digest();
      auto found = stored.materials.find(material.first);
      if (found != stored.materials.end()) {
        ++kept;
        if (found->second == digest)
          continue;
      }
      materials.insert(materials.end(), bytes.begin(), bytes.end());
      m_materials.emplace_back(material.first, digest);
    }
    if (kept != stored.materials.size()) {
      for (const auto& material : stored.materials) {
        if (document.materials.count(material.first) == 0)
          m_removedMaterials.push_back(material.first);
      }
    }
    const std::size_t bytes =
        nodes.size() + materials.size() + 8 * (m_removedNodes.size() + m_removedMaterials.size());
    if (bytes + kRecordHeadBytes + 64 > room)
      return false;
    EncodeDocumentFields(document, m_record);
    m_record.U32(static_cast<std::uint32_t>(changed));
    m_record.Bytes(nodes.data(), nodes.size());
    m_record.U32(static_cast<std::uint32_t>(m_removedNodes.size()));
    for (std::uint64_t id : m_removedNodes)
      m_record.U64(id);
    m_record.U32(static_cast<std::uint32_t>(m_materials.size()));
    m_record.Bytes(materials.data(), materials.size());
    m_record.U32(static_cast<std::uint32_t>(m_removedMaterials.size()));
    for (std::uint64_t id : m_removedMaterials)
      m_record.U64(id);
    return true;
  }

  bool WriteWhole(const StoredDocument& document, std::string& problem) {
    m_nodes.clear();
    m_materials.clear();
    const fs::path partial = PartialOf(m_target);
    m_whole = true;
    // The file goes out a piece at a time as it is encoded: a document of many nodes is never
    // held whole in memory, and the piece being filled stays in the cache.
    OutputFile out;
    if (out.Open(partial)) {
      rzwire::Writer pieces(kDocumentPieceBytes, [&out](std::uint8_t* piece, std::size_t size) {
        out.Write(piece, size);
        return true;
      });
      EntryBytes entry;
      pieces.U32(kFileMagic);
      pieces.U16(kFileVersion);
      pieces.U64(0);  // the whole part's length, once it is known
      pieces.U64(document.documentId);
      EncodeDocumentFields(document, pieces);
      pieces.U32(static_cast<std::uint32_t>(document.nodes.size()));
      m_nodes.reserve(document.nodes.size());
      for (const auto& node : document.nodes) {
        const std::vector<std::uint8_t>& bytes = entry.Of(node.second);
        pieces.Bytes(bytes.data(), bytes.size());
        m_nodes.emplace_back(node.first, entry.Digest());
      }
      pieces.U32(static_cast<std::uint32_t>(document.materials.size()));
      for (const auto& material : document.materials) {
        const std::vector<std::uint8_t>& bytes = entry.Of(material.second);
        pieces.Bytes(bytes.data(), bytes.size());
        m_materials.emplace_back(material.first, entry.Digest());
      }
      pieces.Flush();
    }
    m_size = out.Size();
    if (out.Close() && PatchFileU64(partial, kBaseBytesOffset, m_size))
      return true;
    problem = "cannot write " + partial.u8string();
    Discard();
    return false;
  }

  fs::path m_target;
  bool m_whole = false;
  std::uint64_t m_size = 0;  // of the whole file
  rzwire::Writer m_record;
  // The digests of what the commit writes, and the ids it removes.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_nodes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_materials;
  std::vector<std::uint64_t> m_removedNodes;
  std::vector<std::uint64_t> m_removedMaterials;
};

// Moves the written files into place: the mesh file first, so that the document file, placed
// last, never names bytes that are not there.
bool PlaceFiles(const MeshFilePlan& plan, StoredDocument& document, DocumentFileCommit& file,
                std::string& problem) {
  std::error_code error;
  if (!plan.target.empty() && !ReplaceFile(PartialOf(plan.target), plan.target, error)) {
    problem = "cannot move " + PartialOf(plan.target).u8string() + " to " + plan.target.u8string() + ": " +
              error.message();
    return false;
  }
  return file.Place(document, problem);
}

}  // namespace

namespace {

// SaveDocument, with the meshes of an unplaced pack copied into the commit's mesh file.
// With compareAll, every node is compared with its stored bytes, not only those noted as changed.
// use: UseOfMeshFiles of the document as it is.
bool SaveDocumentWith(StoredDocument& document, const fs::path& target, std::string& problem,
                      const UnplacedPack& unplaced, const PendingMeshFile& pending, bool compareAll,
                      const MeshFileUse& use) {
  if (compareAll) {
    document.stored.compareAll = true;
    document.stored.changedNodes.clear();
  }
  std::vector<StoredNode*> nodes;
  const MeshFilePlan plan =
      PlanMeshFile(document, target.parent_path() / kMeshesFolder, nodes, unplaced, pending, use);
  std::vector<MeshPlace> before;
  before.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    before.push_back(nodes[i]->meshPlace);
    nodes[i]->meshPlace = plan.places[i];
    NoteNodeChanged(document, nodes[i]->id);
  }
  ++document.generation;

  MeshFileWriting meshes(plan);
  DocumentFileCommit file;
  const bool documentWritten = file.Prepare(document, target, problem);
  const bool meshesWritten = meshes.Finish();
  if (!meshesWritten)
    problem = meshes.Problem();
  if (meshesWritten && documentWritten && PlaceFiles(plan, document, file, problem)) {
    // The meshes that were held until they had a file are read from there from now on.
    for (StoredNode* node : nodes)
      node->mesh = rzwire::Mesh();
    return true;
  }
  file.Discard();
  RemoveCommitFiles(plan);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    nodes[i]->meshPlace = before[i];
  --document.generation;
  return false;
}

}  // namespace

// The mesh file is written on a thread of its own while the document file is encoded and
// written beside it.
bool SaveDocument(StoredDocument& document, const std::string& file, std::string& problem) {
  return SaveDocumentWith(document, fs::u8path(file), problem, UnplacedPack(), PendingMeshFile(), true,
                          UseOfMeshFiles(document));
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
    const bool saved = SaveDocumentWith(
        document, target, problem, UnplacedPack{sceneFile.Pack(), sceneFile.Partial()}, pending, false, use);
    sceneFile.Discard();
    return saved;
  }
  ++document.generation;
  DocumentFileCommit file;
  if (!file.Prepare(document, target, problem)) {
    sceneFile.Discard();
    return false;
  }
  // The mesh file first, so that the document file, placed last, never names bytes that are not
  // there.
  if (!sceneFile.Place(problem))
    return false;
  if (!file.Place(document, problem)) {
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
    return SaveDocumentWith(document, fs::u8path(file), problem, UnplacedPack(), PendingMeshFile(), false,
                            UseOfMeshFiles(document));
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

  DocumentFileCommit documentFile;
  const bool documentWritten = documentFile.Prepare(document, target, problem);
  const bool meshesWritten = meshes.Finish();
  if (!meshesWritten)
    problem = meshes.Problem();
  if (meshesWritten && documentWritten && PlaceFiles(plan, document, documentFile, problem))
    return true;
  documentFile.Discard();
  RemoveCommitFiles(plan);
  return false;
}

namespace {

// The head of a document file: its form, the whole part's length (0 for the older form, whose
// file is all whole part) and the document's id and fields as the whole part holds them.
bool ReadHead(rzwire::Reader& reader, std::uint64_t& baseBytes, StoredDocument& document) {
  std::uint32_t magic = 0;
  std::uint16_t version = 0;
  reader.U32(magic);
  reader.U16(version);
  baseBytes = 0;
  if (reader.Failed() || magic != kFileMagic || (version != kFileVersion && version != kWholeFileVersion))
    return false;
  if (version == kFileVersion && (!reader.U64(baseBytes) || baseBytes == 0))
    return false;
  reader.U64(document.documentId);
  return DecodeDocumentFields(reader, document);
}

// Applies one record of the journal; false when it is malformed.
bool ApplyRecord(const std::uint8_t* payload, std::size_t size, StoredDocument& document) {
  rzwire::Reader reader(payload, size);
  if (!DecodeDocumentFields(reader, document))
    return false;
  DocumentFileState& stored = document.stored;
  std::uint32_t count = 0;
  if (!reader.Count(count, 8, kMaxEntries))
    return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t from = reader.Consumed();
    StoredNode node;
    if (!DecodeNode(reader, true, node))
      return false;
    stored.nodes[node.id] = DigestOf(payload + from, static_cast<std::size_t>(reader.Consumed() - from));
    const std::uint64_t id = node.id;
    document.nodes[id] = std::move(node);
  }
  if (!reader.Count(count, 8, kMaxEntries))
    return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t id = 0;
    if (!reader.U64(id))
      return false;
    document.nodes.erase(id);
    stored.nodes.erase(id);
  }
  if (!reader.Count(count, 8, kMaxEntries))
    return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t from = reader.Consumed();
    StoredMaterial material;
    if (!DecodeMaterialEntry(reader, material))
      return false;
    stored.materials[material.id] =
        DigestOf(payload + from, static_cast<std::size_t>(reader.Consumed() - from));
    const std::uint64_t id = material.id;
    document.materials[id] = std::move(material);
  }
  if (!reader.Count(count, 8, kMaxEntries))
    return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t id = 0;
    if (!reader.U64(id))
      return false;
    document.materials.erase(id);
    stored.materials.erase(id);
  }
  return reader.AtEnd();
}

// The generation a record stores, which leads its fields.
bool RecordGeneration(const std::uint8_t* payload, std::size_t size, std::uint32_t& generation) {
  rzwire::Reader reader(payload, size);
  StoredDocument fields;
  if (!DecodeDocumentFields(reader, fields))
    return false;
  generation = fields.generation;
  return true;
}

}  // namespace

bool LoadDocumentGeneration(const std::string& file, std::uint32_t& generation) {
  std::uint64_t documentId = 0;
  return LoadDocumentHead(file, documentId, generation);
}

bool LoadDocumentHead(const std::string& file, std::uint64_t& documentId, std::uint32_t& generation) {
  std::ifstream in;
  OpenNoFollow(fs::u8path(file), in);
  // The head: fixed fields, the file name (at most kMaxTextBytes), two counters.
  std::vector<std::uint8_t> head(72 + rzwire::kMaxTextBytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  rzwire::Reader reader(head.data(), head.size());
  std::uint64_t baseBytes = 0;
  StoredDocument fields;
  if (!ReadHead(reader, baseBytes, fields))
    return false;
  generation = fields.generation;
  documentId = fields.documentId;
  if (baseBytes == 0)
    return true;
  // The last whole record of the journal holds the stored generation.
  in.clear();
  in.seekg(static_cast<std::streamoff>(baseBytes));
  std::vector<std::uint8_t> journal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool failed = false;
  WalkJournal(
      journal.data(), journal.size(),
      [&generation](const std::uint8_t* payload, std::size_t size) {
        return RecordGeneration(payload, size, generation);
      },
      failed);
  return !failed;
}

bool LoadDocument(const std::string& file, StoredDocument& document, std::string& problem) {
  // Read as long as the file says it is, and only a regular file: a pipe or a device in its
  // place would have no end.
  std::error_code error;
  const fs::file_status status = fs::symlink_status(fs::u8path(file), error);
  NoFollowFile opened;
  if (error || !fs::is_regular_file(status) || !opened.OpenForReading(fs::u8path(file), error)) {
    problem = file + " is no regular file";
    return false;
  }
  const std::uintmax_t size = fs::file_size(opened.StreamPath(), error);
  std::ifstream in(opened.StreamPath(), std::ios::binary);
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
  std::uint64_t baseBytes = 0;
  StoredDocument loaded;
  if (!ReadHead(reader, baseBytes, loaded)) {
    problem = file + " is no document file of this receiver";
    return false;
  }
  if (baseBytes > bytes.size()) {
    problem = file + " is truncated";
    return false;
  }
  std::uint32_t count = 0;
  if (!reader.Count(count, 8, kMaxEntries)) {
    problem = file + " is truncated";
    return false;
  }
  DocumentFileState& stored = loaded.stored;
  stored.nodes.reserve(count);
  loaded.nodes.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t from = reader.Consumed();
    StoredNode node;
    if (!DecodeNode(reader, baseBytes != 0, node)) {
      problem = file + ": node " + std::to_string(i) + " is malformed";
      return false;
    }
    const std::uint64_t id = node.id;
    stored.nodes[id] = DigestOf(bytes.data() + from, static_cast<std::size_t>(reader.Consumed() - from));
    loaded.nodes[id] = std::move(node);
  }
  if (!reader.Count(count, 8, kMaxEntries)) {
    problem = file + " is truncated";
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t from = reader.Consumed();
    StoredMaterial material;
    // Files of the older form (no journal: baseBytes 0) have maps that name no image.
    if (!DecodeMaterialEntry(reader, material, baseBytes != 0)) {
      problem = file + ": material " + std::to_string(i) + " is malformed";
      return false;
    }
    const std::uint64_t id = material.id;
    stored.materials[id] = DigestOf(bytes.data() + from, static_cast<std::size_t>(reader.Consumed() - from));
    loaded.materials[id] = std::move(material);
  }
  if (baseBytes == 0) {
    // The older form: the whole file, written anew by the next commit.
    if (!reader.AtEnd()) {
      problem = file + " has bytes after its end";
      return false;
    }
    stored = DocumentFileState();
  } else {
    if (reader.Consumed() != baseBytes) {
      problem = file + ": its whole part does not end where its head says";
      return false;
    }
    bool failed = false;
    const std::uint64_t journal = WalkJournal(
        bytes.data() + baseBytes, bytes.size() - static_cast<std::size_t>(baseBytes),
        [&loaded](const std::uint8_t* payload, std::size_t size) {
          return ApplyRecord(payload, size, loaded);
        },
        failed);
    if (failed) {
      problem = file + ": a record of its journal is malformed";
      return false;
    }
    stored.baseBytes = baseBytes;
    stored.end = baseBytes + journal;
  }
  // The meshes stay in their files; each file must hold the bytes its nodes name.
  const fs::path meshes = fs::u8path(file).parent_path() / kMeshesFolder;
  std::map<std::uint32_t, std::uint64_t> packSizes;
  for (const auto& entry : loaded.nodes) {
    const StoredNode& node = entry.second;
    if (node.kind != ObjectKind::kMesh)
      continue;
    auto size = packSizes.find(node.meshPlace.pack);
    if (size == packSizes.end()) {
      std::error_code error;
      const std::uintmax_t length = fs::file_size(meshes / MeshFileName(node.meshPlace.pack), error);
      size = packSizes.emplace(node.meshPlace.pack, error ? 0 : static_cast<std::uint64_t>(length)).first;
    }
    if (node.meshPlace.offset > size->second ||
        node.meshPlace.length > size->second - node.meshPlace.offset) {
      problem = file + ": the mesh of node " + std::to_string(node.id) + " cannot be read from " +
                MeshFileName(node.meshPlace.pack);
      return false;
    }
  }
  document = std::move(loaded);
  return true;
}

}  // namespace receiver
