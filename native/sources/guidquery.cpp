// What the receiver is asked: the group query (which objects it wants) and the GUID query (what
// it holds of each node and material).
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "csynchronizer.h"
#include "texttools.h"

namespace Hx4Rhino {

namespace {

// Prints nothing for an empty list. Otherwise countFormat, which must take exactly one int, gets
// the count, and the ids follow on a second line.
void LogIdList(const char* countFormat, const quenlix::CXArray<std::uint64_t>& ids) {
  int count = ids.GetSize();
  if (count == 0)
    return;
  DIZAdi::Printf2DB(2, countFormat, count);
  // The first id is written outside the loop so that a comma stands only between ids: 5, 7 and 9
  // give a tab and then "5, 7, 9".
  std::string text = StringFormat("\t%llu", static_cast<unsigned long long>(ids[0]));
  for (int i = 1; i < count; ++i)
    text += StringFormat(", %llu", static_cast<unsigned long long>(ids[i]));
  DIZAdi::Printf2DB(2, "%s\n", text.c_str());
}

// Unknown ids of one group reply that are logged by name; the rest are counted in one line.
constexpr unsigned long long kUnknownIdsNamed = 100;

// Tallies of the receiver's answers. removed counts a part of skip, so Any() can leave it out;
// CHECKGUID_NONE, CHECKGUID_MIXED and unknown modes have no tally, and a reply made of those alone
// prints no summary.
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

int CountNodes(const quenlix::C3DScene* scene) {
  int count = 0;
  for (quenlix::XPOSITION p = scene->GetFirstNode(quenlix::ALL_NODE_TYPES, 0, nullptr, nullptr);
       p != nullptr;) {
    scene->GetNextNode(p);
    ++count;
  }
  return count;
}

// The registry's nodes whose geometry the receiver asked for, in GUID order.
std::vector<std::pair<Guid, const quenlix::C3DSceneNode*>> RequestedNodes(
    const NodeRegistry::NodesByGuid& nodes) {
  std::vector<std::pair<Guid, const quenlix::C3DSceneNode*>> requested;
  for (const auto& entry : nodes) {
    if (entry.second.geometryRequested)
      requested.emplace_back(entry.first, entry.second.node);
  }
  std::sort(requested.begin(), requested.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return requested;
}

// A node the receiver skips leaves the scene when it holds no object: it has nothing to send.
// node is registered under guid. True when it left.
bool DropNode(CSynchronizer& synchronizer, const Guid& guid, quenlix::C3DSceneNode* node,
              RemovedNodes& removedHere) {
  if (HasObject(node))
    return false;
  removedHere.Add(guid);
  synchronizer.RemoveFromScene(node, guid);
  return true;
}

// The skipped node of an answer's id, found by look-ups: the GUID registered last under the id,
// then its node. *position becomes the place of the node's entry, when there was one.
bool DropSkippedNode(CSynchronizer& synchronizer, const NodeRegistry::GuidsById& registered, std::uint64_t id,
                     RemovedNodes& removedHere, std::size_t* position) {
  auto guid = registered.find(id);
  if (guid == registered.end())
    return false;
  const NodeRegistry::NodesByGuid& nodes = synchronizer.NodesByGuid();
  std::size_t found = nodes.PositionOf(guid->second);
  if (found == nodes.positions()) {
    // A node removed by an earlier entry (a requested node is listed twice) is gone already.
    if (removedHere.Contains(guid->second))
      return false;
    throw std::out_of_range("invalid map<K, T> key");
  }
  *position = found;
  return DropNode(synchronizer, guid->second, nodes.AtPosition(found)->second.node, removedHere);
}

void PrefetchMemory(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// Both registries are far larger than the caches, and a skipped entry looks its id up in one
// and the GUID in the other, then reads the node: what the entries a little ahead need is
// fetched meanwhile, each step once the one before it is at hand: the id's slot 16 entries
// ahead, the GUID's 8 ahead, the node 4 ahead.
void PrefetchAhead(const CSynchronizer& synchronizer, const NodeRegistry::GuidsById& registered,
                   const quenlix::CGuidActionArrayBase& actions, int i) {
  constexpr int kAhead = 8;
  const int entries = actions.GetSize();
  if (i + 2 * kAhead < entries)
    registered.Prefetch(actions[i + 2 * kAhead].record.GetObjectGuid());
  if (i + kAhead < entries) {
    auto ahead = registered.find(actions[i + kAhead].record.GetObjectGuid());
    if (ahead != registered.end())
      synchronizer.NodesByGuid().Prefetch(ahead->second);
  }
  // The node itself, whose removal reads and unlinks it, once its slot is at hand.
  if (i + kAhead / 2 < entries) {
    auto ahead = registered.find(actions[i + kAhead / 2].record.GetObjectGuid());
    if (ahead != registered.end()) {
      auto node = synchronizer.NodesByGuid().find(ahead->second);
      if (node != synchronizer.NodesByGuid().end())
        PrefetchMemory(node->second.node);
    }
  }
}

// The answer comes in the order of the query, whose nodes are the scene's in the order of its
// walk, and the registry keeps its nodes in the order they were registered: the same order for a
// host that describes each node before those below it and after the ones before it. So the
// registry's entries are walked beside the answer, and the cursor's entry stands for the
// answer's id when its GUID gives that id and no other GUID registered since the set-up shares
// it: the look-ups (the GUID registered last under the id, then its node) would find that very
// entry. Wherever the two part (another order, an entry erased with an earlier subtree, a
// material or a requested node listed again, a shared id) the look-ups decide, and the cursor
// goes on after the entry they found.
class RegistryCursor {
 public:
  using Entry = std::pair<Guid, NodeEntry>;

  explicit RegistryCursor(CSynchronizer& synchronizer)
      : synchronizer(synchronizer), nodes(synchronizer.NodesByGuid()) {}

  // The entry that the look-ups of id would find, when it is the cursor's; the cursor moves past
  // it. Null otherwise, and the cursor stays.
  const Entry* Take(std::uint64_t id) {
    // Entries erased with an earlier subtree are passed over, a few at a time.
    constexpr int kErasedPassed = 16;
    std::size_t position = next;
    for (int passed = 0; position < nodes.positions() && nodes.AtPosition(position) == nullptr; ++passed) {
      if (passed == kErasedPassed)
        return nullptr;
      ++position;
    }
    if (position == nodes.positions())
      return nullptr;
    const Entry* entry = nodes.AtPosition(position);
    if (ToObjectId(entry->first) != id || synchronizer.IdShared(id))
      return nullptr;
    next = position + 1;
    return entry;
  }

  // Goes on after the entry at position, which the look-ups found.
  void MoveAfter(std::size_t position) { next = position + 1; }

  // A skipped node's removal finds the slot of its GUID and reads and unlinks the node: both are
  // fetched a few entries ahead.
  void PrefetchAhead() const {
    constexpr std::size_t kAhead = 8;
    if (next + kAhead < nodes.positions()) {
      if (const Entry* ahead = nodes.AtPosition(next + kAhead))
        nodes.Prefetch(ahead->first);
    }
    if (next + kAhead / 2 < nodes.positions()) {
      if (const Entry* ahead = nodes.AtPosition(next + kAhead / 2))
        PrefetchMemory(ahead->second.node);
    }
  }

 private:
  CSynchronizer& synchronizer;
  const NodeRegistry::NodesByGuid& nodes;
  std::size_t next = 0;  // the position the next entry is looked for at
};

// Counts the receiver's check modes, one per entry in order, and drops the skipped nodes that
// hold no object.
CheckModeCounts ApplyGuidAnswer(CSynchronizer& synchronizer, const quenlix::CGuidActionArrayBase& actions) {
  CheckModeCounts counts;
  RemovedNodes removedHere;
  const NodeRegistry::GuidsById& registered = synchronizer.GuidsById();
  RegistryCursor cursor(synchronizer);
  bool inStep = true;  // the last entry was the cursor's
  const int entries = actions.GetSize();
  for (int i = 0; i < entries; ++i) {
    if (inStep) {
      cursor.PrefetchAhead();
    } else {
      PrefetchAhead(synchronizer, registered, actions, i);
    }
    const quenlix::CGuidActionBase& action = actions[i];
    std::uint64_t id = action.record.GetObjectGuid();
    const RegistryCursor::Entry* registeredNode = cursor.Take(id);
    inStep = registeredNode != nullptr;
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
        bool dropped;
        if (registeredNode != nullptr) {
          Guid guid = registeredNode->first;
          dropped = DropNode(synchronizer, guid, registeredNode->second.node, removedHere);
        } else {
          constexpr std::size_t kNotFound = ~std::size_t{0};
          std::size_t position = kNotFound;
          dropped = DropSkippedNode(synchronizer, registered, id, removedHere, &position);
          if (position != kNotFound)
            cursor.MoveAfter(position);
        }
        if (dropped)
          ++counts.removed;
        break;
      }
      default:
        DIZAdi::Printf2DB(1, "CSynchronizer::DoQueryGuids - Unknown check mode %d", action.checkMode);
        break;
    }
  }
  return counts;
}

void LogGuidAnswer(const CheckModeCounts& counts) {
  if (!counts.Any())
    return;
  DIZAdi::Printf2DB(
      2, "QueryGuids summary: New=%u, Nodes=%u, Geometry=%u, Nodes&Geometry=%u, Skip=%u, Not skipped=%u",
      counts.newCount, counts.nodes, counts.geometry, counts.nodesAndGeometry, counts.removed,
      counts.skip - counts.removed);
}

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
  const NodeRegistry::GuidsById& registered = GuidsById();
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

void CSynchronizer::FillGuidQuery(quenlix::C3DScene* scene, int nodeCount, int materialCount,
                                  quenlix::CGuidActionArrayBase& actions) {
  // Grown once for all nodes and materials.
  int growth = nodeCount + materialCount;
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
  for (const auto& entry : RequestedNodes(registry.Nodes())) {
    quenlix::CSyncData requested;
    RZ_ASSERT(requested.GetSyncData(entry.second->GetCustomData()));
    actions.Add(quenlix::CGuidActionBase(requested), -1);
  }
  int materialGrowth = growth + static_cast<int>(registry.Nodes().size());
  for (std::uint32_t position = scene->GetFirstMaterial(); position != quenlix::NO_MATERIAL_POSITION;) {
    quenlix::C3DMaterial* material = scene->GetNextMaterial(position);
    if (sender->GetSyncData(material, filled.record))
      actions.Add(filled, materialGrowth);
  }
}

bool CSynchronizer::DoQueryGuids(quenlix::C3DScene* scene) {
  int nodeCount = CountNodes(scene);
  int materialCount = static_cast<int>(scene->GetMaterialNumber());
  DIZAdi::Printf2DB(2, "CSynchronizer::DoQueryGuids - Node count %d, Material number %d", nodeCount,
                    materialCount);
  quenlix::CGuidActionArrayBase actions;
  FillGuidQuery(scene, nodeCount, materialCount, actions);
  if (!sender->QueryGuids(actions)) {
    DIZAdi::Printf2DB(1, "CSynchronizer::DoQueryGuids - QueryGuids returned false\n");
    return false;
  }
  LogGuidAnswer(ApplyGuidAnswer(*this, actions));
  return true;
}

}  // namespace Hx4Rhino
