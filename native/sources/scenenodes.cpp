// Scene nodes: group nodes, object nodes and instances, each with its sync record, kept in step
// with the registry.
#include <memory>
#include <stdexcept>
#include <utility>

#include "RaZuzozEderad.h"
#include "csynchronizer.h"
#include "sdkptr.h"
#include "texttools.h"

namespace Hx4Rhino {

namespace {

// A node not yet handed to the scene.
using PendingNode = SdkPtr<quenlix::C3DSceneNode>;

PendingNode NewNode() {
  return PendingNode(quenlix::XNew<quenlix::C3DSceneNode>(nullptr));
}

quenlix::CSyncData ReadRecord(const quenlix::C3DSceneNode* node) {
  quenlix::CSyncData record;
  RZ_ASSERT(record.GetSyncData(node->GetCustomData()));
  return record;
}

// The record fields every group and object node starts with.
quenlix::CSyncData NodeRecord(const Guid& parentGuid, const Guid& objectGuid, std::uint64_t time) {
  quenlix::CSyncData record;
  record.SetDataType(quenlix::SYNCDATA_NODE);
  record.SetParentGuid(ToObjectId(parentGuid), false);
  record.SetObjectGuid(ToObjectId(objectGuid));
  record.SetModifiedTime(time);
  return record;
}

// Hands node to the scene, under parent (null: the root); the scene owns it from here on.
quenlix::C3DSceneNode* AddToScene(quenlix::C3DScene* scene, quenlix::C3DSceneNode* parent, PendingNode node) {
  RZ_ASSERT(scene->AddNode(parent, node.get(), false));
  return node.release();
}

// A record that names its own node as parent would make an instance of it go under the node it
// replaces, and be deleted with it.
void CheckNotOwnParent(const Guid& objectGuid, const Guid& parentGuid) {
  RZ_ASSERT(IsNullGuid(objectGuid) || objectGuid != parentGuid);
}

// True when node is subtree itself or lies below it.
bool IsWithin(const quenlix::CTreeNode* node, const quenlix::CTreeNode* subtree) {
  for (; node != nullptr; node = node->GetParent()) {
    if (node == subtree)
      return true;
  }
  return false;
}

// A node's name reaches the receiver as UTF-8 of at most kMaxNodeNameBytes (RaZuzozEderad.h);
// a longer one is cut here, once, so that the node and the rest of the scene still arrive.
quenlix::CXWString NodeName(quenlix::CXWString name, const char* origin) {
  std::size_t bytes = Utf8Length(name);
  if (CutToUtf8Bytes(name, RAZUZOZEDERAD_MAX_NAME_BYTES)) {
    DIZAdi::Printf2DB(1, "%s - Node name of %llu bytes cut to %llu bytes", origin,
                      static_cast<unsigned long long>(bytes),
                      static_cast<unsigned long long>(Utf8Length(name)));
  }
  return name;
}

}  // namespace

quenlix::C3DSceneNode* CSynchronizer::CreateHierarchyNode(quenlix::C3DSceneNode* parentNode,
                                                          const Guid& parentGuid, const std::string& name,
                                                          const Guid& objectGuid, std::uint64_t time,
                                                          const char* collapseKey) {
  quenlix::C3DScene* scene = RequireScene();
  CheckNotOwnParent(objectGuid, parentGuid);
  PendingNode node = NewNode();
  node->SetObject(quenlix::XNew<quenlix::C3DGroup>(), true);
  node->SetName(NodeName(ToQuenlixString(name), "CSynchronizer::CreateHierarchyNode"));
  quenlix::C3DSceneNode* added = AddToScene(scene, parentNode, std::move(node));
  registry.Register(objectGuid, added);

  quenlix::CSyncData record = NodeRecord(parentGuid, objectGuid, time);
  record.SetCollapseKey(collapseKey != nullptr ? collapseKey : "", 0);
  record.SetRuntimeGuidFlags(record.GetRuntimeGuidFlags() | 1u);
  record.SetSyncData(added->GetCustomData());
  return added;
}

void CSynchronizer::CreateDataNode(const Guid& objectGuid, const Guid& parentGuid, const Guid& instanceGuid,
                                   std::uint64_t time, bool runtimeFlag) {
  quenlix::C3DScene* scene = RequireScene();
  RZ_ASSERT(!IsNullGuid(objectGuid));
  RZ_ASSERT(registry.Nodes().count(objectGuid) == 0);
  CheckNotOwnParent(objectGuid, parentGuid);

  quenlix::C3DSceneNode* parent = nullptr;  // the scene's root
  if (!IsNullGuid(parentGuid)) {
    auto entry = registry.Nodes().find(parentGuid);
    if (entry != registry.Nodes().end()) {
      parent = entry->second.node;
    } else {
      DIZAdi::Printf2DB(1, "CSynchronizer::CreateDataNode - Parent node not found");
    }
  }

  quenlix::C3DSceneNode* added = AddToScene(scene, parent, NewNode());
  registry.Register(objectGuid, added);

  quenlix::CSyncData record = NodeRecord(parentGuid, objectGuid, time);
  if (!IsNullGuid(instanceGuid))
    record.SetInstanceGuid(ToObjectId(instanceGuid));
  if (runtimeFlag)
    record.SetRuntimeGuidFlags(record.GetRuntimeGuidFlags() | 1u);
  record.SetSyncData(added->GetCustomData());
}

void CSynchronizer::SetDataNode(const Guid& objectGuid, const quenlix::CXWString& name, bool optimise,
                                const std::string& collapseKey, std::uint64_t collapseNumber) {
  quenlix::C3DSceneNode* node = FindNode(objectGuid).node;
  if (!name.IsEmpty())
    node->SetName(NodeName(name, "RaZuzozEderad_SetDataNode"));
  bool setsKey = !collapseKey.empty() || collapseNumber != 0;
  if (!setsKey && !optimise)
    return;  // the record is neither read nor written

  quenlix::CSyncData record = ReadRecord(node);
  if (setsKey)
    record.SetCollapseKey(collapseKey.c_str(), collapseNumber);
  if (optimise) {
    record.SetOptimisationMethod(1, 1.0f);
    record.SetPreprocessFlags(1);
  }
  record.SetSyncData(node->GetCustomData());
}

void CSynchronizer::SetInstance(const Guid& objectGuid, const Guid& sourceGuid,
                                const quenlix::C4x4TMatrix<float>& matrix) {
  quenlix::C3DScene* scene = RequireScene();
  RZ_ASSERT(!IsNullGuid(objectGuid));
  quenlix::C3DSceneNode* objectNode = FindNode(objectGuid).node;
  quenlix::CXWString name = objectNode->GetName();
  quenlix::CSyncData record = ReadRecord(objectNode);
  std::uint64_t parentId = record.GetParentGuid();
  CheckInstanceParent(parentId);

  const NodeRegistry::GuidsById& registered = registry.Ids();
  auto parentGuid = registered.find(parentId);
  if (parentGuid == registered.end())
    throw std::out_of_range("invalid map<K, T> key");
  quenlix::C3DSceneNode* parentNode = FindNode(parentGuid->second).node;
  quenlix::C3DSceneNode* sourceNode = FindNode(sourceGuid).node;
  // The object node goes with everything below it: an instance placed there, or an instance of
  // what goes, would be left pointing at deleted nodes.
  RZ_ASSERT(!IsWithin(parentNode, objectNode));
  RZ_ASSERT(!IsWithin(sourceNode, objectNode));

  PendingNode instance(scene->CreateInstance(sourceNode));
  RZ_CHECK_POINTER(instance.get());
  quenlix::C3DSceneNode* added = AddToScene(scene, parentNode, std::move(instance));

  // The scene deletes the object node with everything below it: their entries go first.
  RemoveFromScene(objectNode);
  registry.Replace(objectGuid, added);

  added->SetName(name);
  record.SetSyncData(added->GetCustomData());
  if (!IsIdentityMatrix(matrix))
    AddMatrixKey(added, matrix);
}

}  // namespace Hx4Rhino
