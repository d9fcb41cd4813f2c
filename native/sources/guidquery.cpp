// What the receiver is asked: the group query (which objects it wants) and the GUID query (what
// it holds of each node and material).
#include <algorithm>
#include <utility>
#include <vector>

#include "csynchronizer.h"
#include "texttools.h"

namespace Hx4Rhino {

namespace {

void LogIdList(const char* countFormat, const quenlix::CXArray<std::uint64_t>& ids) {
  int count = ids.GetSize();
  if (count == 0)
    return;
  DIZAdi::Printf2DB(2, countFormat, count);
  std::string text = StringFormat("\t%llu", static_cast<unsigned long long>(ids[0]));
  for (int i = 1; i < count; ++i)
    text += StringFormat(", %llu", static_cast<unsigned long long>(ids[i]));
  DIZAdi::Printf2DB(2, "%s\n", text.c_str());
}

// Unknown ids of one group reply that are logged by name; the rest are counted in one line.
constexpr unsigned long long kUnknownIdsNamed = 100;

struct CheckModeCounts {
  unsigned newCount = 0;
  unsigned nodes = 0;
  unsigned geometry = 0;
  unsigned nodesAndGeometry = 0;
  unsigned skip = 0;
  unsigned removed = 0;
  bool Any() const { return newCount + nodes + geometry + nodesAndGeometry + skip != 0; }
};

// The GUIDs of the nodes the answer removed. Nearly every skipped node is removed, and a node
// that is gone is looked for only when an entry names it again, which is rare: so the GUIDs are
// only appended, and sorted when one is looked for.
class RemovedNodes {
 public:
  void Add(const Guid& guid) { guids.push_back(guid); }
  bool Contains(const Guid& guid) {
    if (sorted != guids.size()) {
      auto middle = guids.begin() + static_cast<std::ptrdiff_t>(sorted);
      std::sort(middle, guids.end());
      std::inplace_merge(guids.begin(), middle, guids.end());
      sorted = guids.size();
    }
    return std::binary_search(guids.begin(), guids.end(), guid);
  }

 private:
  std::vector<Guid> guids;
  std::size_t sorted = 0;  // guids[0, sorted) are in order
};

}  // namespace

void CSynchronizer::QueryGroups() {
  RZ_CHECK_POINTER(sender);
  DIZAdi::Printf2DB(2, "CSynchronizer::QueryGroups - Collapse mode = %s",
                    CollapseModeName(sender->GetExchangeCollapseMode()));
  if (sender->GetExchangeSyncMode() != quenlix::SYNCMODE_NEW_DOCUMENT) {
    LogIdList("%d objects new or modified", *modifiedIds);
    LogIdList("%d objects deleted", *deletedIds);
    quenlix::CHashTable<std::uint64_t> ids(23);
    if (!sender->QueryGroups(*modifiedIds, *deletedIds, ids)) {
      DIZAdi::Printf2DB(1, "**** QueryGroups returnd false");
      // The sender stops a long reply when the host cancels through its progress.
      if (cancelRequested.load())
        throw CSyncProblem(kSyncCancelled);
    }
  }
  int requested = modifiedIds->GetSize();
  DIZAdi::Printf2DB(2, "%d objects requested", requested);
  // A receiver may ask for millions of ids the document does not have: the first ones are
  // named, the rest only counted, so that one exchange cannot fill the disk with the log.
  unsigned long long unknown = 0;
  const FlatHashMap<ObjectId, Guid>& registered = GuidsById();
  for (int i = 0; i < requested; ++i) {
    std::uint64_t id = (*modifiedIds)[i];
    auto guid = registered.find(id);
    if (guid == registered.end()) {
      if (++unknown <= kUnknownIdsNamed)
        DIZAdi::Printf2DB(1, "**** Unknown objet %llu requested", static_cast<unsigned long long>(id));
      continue;
    }
    FindNode(guid->second).geometryRequested = true;
  }
  if (unknown > kUnknownIdsNamed) {
    DIZAdi::Printf2DB(1, "**** %llu more unknown objects requested, not named one by one",
                      unknown - kUnknownIdsNamed);
  }
}

bool CSynchronizer::DoQueryGuids(quenlix::C3DScene* scene) {
  int nodeCount = 0;
  for (quenlix::XPOSITION p = scene->GetFirstNode(quenlix::ALL_NODE_TYPES, 0, nullptr, nullptr);
       p != nullptr;) {
    scene->GetNextNode(p);
    ++nodeCount;
  }
  int materialCount = static_cast<int>(scene->GetMaterialNumber());
  DIZAdi::Printf2DB(2, "CSynchronizer::DoQueryGuids - Node count %d, Material number %d", nodeCount,
                    materialCount);

  // Grown once for all nodes and materials.
  int growth = nodeCount + materialCount;
  quenlix::CGuidActionArrayBase actions;
  // One entry is filled with each record in turn and copied into the array: an entry made
  // anew for each node would copy each record twice.
  quenlix::CGuidActionBase filled{quenlix::CSyncData()};
  for (quenlix::XPOSITION p = scene->GetFirstNode(quenlix::ALL_NODE_TYPES, 0, nullptr, nullptr);
       p != nullptr;) {
    quenlix::C3DSceneNode* node = scene->GetNextNode(p);
    if (sender->GetSyncData(node, filled.record))
      actions.Add(filled, growth);
  }
  // The requested nodes follow, in GUID order.
  std::vector<std::pair<Guid, const quenlix::C3DSceneNode*>> requestedNodes;
  for (const auto& entry : nodesByGuid) {
    if (entry.second.geometryRequested)
      requestedNodes.emplace_back(entry.first, entry.second.node);
  }
  std::sort(requestedNodes.begin(), requestedNodes.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : requestedNodes) {
    quenlix::CSyncData requested;
    RZ_ASSERT(requested.GetSyncData(entry.second->GetCustomData()));
    actions.Add(quenlix::CGuidActionBase(requested), -1);
  }
  int materialGrowth = growth + static_cast<int>(nodesByGuid.size());
  for (std::uint32_t position = scene->GetFirstMaterial(); position != quenlix::NO_MATERIAL_POSITION;) {
    quenlix::C3DMaterial* material = scene->GetNextMaterial(position);
    if (sender->GetSyncData(material, filled.record))
      actions.Add(filled, materialGrowth);
  }

  if (!sender->QueryGuids(actions)) {
    DIZAdi::Printf2DB(1, "CSynchronizer::DoQueryGuids - QueryGuids returned false\n");
    return false;
  }

  // The receiver answers one check mode per entry, in order.
  CheckModeCounts counts;
  RemovedNodes removedHere;
  const FlatHashMap<ObjectId, Guid>& registered = GuidsById();
  const int entries = actions.GetSize();
  for (int i = 0; i < entries; ++i) {
    // Both registries are far larger than the caches, and a skipped entry looks its id up in
    // one and the GUID in the other: the slots of the entries a little ahead are fetched
    // meanwhile, the id's two steps ahead and, once that is at hand, the GUID's.
    constexpr int kAhead = 8;
    if (i + 2 * kAhead < entries)
      registered.Prefetch(actions[i + 2 * kAhead].record.GetObjectGuid());
    if (i + kAhead < entries) {
      auto ahead = registered.find(actions[i + kAhead].record.GetObjectGuid());
      if (ahead != registered.end())
        nodesByGuid.Prefetch(ahead->second);
    }
    const quenlix::CGuidActionBase& action = actions[i];
    std::uint64_t id = action.record.GetObjectGuid();
    switch (action.checkMode) {
      case quenlix::CHECKGUID_NONE:
        DIZAdi::Printf2DB(1, "CSynchronizer::DoQueryGuids - CHECKGUID_NONE for id=%llu",
                          static_cast<unsigned long long>(id));
        break;
      case quenlix::CHECKGUID_NEW:
        ++counts.newCount;
        break;
      case quenlix::CHECKGUID_MIXED:
        DIZAdi::Printf2DB(2, "CSynchronizer::DoQueryGuids - Mixed up of material and node");
        break;
      case quenlix::CHECKGUID_NODE:
        ++counts.nodes;
        break;
      case quenlix::CHECKGUID_GEOMETRY:
        ++counts.geometry;
        break;
      case quenlix::CHECKGUID_NODE_AND_GEOMETRY:
        ++counts.nodesAndGeometry;
        break;
      case quenlix::CHECKGUID_SKIP: {
        ++counts.skip;
        auto guid = registered.find(id);
        if (guid == registered.end())
          break;
        // A node removed by an earlier entry (a requested node is listed twice) is gone already.
        if (nodesByGuid.count(guid->second) == 0 && removedHere.Contains(guid->second))
          break;
        quenlix::C3DSceneNode* node = FindNode(guid->second).node;
        if (!HasObject(node)) {
          removedHere.Add(guid->second);
          RemoveFromScene(node, guid->second);
          ++counts.removed;
        }
        break;
      }
      default:
        DIZAdi::Printf2DB(1, "CSynchronizer::DoQueryGuids - Unknown check mode %d", action.checkMode);
        break;
    }
  }
  if (counts.Any()) {
    DIZAdi::Printf2DB(
        2, "QueryGuids summary: New=%u, Nodes=%u, Geometry=%u, Nodes&Geometry=%u, Skip=%u, Not skipped=%u",
        counts.newCount, counts.nodes, counts.geometry, counts.nodesAndGeometry, counts.removed,
        counts.skip - counts.removed);
  }
  return true;
}

}  // namespace Hx4Rhino
