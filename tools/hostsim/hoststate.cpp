/*
 * Keeps a record of the last exchange as lines of text and works out from it what a new run has to
 * report. LoadState turns the file into a HostState, CompareWithState sets that against the scene
 * by GUID and time, and after the exchange a state goes back through SaveState. SceneNodes gives
 * both the comparison and the next record the same view of a scene. The scene's GUIDs and times
 * must be filled in before either of the two reads it.
 */
#include "hoststate.h"

#include "filereasons.h"
#include "hosttext.h"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace hostsim {

namespace {

const char kHeader[] = "hostsim-state 1";

}  // namespace

// loaded is set only after the last line has been read, so a missing file and a failed read both
// leave it false. After a failure the state may hold the lines read so far.
bool LoadState(const std::filesystem::path& file, HostState& state, std::string& error) {
  state = HostState();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec))
    return true;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kHeader) {
    error = PathToUtf8(file) + " is not a hostsim state file";
    return false;
  }
  int number = 1;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    bool good = true;
    if (word == "document") {
      fields >> state.documentGuid;
      good = IsGuidText(state.documentGuid);
    } else if (word == "merge") {
      good = static_cast<bool>(fields >> state.merge);
    } else if (word == "node") {
      std::string guid;
      StateNode node;
      good = static_cast<bool>(fields >> guid >> node.time >> node.kind) && IsGuidText(guid);
      // The name is the rest of the line, spaces included. It is read after good is settled, so a
      // node with an empty name still loads.
      std::getline(fields >> std::ws, node.name);
      if (good)
        state.nodes[UpperCase(guid)] = node;
    } else {
      good = false;
    }
    if (!good) {
      error = PathToUtf8(file) + ":" + std::to_string(number) + ": cannot read \"" + line + "\"";
      return false;
    }
  }
  state.loaded = true;
  return true;
}

bool SaveState(const std::filesystem::path& file, const HostState& state, std::string& error) {
  std::ostringstream out;
  out << kHeader
      << "\n# Written by hostsim after each successful synchronisation: what the receiver holds.\n";
  out << "document " << state.documentGuid << "\nmerge " << state.merge << "\n";
  for (const auto& [guid, node] : state.nodes)
    out << "node " << guid << " " << node.time << " " << node.kind << " " << node.name << "\n";
  // Written beside and then renamed, so that an interrupted run leaves the old state whole.
  std::filesystem::path temporary = file;
  temporary += ".new";
  {
    errno = 0;
    std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
    // The errno of the open is kept because later stream calls can change it, and a failed open
    // makes the writes after it fail as well.
    const int opened = errno;
    stream << out.str();
    stream.close();
    if (!stream) {
      error = "cannot write " + PathToUtf8(temporary) + ": " + ErrorReason(opened != 0 ? opened : errno);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    error = "cannot replace " + PathToUtf8(file) + ": " + ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

std::map<std::string, StateNode> SceneNodes(const Scene& scene) {
  std::map<std::string, StateNode> nodes;
  for (const Layer& layer : scene.layers)
    nodes[layer.guid] = {"layer", layer.time, layer.name};
  for (const Object& object : scene.objects)
    nodes[object.guid] = {object.IsInstance() ? "instance" : "object", object.time, object.name};
  return nodes;
}

// With A at time 5 and B at 7 remembered, a scene holding A at 5 and C at 9 gives C as modified
// and B as deleted. An empty state makes every object modified.
SceneChanges CompareWithState(const Scene& scene, const HostState& before) {
  SceneChanges changes;
  for (const Object& object : scene.objects) {
    const auto found = before.nodes.find(object.guid);
    if (found == before.nodes.end() || found->second.time != object.time)
      changes.modified.push_back(object.guid);
  }
  const std::map<std::string, StateNode> now = SceneNodes(scene);
  for (const auto& entry : before.nodes) {
    if (now.count(entry.first) == 0)
      changes.deleted.push_back(entry.first);
  }
  return changes;
}

}  // namespace hostsim
