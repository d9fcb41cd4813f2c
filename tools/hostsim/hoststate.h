// What hostsim remembers between runs, in a small text file beside its input: the document GUID,
// the merge value of the last set-up and, per node, its GUID and modified time. It is written
// after a synchronisation that succeeded, so that changes not yet sent are reported again, and
// after one that sent its scene but got no end: its objects are then remembered with time 0,
// unconfirmed, so that they are reported again whatever they hold by the next run.
#ifndef HOSTSIM_HOSTSTATE_H
#define HOSTSIM_HOSTSTATE_H

#include "hostscene.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hostsim {

struct StateNode {
  std::string kind;  // "layer", "object" or "instance"
  std::uint64_t time = 0;
  std::string name;
};

struct HostState {
  bool loaded = false;  // false when there was no state file
  std::string documentGuid;
  int merge = 0;
  std::map<std::string, StateNode> nodes;  // by GUID
};

// Reads `file`. A missing file gives an empty, not loaded state and true; an unreadable or
// malformed one false with a message in `error`.
bool LoadState(const std::filesystem::path& file, HostState& state, std::string& error);
bool SaveState(const std::filesystem::path& file, const HostState& state, std::string& error);

// The nodes of `scene` as they would be remembered.
std::map<std::string, StateNode> SceneNodes(const Scene& scene);

// What changed from `before` to `scene`: objects and instances that are new or have another time,
// and nodes of any kind that are gone.
struct SceneChanges {
  std::vector<std::string> modified;  // GUIDs, in scene order
  std::vector<std::string> deleted;   // GUIDs, in GUID order
};
SceneChanges CompareWithState(const Scene& scene, const HostState& before);

}  // namespace hostsim

#endif  // HOSTSIM_HOSTSTATE_H
