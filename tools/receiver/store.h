// What the receiver keeps of each document it was sent: plain data, by object id.
//
// A document is known once a scene of it was stored. Nodes and materials are replaced by object
// id when they arrive again; they leave only through deletions (or when a new-document or
// full-update exchange replaces the whole document). A node's parent may have been deleted:
// readers treat a parentId they cannot find as the root.
#ifndef RECEIVER_STORE_H
#define RECEIVER_STORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "meshbuffer.h"
#include "wire/scene.h"

namespace receiver {

class SceneFile;  // scenefile.h
struct GltfKept;  // gltfexport.h

enum class ObjectKind : std::uint8_t {
  kNone = 0,  // a node that never brought an object
  kGroup = 1,
  kCamera = 2,
  kMesh = 3,
  kInstance = 4,
};

// How a mesh's bytes in a mesh file are laid out: as they come in a scene (rzwire::EncodeMesh),
// or as receivers before the compact mesh form stored them (their lists as they lie in memory,
// in documents of file version 2). Compaction copies a mesh's bytes and keeps its form.
enum class MeshForm : std::uint8_t {
  kLists = 0,
  kScene = 1,
};

// A mesh's bytes in one of the document's mesh files.
struct MeshPlace {
  std::uint32_t pack = 0;  // the commit that wrote the file; 0: nowhere yet
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  MeshForm form = MeshForm::kScene;
};

struct StoredNode {
  std::uint64_t id = 0;
  // The object id of the nearest node with a record above it in the scene it came in; 0 at the root.
  std::uint64_t parentId = 0;
  // The parent its record names (the host's parent GUID).
  std::uint64_t recordParentId = 0;
  std::uint64_t modifiedTime = 0;
  std::string name;           // UTF-8
  std::int32_t nodeType = 0;  // 3: camera
  std::string collapseKey;    // UTF-8
  std::uint64_t collapseNumber = 0;
  std::uint32_t runtimeFlags = 0;
  ObjectKind kind = ObjectKind::kNone;
  // Whether the receiver holds the node's object (a group, camera or instance counts as held).
  bool hasGeometry = false;
  // kMesh, only while the mesh lies in no mesh file yet (meshPlace.pack 0: a document made in
  // memory); the commit that writes it empties it. The receiver keeps no mesh's lists in
  // memory: they are read back from the mesh files when needed (meshfiles.h).
  rzwire::Mesh mesh;
  rzwire::Camera camera;  // kCamera
  // kInstance: the object id of the node it repeats, when known.
  bool hasInstanceSource = false;
  std::uint64_t instanceSourceId = 0;
  std::vector<rzwire::MatrixKey> keys;
  std::uint32_t exchange = 0;  // the document's exchange number that sent it last
  // Where the mesh lies in the document's mesh files (storefile.cpp); pack 0: not written yet.
  MeshPlace meshPlace;
  // The mesh's glTF bytes (gltfexport.h); not built when the mesh came anew.
  MeshBuffer gltfBuffer;
};

struct StoredMaterial {
  std::uint64_t id = 0;
  std::uint64_t modifiedTime = 0;
  rzwire::Material material;  // faces name it by material.materialId
  std::uint32_t exchange = 0;
};

// What the document file holds (storefile.cpp): where its whole part ends and its journal of
// appended records ends, and a digest of the stored bytes of each node and material, so that a
// commit appends only what differs from them.
struct DocumentFileState {
  std::uint64_t baseBytes = 0;  // 0: the file is of an older form, or none: written whole next
  std::uint64_t end = 0;        // where the next record goes
  std::unordered_map<std::uint64_t, std::uint64_t> nodes;
  std::unordered_map<std::uint64_t, std::uint64_t> materials;
  // The nodes that may differ from their stored bytes since the file was last written (added,
  // changed or removed), as the receiver's own changes note them (NoteNodeChanged), so that a
  // scene's commit encodes only those; with compareAll, every node is compared instead.
  std::unordered_set<std::uint64_t> changedNodes;
  bool compareAll = false;
};

struct StoredDocument {
  std::uint64_t documentId = 0;
  std::uint64_t documentTime = 0;
  std::int32_t collapseMode = 0;
  std::int32_t lastSyncMode = 0;
  std::int32_t unit = 0;
  double scale = 1.0;  // the document's own scale, from its record
  bool fullUV = false;
  std::string fileName;          // UTF-8
  std::uint32_t exchanges = 0;   // scenes stored so far
  std::uint32_t generation = 0;  // commits so far (documentfolder.h)
  // By object id. Hashed: a scene of many objects is merged in one look-up each; whoever needs
  // an order sorts by id.
  std::unordered_map<std::uint64_t, StoredNode> nodes;
  std::map<std::uint64_t, StoredMaterial> materials;
  DocumentFileState stored;  // kept by SaveDocument, SaveScene and LoadDocument
  // How the glTF last written was put together (gltfexport.h), so that the next write reuses
  // its text where nothing changed; null: the next write builds it whole.
  std::shared_ptr<GltfKept> gltfKept;

  bool IsKnown() const { return exchanges != 0; }
  std::size_t CountNodes(ObjectKind kind) const;
};

// Notes that the node of that id was added, changed or removed in memory, for the next scene's
// commit to write it (DocumentFileState::changedNodes).
void NoteNodeChanged(StoredDocument& document, std::uint64_t id);

// What one stored scene brought.
struct SceneCounts {
  std::uint32_t nodes = 0;
  std::uint32_t groups = 0;
  std::uint32_t meshes = 0;
  std::uint32_t instances = 0;
  std::uint32_t cameras = 0;
  std::uint32_t materials = 0;
  std::uint32_t unidentified = 0;  // nodes or materials without a record, not kept
  std::uint32_t keptMeshes = 0;    // meshes of nodes with a record, which the document keeps
};

// The check mode for one record of a GUID query; document is null when unknown.
std::int32_t CheckModeFor(const StoredDocument* document, const rzwire::SyncRecord& record,
                          std::int32_t syncMode);
// Removes the ids (nodes and materials); returns how many were there.
std::uint32_t ApplyDeletions(StoredDocument& document, const std::vector<std::uint64_t>& ids);
// A mesh that ApplyScene left in its scene node, and the stored node that is to take it.
struct MeshHandOver {
  StoredNode* node;
  rzwire::SceneNode* source;
};

// Merges a received scene (or replaces the document with it, for sync modes 1 and 2). The
// scene's meshes (when it was decoded with them), names, collapse keys and matrix keys move
// into the document; the scene is fit only to be destroyed afterwards. With leftMeshes, the
// meshes stay where they are in the scene (so that another thread may write them meanwhile) and
// are listed there in the scene's order, for their nodes to get their places in the mesh file;
// the nodes hold no mesh. With a scenePack, the scene's own bytes are that commit's mesh file
// (scenefile.h): each mesh kept gets its place there, where the decoder found it.
SceneCounts ApplyScene(StoredDocument& document, rzwire::SceneModel& scene, std::int32_t syncMode,
                       std::vector<MeshHandOver>* leftMeshes = nullptr, std::uint32_t scenePack = 0);
// Whether the scene node brings a mesh that ApplyScene keeps.
bool BringsStoredMesh(const rzwire::SceneNode& node);

// The name of a document's folder: 16 upper-case hexadecimal digits of its id.
std::string DocumentKey(std::uint64_t documentId);
// The id a folder's name is the key of; false when the name is no key.
bool DocumentIdOfKey(const std::string& key, std::uint64_t& documentId);

// The document's file (its nodes, materials and where their meshes lie), in the receiver's own
// binary form: a whole part followed by a journal of records, each holding what one commit
// changed, and the mesh files in the folder kMeshesFolder beside it (storefile.cpp).
// SaveDocument writes the meshes not written yet (held in their nodes) into one new mesh file,
// named after the document's next generation, and the document's file of that generation, moved
// into place last; the meshes it wrote leave their nodes. When the mesh files are to be
// compacted, it copies every mesh's bytes into that file. LoadDocument reads the document file
// and checks that each mesh file holds the bytes its meshes name; the meshes stay in their files
// (meshfiles.h). False with problem on failure; a failed save or load leaves document as it was.
constexpr const char* kMeshesFolder = "meshes";
bool SaveDocument(StoredDocument& document, const std::string& file, std::string& problem);
// SaveDocument compares every node with its stored bytes, since its caller may have changed
// any; SaveScene compares only the nodes noted as changed (NoteNodeChanged), which ApplyScene,
// ApplyDeletions and the glTF's buffers note.
// ApplyScene and then SaveDocument, as one: when the scene replaces the document, its meshes are
// written into the mesh file straight from the scene while it is applied. With sceneFile, the
// scene's own bytes as they came (scenefile.h), written for the document's next generation,
// that file is the commit's mesh file and no mesh of the scene is written again; when the
// commit cannot use it (the mesh files are to be compacted, the scene brought no mesh) the
// meshes' bytes are copied out of it into a mesh file of the commit's own, and it is removed. A sceneFile
// that could not be written fails the commit. False with problem on failure; the document in memory is then
// no longer what is stored, and sceneFile is removed.
bool SaveScene(StoredDocument& document, rzwire::SceneModel& scene, std::int32_t syncMode,
               const std::string& file, SceneCounts& counts, std::string& problem,
               SceneFile* sceneFile = nullptr);
bool LoadDocument(const std::string& file, StoredDocument& document, std::string& problem);
// The generation in the document file's head, without reading the rest; false when it is none.
bool LoadDocumentGeneration(const std::string& file, std::uint32_t& generation);
// The document id and the generation in the document file's head, as LoadDocumentGeneration.
bool LoadDocumentHead(const std::string& file, std::uint64_t& documentId, std::uint32_t& generation);
// The name of the mesh file written by the commit of that generation.
std::string MeshFileName(std::uint32_t pack);

}  // namespace receiver

#endif  // RECEIVER_STORE_H
