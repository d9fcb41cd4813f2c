// NodeRegistry: which scene node each GUID the host named stands for, and the GUID of each object
// id. The synchroniser registers every node it makes, finds them again by GUID for each later
// host call, and drops the entries of nodes that leave the scene.
//
// Three maps, each hashed (a document may have hundreds of thousands of nodes and every host call
// looks one up): the nodes by GUID and the GUIDs by object id (which the receiver's answers
// name), each in the order of registration (DenseHashMap: every set-up registers each node anew,
// and the receiver answers in the order of the scene, which is that order too);
// and the GUIDs by node, for the nodes of a subtree that leaves. The last two are made when first
// needed and from then on kept in step, so that a document that nothing asks for by id, or that
// loses no node, never pays for them. Whatever goes to the host or the receiver in GUID order is
// sorted on the way out.
#ifndef RAZUZOZEDERAD_NODEREGISTRY_H
#define RAZUZOZEDERAD_NODEREGISTRY_H

#include <unordered_set>
#include <vector>

#include "densehashmap.h"
#include "flathashmap.h"
#include "guid.h"
#include "quenlix/scenesdk.h"

namespace Hx4Rhino {

struct NodeEntry {
  quenlix::C3DSceneNode* node;  // owned by the scene
  bool geometryRequested;
};

class NodeRegistry {
 public:
  using NodesByGuid = DenseHashMap<Guid, NodeEntry, GuidHash>;
  using GuidsById = DenseHashMap<ObjectId, Guid>;

  // Registers node under guid, replacing an earlier node of that GUID, and its object id.
  void Register(const Guid& guid, quenlix::C3DSceneNode* node);
  // Puts node under guid in the place of the node that left it (an instance replacing its
  // object): the object id names that GUID already.
  void Replace(const Guid& guid, quenlix::C3DSceneNode* node);

  // The entry of guid; std::out_of_range "invalid map<K, T> key" when there is none.
  NodeEntry& Find(const Guid& guid);
  // Every registered node by its GUID, in no particular order.
  const NodesByGuid& Nodes() const { return nodesByGuid; }
  // Starts fetching the slot of guid, for a look-up a little later.
  void Prefetch(const Guid& guid) const { nodesByGuid.Prefetch(guid); }
  // The GUID registered last under each object id; it names GUIDs, not nodes, so an entry stays
  // when its node leaves.
  const GuidsById& Ids();
  // True when two different GUIDs registered since ClearIds share the object id id: Ids() then
  // names only the last of them.
  bool IdShared(ObjectId id);

  // Drops the entries of node and of every node below it, which are about to leave the scene:
  // no entry ever outlives its node.
  void ForgetSubtree(const quenlix::C3DSceneNode* node);
  // The same for a node with nothing below it, registered under guid: it leaves without a look
  // at the rest of the registry.
  void ForgetLeaf(const quenlix::C3DSceneNode* node, const Guid& guid);

  // Empties the nodes by GUID and by node; the ids stay until ClearIds.
  void ClearNodes();
  void ClearIds();

 private:
  // guidsByNode, made from nodesByGuid when it is not kept yet.
  FlatHashMap<const quenlix::C3DSceneNode*, Guid>& GuidsByNode();
  // Puts guid under its object id in guidsById, noting an id that another GUID had.
  void KeepId(const Guid& guid);

  NodesByGuid nodesByGuid;
  // Made at its first use from the GUIDs registered so far, in order so that the last one of an
  // id wins, and from then on kept in step (guidsByIdKept).
  GuidsById guidsById;
  std::vector<Guid> registeredGuids;  // while guidsById is not kept
  bool guidsByIdKept = false;
  // The ids of guidsById that more than one GUID was registered under; nearly always none.
  std::unordered_set<ObjectId> sharedIds;
  // The GUID each registered node is registered under, so that removing a subtree finds its
  // entries without a walk over the whole registry. Made at the first removal of a subtree and
  // from then on kept in step (guidsByNodeKept).
  FlatHashMap<const quenlix::C3DSceneNode*, Guid> guidsByNode;
  bool guidsByNodeKept = false;
};

}  // namespace Hx4Rhino

#endif  // RAZUZOZEDERAD_NODEREGISTRY_H
