/*
 * Keeps the in-memory document in step with what the sender transmits. CheckModeFor compares a
 * record with the stored state to decide what the sender should send; ApplyScene then merges the
 * scene that arrives, and ApplyDeletions takes objects out. Both changing paths record the touched
 * node ids in document.stored, which a later commit uses to find what to write. The last two
 * functions convert between a document id and its folder name.
 */
#include "store.h"

#include <cstdio>

#include "wire/protocol.h"

namespace receiver {

std::size_t StoredDocument::CountNodes(ObjectKind kind) const {
  std::size_t count = 0;
  for (const auto& entry : nodes) {
    if (entry.second.kind == kind)
      ++count;
  }
  return count;
}

std::int32_t CheckModeFor(const StoredDocument* document, const rzwire::SyncRecord& record,
                          std::int32_t syncMode) {
  if (record.dataType != rzwire::kDataNode && record.dataType != rzwire::kDataMaterial)
    return rzwire::kCheckNone;
  if (document == nullptr || !document->IsKnown())
    return rzwire::kCheckNew;
  std::uint64_t id = record.objectGuid;
  auto node = document->nodes.find(id);
  auto material = document->materials.find(id);
  if (record.dataType == rzwire::kDataMaterial) {
    if (material == document->materials.end()) {
      // The id is held as the other kind of object, a node where a material was asked for; the
      // node branch below mirrors this.
      return node != document->nodes.end() ? rzwire::kCheckMixed : rzwire::kCheckNew;
    }
    return material->second.modifiedTime == record.modifiedTime ? rzwire::kCheckSkip : rzwire::kCheckNode;
  }
  if (node == document->nodes.end()) {
    return material != document->materials.end() ? rzwire::kCheckMixed : rzwire::kCheckNew;
  }
  // A full update rebuilds every object: nothing is skipped.
  if (syncMode == rzwire::kSyncFullUpdate)
    return rzwire::kCheckNodeAndGeometry;
  if (node->second.modifiedTime != record.modifiedTime)
    return rzwire::kCheckNodeAndGeometry;
  // The times agree here, so only a node whose object was never received still needs its geometry.
  return node->second.hasGeometry ? rzwire::kCheckSkip : rzwire::kCheckGeometry;
}

void NoteNodeChanged(StoredDocument& document, std::uint64_t id) {
  if (!document.stored.compareAll)
    document.stored.changedNodes.insert(id);
}

// An id that is not held counts nothing, and one listed twice counts once, as the first erase
// removes it. An id held both as node and as material counts 2. Only node removals are noted,
// because changedNodes holds node ids alone.
std::uint32_t ApplyDeletions(StoredDocument& document, const std::vector<std::uint64_t>& ids) {
  std::uint32_t removed = 0;
  for (std::uint64_t id : ids) {
    if (document.nodes.erase(id) != 0) {
      ++removed;
      NoteNodeChanged(document, id);
    }
    removed += static_cast<std::uint32_t>(document.materials.erase(id));
  }
  return removed;
}

namespace {

ObjectKind KindOf(rzwire::NodeObject object) {
  switch (object) {
    case rzwire::kObjectGroup:
      return ObjectKind::kGroup;
    case rzwire::kObjectCamera:
      return ObjectKind::kCamera;
    case rzwire::kObjectMesh:
      return ObjectKind::kMesh;
    case rzwire::kObjectInstance:
      return ObjectKind::kInstance;
    case rzwire::kObjectNone:
      break;
  }
  // A value outside the listed cases also ends here and is treated as a node without an object.
  return ObjectKind::kNone;
}

// The object id of the nearest ancestor that carries a record.
std::uint64_t ParentIdOf(const rzwire::SceneModel& scene, std::int32_t parent) {
  // Ancestors without a record are stepped over: if the parent has none but the grandparent does,
  // the grandparent's id is returned. A negative index ends the chain at the root, giving 0.
  while (parent >= 0) {
    const rzwire::SceneNode& node = scene.nodes[static_cast<std::size_t>(parent)];
    if (node.hasRecord)
      return node.record.objectGuid;
    parent = node.parent;
  }
  return 0;
}

// The node that an instance repeats: one of the scene, or one that the instance's record names.
void SetInstanceSource(const rzwire::SceneModel& scene, const rzwire::Instance& instance,
                       StoredNode& stored) {
  // A source inside the scene wins if it has a record; otherwise the instance's own source record
  // is used. With neither, stored is left as it was, so the caller must reset it first.
  if (instance.sourceIndex >= 0 && scene.nodes[static_cast<std::size_t>(instance.sourceIndex)].hasRecord) {
    stored.hasInstanceSource = true;
    stored.instanceSourceId = scene.nodes[static_cast<std::size_t>(instance.sourceIndex)].record.objectGuid;
  } else if (instance.hasSourceRecord) {
    stored.hasInstanceSource = true;
    stored.instanceSourceId = instance.sourceRecord.objectGuid;
  }
}

}  // namespace

// Must agree with the meshes ApplyScene keeps: a mesh node with a record always passes its
// keepObject test, since that holds only for nodes without an object.
bool BringsStoredMesh(const rzwire::SceneNode& node) {
  return node.hasRecord && KindOf(node.object) == ObjectKind::kMesh;
}

SceneCounts ApplyScene(StoredDocument& document, rzwire::SceneModel& scene, std::int32_t syncMode,
                       std::vector<MeshHandOver>* leftMeshes, std::uint32_t scenePack) {
  SceneCounts counts;
  if (syncMode == rzwire::kSyncNewDocument || syncMode == rzwire::kSyncFullUpdate) {
    document.nodes.clear();
    document.materials.clear();
    // The stored nodes that did not come again are to be removed: the commit compares them all.
    document.stored.compareAll = true;
    // With compareAll set, NoteNodeChanged adds nothing more, so the set stays empty through the
    // merge below.
    document.stored.changedNodes.clear();
  }
  // Raised before the merge so that the nodes and materials stored below carry this scene's
  // number; it also makes IsKnown true.
  ++document.exchanges;
  document.fileName = scene.fileName;
  document.nodes.reserve(document.nodes.size() + scene.nodes.size());

  // The scene's texts, keys and meshes move into the document; a node that came again takes its
  // old place in the map, so only nodes that are new cost an insertion.
  for (rzwire::SceneNode& node : scene.nodes) {
    ++counts.nodes;
    const ObjectKind kind = KindOf(node.object);
    counts.groups += kind == ObjectKind::kGroup;
    counts.meshes += kind == ObjectKind::kMesh;
    counts.instances += kind == ObjectKind::kInstance;
    counts.cameras += kind == ObjectKind::kCamera;
    // The kinds are counted before this test: three mesh nodes, one without a record, give meshes
    // 3, unidentified 1 and keptMeshes 2.
    if (!node.hasRecord) {
      ++counts.unidentified;
      continue;
    }
    rzwire::SyncRecord& record = node.record;
    // Yields the existing node or a default one; placed.second tells which, and a new node has no
    // earlier object to keep.
    const auto placed = document.nodes.try_emplace(record.objectGuid);
    StoredNode& stored = placed.first->second;
    NoteNodeChanged(document, record.objectGuid);
    // Came without its object: what was received before still stands.
    const bool keepObject = !placed.second && kind == ObjectKind::kNone && stored.hasGeometry;
    // A stored mesh whose node comes again with kNone keeps its kind, mesh, place and buffer,
    // while its name, parent, time and keys are still updated below.
    if (!keepObject) {
      stored.kind = kind;
      stored.hasGeometry = kind != ObjectKind::kNone;
      if (kind == ObjectKind::kMesh && leftMeshes != nullptr) {
        stored.mesh = rzwire::Mesh();
        // Both pointers outlast the loop: an unordered_map does not move its elements when it
        // grows, and scene.nodes is not resized here. Erasing the stored node would end the first
        // one.
        leftMeshes->push_back(MeshHandOver{&stored, &node});
      } else {
        stored.mesh = kind == ObjectKind::kMesh ? std::move(node.mesh) : rzwire::Mesh();
      }
      stored.camera = kind == ObjectKind::kCamera ? node.camera : rzwire::Camera();
      // Reset first because SetInstanceSource writes only when it finds a source; an old one would
      // otherwise survive.
      stored.hasInstanceSource = false;
      stored.instanceSourceId = 0;
      // Without a scenePack the mesh gets pack 0, meaning it lies in no mesh file yet. The form is
      // left at its default, kScene, which is how the bytes came.
      stored.meshPlace = kind == ObjectKind::kMesh && scenePack != 0
                             ? MeshPlace{scenePack, node.meshOffset, node.meshLength}
                             : MeshPlace();
      counts.keptMeshes += kind == ObjectKind::kMesh;
      if (kind == ObjectKind::kMesh && stored.gltfBuffer.Built())
        stored.gltfBuffer.replaced = true;
      else
        stored.gltfBuffer = MeshBuffer();
      if (kind == ObjectKind::kInstance)
        SetInstanceSource(scene, *node.instance, stored);
    }
    stored.id = record.objectGuid;
    // Ancestors may already have been moved from, but their record ids and parent indexes are
    // plain numbers that a move leaves intact.
    stored.parentId = ParentIdOf(scene, node.parent);
    stored.recordParentId = record.parentGuid;
    stored.modifiedTime = record.modifiedTime;
    stored.name = std::move(node.name);
    stored.nodeType = record.nodeType;
    stored.collapseKey = std::move(record.collapseKey);
    stored.collapseNumber = record.collapseNumber;
    stored.runtimeFlags = record.runtimeGuidFlags;
    stored.keys = std::move(node.keys);
    stored.exchange = document.exchanges;
  }

  for (rzwire::Material& material : scene.materials) {
    if (!material.hasRecord) {
      ++counts.unidentified;
      continue;
    }
    ++counts.materials;
    StoredMaterial stored;
    // The id and time are copied out before the material, with its record, is moved away.
    stored.id = material.record.objectGuid;
    stored.modifiedTime = material.record.modifiedTime;
    stored.material = std::move(material);
    stored.exchange = document.exchanges;
    // A material is replaced whole, so when an id occurs twice in a scene the later one stays.
    document.materials[stored.id] = std::move(stored);
  }
  return counts;
}

std::string DocumentKey(std::uint64_t documentId) {
  // Sixteen digits and the terminating null; id 0x1A2B gives "0000000000001A2B".
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(documentId));
  return text;
}

bool DocumentIdOfKey(const std::string& key, std::uint64_t& documentId) {
  if (key.size() != 16)
    return false;
  std::uint64_t value = 0;
  for (char c : key) {
    // Lower-case digits are refused, so each id has exactly one key, the one DocumentKey writes.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0)
      return false;
    // Each digit adds four bits: "1F" at the end gives 1, then 1 * 16 + 15 = 31. Sixteen digits
    // fill the 64 bits exactly, so nothing is shifted out.
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  // Set only once the whole name has passed, so a refused name leaves the caller's value alone.
  documentId = value;
  return true;
}

}  // namespace receiver
