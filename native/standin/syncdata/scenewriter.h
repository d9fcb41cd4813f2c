// Writes a scene in the wire's scene form (docs/protocol.md, "Scene") straight from the scene
// SDK's inspection calls. The meshes' lists go from the SDK's arrays into the writer, and no
// copy of the scene is ever made: the sender counts it first (Count), for the size its scene
// begin announces, and then writes it into the chunks that go out.
#ifndef KV2020_SYNCDATA_SCENEWRITER_H
#define KV2020_SYNCDATA_SCENEWRITER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quenlix/scenesdk.h"
#include "sceneimages.h"
#include "wire/bytes.h"
#include "wire/scene.h"

namespace syncdata {

// Reports the share done so far, 0 to 1000; answers true to stop.
using WriteProgress = std::function<bool(std::uint32_t perMille)>;

class SceneWriter {
 public:
  // Takes the nodes' indices from one walk of the scene, which must neither change nor go away
  // while the writer writes it: the same scene then gives the same bytes every time.
  // images, when given, names the content of each map's image; it must outlive the writer.
  explicit SceneWriter(const quenlix::C3DScene& scene, const SceneImages* images = nullptr);

  // False when progress asked to stop or the writer stopped taking bytes.
  bool Write(rzwire::Writer& writer, const WriteProgress& progress);
  // The bytes Write writes, counted without writing them. A large scene's nodes are counted in
  // ranges side by side, each on a thread of its own: reading them is mostly waiting for memory.
  // The calling thread counts the first range and alone reports progress. False when progress
  // asked to stop.
  bool Count(std::uint64_t& bytes, const WriteProgress& progress);

 private:
  struct Index {
    std::vector<const quenlix::C3DSceneNode*> nodes;
    std::unordered_map<const quenlix::C3DSceneNode*, std::int32_t> indexOf;
    // What counting learnt of each large mesh's face lists, for its writing (any thread's).
    mutable std::mutex summariesMutex;
    mutable std::unordered_map<const quenlix::C3DObject*, rzwire::MeshSummary> summaries;
  };
  // A writer of some of the owner's nodes, for another thread: it shares the owner's indices.
  SceneWriter(const SceneWriter& owner, const Index& index);

  std::vector<const quenlix::C3DMaterial*> Materials() const;
  void WriteHead(rzwire::Writer& writer, std::uint32_t nodes);
  void WriteMaterials(rzwire::Writer& writer);
  // The nodes [from, to) into a counting writer; stops early once stop is set.
  void CountNodes(std::size_t from, std::size_t to, rzwire::Writer& counter, const std::atomic<bool>& stop);
  void PrefetchAhead(std::size_t index) const;
  void WriteNode(const quenlix::C3DSceneNode& node, rzwire::Writer& writer);
  void WriteMesh(const quenlix::C3DObject& object, rzwire::Writer& writer);
  void WriteMaterial(const quenlix::C3DMaterial& material, rzwire::Writer& writer);
  void WriteRecord(const quenlix::CCustomData* data, rzwire::Writer& writer);
  void WriteText(const quenlix::CXWString& text, rzwire::Writer& writer);
  std::int32_t IndexOf(const quenlix::C3DSceneNode* node) const;
  rzwire::ListView<rzwire::Vec3> PointsOf(const quenlix::C3DPointList* list);
  rzwire::ListView<rzwire::Face> FacesOf(const quenlix::CFaceList* list);

  const quenlix::C3DScene& m_scene;
  const SceneImages* m_images = nullptr;
  Index m_ownIndex;  // empty in a writer that shares its owner's
  const Index& m_index;
  const std::vector<const quenlix::C3DSceneNode*>& m_nodes;

  // Kept from one node to the next, so that a node costs no allocation of its own.
  std::u16string m_units;
  std::string m_text;
  rzwire::SyncRecord m_record;
  std::vector<rzwire::MatrixKey> m_keys;
  rzwire::MeshView m_mesh;
  rzwire::MeshSummary m_summary;
  rzwire::Material m_material;
  // Lists the SDK does not keep as one array, gathered for the mesh being written.
  std::deque<std::vector<rzwire::Vec3>> m_gatheredPoints;
  std::deque<std::vector<rzwire::Face>> m_gatheredFaces;
};

}  // namespace syncdata

#endif  // KV2020_SYNCDATA_SCENEWRITER_H
