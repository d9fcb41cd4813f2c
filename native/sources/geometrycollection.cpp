// Geometry collection: the host builds the geometry of every node the receiver needs, one
// CreateGeometryCB at a time; nodes still without geometry then leave the scene.
#include <algorithm>
#include <utility>
#include <vector>

#include "csynchronizer.h"

namespace Hx4Rhino {

void CSynchronizer::CollectGeometry() {
  RZ_CHECK_POINTER(hostCallbacks.createGeometry);
  bool regenerate = sender->GetExchangeSyncMode() == quenlix::SYNCMODE_NEW_DOCUMENT || mergeModeChanged;

  // The whole list first: the host works on the registry while it answers.
  std::vector<Guid> requests;
  for (const auto& entry : registry.Nodes()) {
    const NodeEntry& node = entry.second;
    if ((regenerate || node.geometryRequested) && node.node != nullptr && !HasObject(node.node)) {
      requests.push_back(entry.first);
    }
  }
  // The host is asked in GUID order.
  std::sort(requests.begin(), requests.end());
  DIZAdi::Printf2DB(2, "CSynchronizer::CollectGeometry - %lu nodes, %lu with geometry",
                    static_cast<unsigned long>(registry.Nodes().size()),
                    static_cast<unsigned long>(requests.size()));
  CallProgressStep("HxNativeCreateGeometry", static_cast<int>(requests.size()));

  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (hostCallbacks.progress != nullptr && hostCallbacks.progress(0, static_cast<int>(i)) != 0) {
      cancelRequested.store(true);
    }
    if (cancelRequested.load())
      throw CSyncProblem(kSyncCancelled);
    GuidText text = ToGuidText(requests[i]);
    int answer = hostCallbacks.createGeometry(text.data());
    if (answer != 0)
      throw CSyncProblem(answer);
  }

  // Nodes still without geometry leave the scene. A node below one removed earlier went with it.
  std::vector<std::pair<Guid, quenlix::C3DSceneNode*>> empty;
  for (const auto& entry : registry.Nodes()) {
    if (!HasObject(entry.second.node))
      empty.emplace_back(entry.first, entry.second.node);
  }
  unsigned long removed = 0;
  for (const auto& entry : empty) {
    auto registered = registry.Nodes().find(entry.first);
    if (registered == registry.Nodes().end() || registered->second.node != entry.second)
      continue;
    RemoveFromScene(entry.second, entry.first);
    ++removed;
  }
  DIZAdi::Printf2DB(2, "CSynchronizer::CollectGeometry %lu node removed", removed);
  registry.ClearNodes();
}

}  // namespace Hx4Rhino
