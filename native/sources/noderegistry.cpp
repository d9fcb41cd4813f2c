#include "noderegistry.h"

#include <stdexcept>
#include <utility>

namespace Hx4Rhino {

void NodeRegistry::Register(const Guid& guid, quenlix::C3DSceneNode* node) {
  auto placed = nodesByGuid.try_emplace(guid, NodeEntry{node, false});
  if (!placed.second) {
    if (guidsByNodeKept)
      guidsByNode.erase(placed.first->second.node);
    placed.first->second = NodeEntry{node, false};
  }
  if (guidsByNodeKept) {
    try {
      guidsByNode[node] = guid;
    } catch (...) {
      // Made again from nodesByGuid when next needed, so it never misses an entry.
      guidsByNode.clear();
      guidsByNodeKept = false;
      throw;
    }
  }
  if (guidsByIdKept) {
    KeepId(guid);
  } else {
    registeredGuids.push_back(guid);
  }
}

void NodeRegistry::Replace(const Guid& guid, quenlix::C3DSceneNode* node) {
  nodesByGuid[guid] = NodeEntry{node, false};
  GuidsByNode()[node] = guid;
}

NodeEntry& NodeRegistry::Find(const Guid& guid) {
  auto entry = nodesByGuid.find(guid);
  if (entry == nodesByGuid.end())
    throw std::out_of_range("invalid map<K, T> key");
  return entry->second;
}

const NodeRegistry::GuidsById& NodeRegistry::Ids() {
  if (!guidsByIdKept) {
    // Made in the slots the last document left, in registration order so that the last GUID of
    // an id wins; a failure part-way leaves it to be made again from the start.
    guidsById.clear();
    sharedIds.clear();
    for (const Guid& guid : registeredGuids)
      KeepId(guid);
    registeredGuids.clear();
    guidsByIdKept = true;
  }
  return guidsById;
}

bool NodeRegistry::IdShared(ObjectId id) {
  Ids();
  return !sharedIds.empty() && sharedIds.count(id) != 0;
}

void NodeRegistry::KeepId(const Guid& guid) {
  ObjectId id = ToObjectId(guid);
  auto placed = guidsById.try_emplace(id, guid);
  if (!placed.second && placed.first->second != guid) {
    // Noted first: a failure leaves the id marked as shared, which only costs its users a look-up.
    sharedIds.insert(id);
    placed.first->second = guid;
  }
}

FlatHashMap<const quenlix::C3DSceneNode*, Guid>& NodeRegistry::GuidsByNode() {
  if (!guidsByNodeKept) {
    FlatHashMap<const quenlix::C3DSceneNode*, Guid> made;
    for (const auto& entry : nodesByGuid)
      made[entry.second.node] = entry.first;
    std::swap(guidsByNode, made);
    guidsByNodeKept = true;
  }
  return guidsByNode;
}

void NodeRegistry::ForgetSubtree(const quenlix::C3DSceneNode* node) {
  FlatHashMap<const quenlix::C3DSceneNode*, Guid>& nodeGuids = GuidsByNode();
  std::vector<const quenlix::CTreeNode*> pending{node};
  while (!pending.empty()) {
    const quenlix::CTreeNode* current = pending.back();
    pending.pop_back();
    for (const quenlix::CTreeNode* child = current->GetFirstChild(); child != nullptr;
         child = child->GetNextSibling()) {
      pending.push_back(child);
    }
    auto registered = nodeGuids.find(static_cast<const quenlix::C3DSceneNode*>(current));
    if (registered == nodeGuids.end())
      continue;
    Guid guid = registered->second;
    nodeGuids.erase(registered->first);
    nodesByGuid.erase(guid);
  }
}

void NodeRegistry::ForgetLeaf(const quenlix::C3DSceneNode* node, const Guid& guid) {
  nodesByGuid.erase(guid);
  if (guidsByNodeKept)
    guidsByNode.erase(node);
}

void NodeRegistry::ClearNodes() {
  nodesByGuid.clear();
  guidsByNode.clear();
  guidsByNodeKept = false;
}

void NodeRegistry::ClearIds() {
  guidsById.clear();
  sharedIds.clear();
  registeredGuids.clear();
  guidsByIdKept = false;
}

}  // namespace Hx4Rhino
