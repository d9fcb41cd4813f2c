// A document's folder through its commits: an incremental commit writes only the meshes that
// changed, a mesh keeps its buffer's URI exactly as long as it does not change, the recovery
// undoes a commit that a kill cut short, and a glTF tells whether it shows the stored state.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "documentfolder.h"
#include "gltfexport.h"
#include "meshfiles.h"
#include "store.h"
#include "support/files.h"
#include "support/sandboxfolder.h"
#include "wire/protocol.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using receiver::ObjectKind;
using receiver::StoredDocument;
using receiver::StoredNode;

// A fan of `triangles` triangles around the origin, lifted to `height`.
rzwire::Mesh Fan(std::uint32_t triangles, float height) {
  rzwire::Mesh mesh;
  mesh.points.push_back({0, 0, height});
  for (std::uint32_t i = 0; i <= triangles; ++i)
    mesh.points.push_back({static_cast<float>(i), 1.0f + static_cast<float>(i % 2), height});
  for (std::uint32_t i = 0; i < triangles; ++i) {
    rzwire::Face face;
    face.index[0] = 0;
    face.index[1] = i + 1;
    face.index[2] = i + 2;
    mesh.faces.push_back(face);
  }
  return mesh;
}

StoredNode MeshNode(std::uint64_t id, const char* name, rzwire::Mesh mesh) {
  StoredNode node;
  node.id = id;
  node.name = name;
  node.kind = ObjectKind::kMesh;
  node.hasGeometry = true;
  node.mesh = std::move(mesh);
  return node;
}

// The URI of the buffer that holds the POSITION of the mesh drawn by the node of that name.
std::string BufferUriOf(const json& gltf, const std::string& name) {
  for (const json& node : gltf["nodes"]) {
    if (node.value("name", "") != name || !node.contains("mesh"))
      continue;
    const json& mesh = gltf["meshes"][node["mesh"].get<std::size_t>()];
    const json& accessor =
        gltf["accessors"][mesh["primitives"][0]["attributes"]["POSITION"].get<std::size_t>()];
    const json& view = gltf["bufferViews"][accessor["bufferView"].get<std::size_t>()];
    return gltf["buffers"][view["buffer"].get<std::size_t>()]["uri"].get<std::string>();
  }
  return "";
}

class DocumentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_folder / receiver::kTexturesFolder);
    m_document.documentId = 7;
    m_document.exchanges = 1;
    m_document.nodes[1] = MeshNode(1, "A", Fan(2000, 0));
    m_document.nodes[2] = MeshNode(2, "B", Fan(2000, 5));
  }

  // A commit and the glTF after it, as an exchange makes them.
  json Commit() {
    std::vector<std::string> notes;
    std::string problem;
    EXPECT_TRUE(receiver::CommitDocument(m_document, m_folder.u8string(), problem)) << problem;
    EXPECT_TRUE(receiver::FinishCommit(m_document, m_folder.u8string(), notes, problem)) << problem;
    std::ifstream in(m_folder / receiver::kGltfFileName);
    return json::parse(in, nullptr, false);
  }
  std::uintmax_t MeshFileSize(std::uint32_t generation) const {
    std::error_code error;
    const std::uintmax_t size =
        fs::file_size(m_folder / receiver::kMeshesFolder / receiver::MeshFileName(generation), error);
    return error ? 0 : size;
  }

  rztest::SandboxFolder m_sandbox{"rz-document-folder"};
  const fs::path& m_folder = m_sandbox.Path();
  StoredDocument m_document;
};

TEST_F(DocumentFolderTest, AnIncrementalCommitWritesOnlyTheChangedMeshAndOnlyItsBufferUriChanges) {
  const json first = Commit();
  ASSERT_FALSE(first.is_discarded());
  const std::string a = BufferUriOf(first, "A");
  const std::string b = BufferUriOf(first, "B");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.rfind("buffers/", 0), 0u) << a;
  const std::uintmax_t both = MeshFileSize(1);
  ASSERT_GT(both, 0u);

  // A arrives anew, as a received scene brings it: nothing of it is written yet.
  m_document.nodes[1] = MeshNode(1, "A", Fan(2000, 1));
  const json second = Commit();
  EXPECT_NE(BufferUriOf(second, "A"), a);
  EXPECT_EQ(BufferUriOf(second, "B"), b);
  EXPECT_EQ(MeshFileSize(2), both / 2) << "the new mesh file holds A alone";
  EXPECT_EQ(MeshFileSize(1), both) << "B still lies in the first one";
  EXPECT_TRUE(fs::exists(m_folder / fs::u8path(b)));

  // Nothing changed: nothing is written, and every URI stays.
  const json third = Commit();
  EXPECT_EQ(MeshFileSize(3), 0u);
  EXPECT_EQ(third["buffers"], second["buffers"]);

  // B changes too: the first mesh file and the first buffer file serve no mesh any more.
  m_document.nodes[2] = MeshNode(2, "B", Fan(2000, 6));
  const json fourth = Commit();
  EXPECT_NE(BufferUriOf(fourth, "B"), b);
  EXPECT_EQ(MeshFileSize(1), 0u);
  EXPECT_FALSE(fs::exists(m_folder / fs::u8path(a)));

  // What was committed reads back whole.
  StoredDocument loaded;
  std::string problem;
  ASSERT_TRUE(receiver::LoadDocument((m_folder / receiver::kDocumentFileName).u8string(), loaded, problem))
      << problem;
  EXPECT_EQ(loaded.generation, 4u);
  ASSERT_EQ(loaded.nodes.size(), 2u);
  EXPECT_TRUE(loaded.nodes.at(1).mesh.faces.empty()) << "meshes stay in their files";
  ASSERT_TRUE(receiver::ReadStoredMeshes(m_folder.u8string(), loaded, problem)) << problem;
  EXPECT_EQ(loaded.nodes.at(1).mesh.points[0].z, 1.0f);
  EXPECT_EQ(loaded.nodes.at(2).mesh.points[0].z, 6.0f);
  EXPECT_EQ(loaded.nodes.at(2).mesh.faces.size(), 2000u);
  EXPECT_EQ(loaded.nodes.at(1).gltfBuffer.file, m_document.nodes.at(1).gltfBuffer.file);
}

TEST_F(DocumentFolderTest, RecoveryUndoesACommitThatDidNotReachItsDocumentFile) {
  Commit();
  const std::string committed = rztest::ReadFile(m_folder / receiver::kGltfFileName);
  const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };

  // Killed before its document file: the next generation's files go, the glTF stays.
  write(m_folder / "scene.gltf.00000002", "{\"next\":true}");
  write(m_folder / receiver::kMeshesFolder / receiver::MeshFileName(2), "mesh bytes");
  write(m_folder / "document.rzs.partial", "half");
  write(m_folder / "scene.gltf.partial", "half");
  write(m_folder / receiver::kBuffersFolder / "new.bin.partial", "half");
  receiver::RecoverDocumentFolder(m_folder.u8string());
  EXPECT_FALSE(fs::exists(m_folder / "scene.gltf.00000002"));
  EXPECT_FALSE(fs::exists(m_folder / receiver::kMeshesFolder / receiver::MeshFileName(2)));
  EXPECT_FALSE(fs::exists(m_folder / "document.rzs.partial"));
  EXPECT_FALSE(fs::exists(m_folder / "scene.gltf.partial"));
  EXPECT_FALSE(fs::exists(m_folder / receiver::kBuffersFolder / "new.bin.partial"));
  EXPECT_GT(MeshFileSize(1), 0u);
  EXPECT_EQ(rztest::ReadFile(m_folder / receiver::kGltfFileName), committed);
  EXPECT_TRUE(receiver::GltfIsCurrent(m_folder.u8string()));
}

TEST_F(DocumentFolderTest, ACommitWhoseMeshFileCannotBeWrittenLeavesTheStoredStateAndTheDocument) {
  Commit();
  const std::string file = (m_folder / receiver::kDocumentFileName).u8string();
  const std::string stored = rztest::ReadFile(file);
  const receiver::MeshPlace placeOfB = m_document.nodes.at(2).meshPlace;
  m_document.nodes[1] = MeshNode(1, "A", Fan(2000, 1));
  // The second generation's mesh file cannot be made: a folder stands in its way.
  fs::create_directories(m_folder / receiver::kMeshesFolder / receiver::MeshFileName(2) / "in the way");
  fs::create_directories(m_folder / receiver::kMeshesFolder / (receiver::MeshFileName(2) + ".partial") / "x");

  std::string problem;
  EXPECT_FALSE(receiver::CommitDocument(m_document, m_folder.u8string(), problem));
  EXPECT_FALSE(problem.empty());
  EXPECT_EQ(m_document.generation, 1u);
  EXPECT_EQ(m_document.nodes.at(1).meshPlace.pack, 0u) << "A is still to be written";
  EXPECT_EQ(m_document.nodes.at(2).meshPlace.pack, placeOfB.pack);
  EXPECT_EQ(m_document.nodes.at(2).meshPlace.offset, placeOfB.offset);
  EXPECT_EQ(rztest::ReadFile(file), stored);
  EXPECT_FALSE(fs::exists(file + ".partial"));
}

// A scene node with a record, as a new document's scene brings it.
rzwire::SceneNode SceneMeshNode(std::uint64_t id, const char* name, rzwire::Mesh mesh) {
  rzwire::SceneNode node;
  node.name = name;
  node.hasRecord = true;
  node.record.dataType = rzwire::kDataNode;
  node.record.objectGuid = id;
  node.object = rzwire::kObjectMesh;
  node.mesh = std::move(mesh);
  return node;
}

TEST_F(DocumentFolderTest, AReplacingSceneIsCommittedWithEachMeshInItsNodeAndReadsBackWhole) {
  Commit();
  rzwire::SceneModel scene;
  scene.nodes.push_back(SceneMeshNode(3, "C", Fan(300, 3)));
  scene.nodes.push_back(SceneMeshNode(4, "D", Fan(7, 4)));
  rzwire::SceneNode group;
  group.hasRecord = true;
  group.record.objectGuid = 5;
  group.object = rzwire::kObjectGroup;
  scene.nodes.push_back(group);
  // The same id again: the later node is the one kept, as ApplyScene keeps it.
  scene.nodes.push_back(SceneMeshNode(3, "C again", Fan(40, 9)));

  receiver::SceneCounts counts;
  std::string problem;
  ASSERT_TRUE(receiver::CommitScene(m_document, scene, rzwire::kSyncNewDocument, m_folder.u8string(), counts,
                                    problem))
      << problem;
  EXPECT_EQ(counts.meshes, 3u);
  EXPECT_EQ(m_document.generation, 2u);
  ASSERT_EQ(m_document.nodes.size(), 3u);
  EXPECT_TRUE(m_document.nodes.at(3).mesh.faces.empty()) << "the mesh lies in its file alone";

  StoredDocument loaded;
  ASSERT_TRUE(receiver::LoadDocument((m_folder / receiver::kDocumentFileName).u8string(), loaded, problem))
      << problem;
  ASSERT_TRUE(receiver::ReadStoredMeshes(m_folder.u8string(), loaded, problem)) << problem;
  ASSERT_EQ(loaded.nodes.size(), 3u);
  EXPECT_EQ(loaded.nodes.at(3).name, "C again");
  EXPECT_EQ(loaded.nodes.at(3).mesh.points[0].z, 9.0f);
  EXPECT_EQ(loaded.nodes.at(3).mesh.faces.size(), 40u);
  EXPECT_EQ(loaded.nodes.at(4).mesh.faces.size(), 7u);
  EXPECT_EQ(loaded.nodes.at(5).kind, ObjectKind::kGroup);
  // The mesh file was given its room beforehand and ends where its last mesh does.
  const receiver::MeshPlace& last = m_document.nodes.at(3).meshPlace;
  EXPECT_EQ(MeshFileSize(2), last.offset + last.length);

  // Its glTF follows as after any commit, and the first commit's mesh file goes.
  std::vector<std::string> notes;
  ASSERT_TRUE(receiver::FinishCommit(m_document, m_folder.u8string(), notes, problem)) << problem;
  EXPECT_EQ(MeshFileSize(1), 0u);
  std::ifstream in(m_folder / receiver::kGltfFileName);
  const json gltf = json::parse(in, nullptr, false);
  ASSERT_FALSE(gltf.is_discarded());
  const std::string uri = BufferUriOf(gltf, "C again");
  ASSERT_FALSE(uri.empty());
  std::uint64_t used = 0;
  for (const auto& entry : m_document.nodes) {
    if (entry.second.kind == ObjectKind::kMesh)
      used += entry.second.gltfBuffer.length;
  }
  EXPECT_EQ(fs::file_size(m_folder / fs::u8path(uri)), used)
      << "the buffer file ends where its last mesh does";
}

// The glTF's buffers that a commit's glTF gave its meshes are stored by the next scene's commit,
// though that scene did not bring those meshes: a restarted receiver finds each buffer in place.
TEST_F(DocumentFolderTest, TheNextScenesCommitStoresTheBuffersTheGltfGaveItsMeshes) {
  // Enough nodes that a small change is appended to the document file, not written whole.
  for (std::uint64_t id = 100; id < 400; ++id) {
    m_document.nodes[id].id = id;
    m_document.nodes[id].name = "node " + std::to_string(id);
  }
  Commit();
  const std::uintmax_t whole = fs::file_size(m_folder / receiver::kDocumentFileName);
  std::string problem;
  std::vector<std::string> notes;
  receiver::SceneCounts counts;
  rzwire::SceneModel moved;
  moved.nodes.push_back(SceneMeshNode(1, "A", Fan(2000, 2)));
  ASSERT_TRUE(
      receiver::CommitScene(m_document, moved, rzwire::kSyncUpdate, m_folder.u8string(), counts, problem))
      << problem;
  ASSERT_TRUE(receiver::FinishCommit(m_document, m_folder.u8string(), notes, problem)) << problem;
  const receiver::MeshBuffer built = m_document.nodes.at(1).gltfBuffer;
  ASSERT_TRUE(built.Built());

  rzwire::SceneModel group;
  rzwire::SceneNode node;
  node.hasRecord = true;
  node.record.objectGuid = 5;
  node.object = rzwire::kObjectGroup;
  group.nodes.push_back(node);
  ASSERT_TRUE(
      receiver::CommitScene(m_document, group, rzwire::kSyncUpdate, m_folder.u8string(), counts, problem))
      << problem;

  EXPECT_GT(fs::file_size(m_folder / receiver::kDocumentFileName), whole) << "the commits were appended";

  StoredDocument loaded;
  ASSERT_TRUE(receiver::LoadDocument((m_folder / receiver::kDocumentFileName).u8string(), loaded, problem))
      << problem;
  ASSERT_EQ(loaded.nodes.size(), 303u);
  const receiver::MeshBuffer& stored = loaded.nodes.at(1).gltfBuffer;
  EXPECT_EQ(stored.file, built.file);
  EXPECT_EQ(stored.offset, built.offset);
  EXPECT_EQ(stored.length, built.length);
  EXPECT_EQ(stored.replaced, built.replaced);
  EXPECT_EQ(loaded.nodes.at(2).gltfBuffer.file, m_document.nodes.at(2).gltfBuffer.file);
  EXPECT_EQ(loaded.nodes.at(5).kind, ObjectKind::kGroup);
}

TEST_F(DocumentFolderTest, AGltfIsCurrentOnlyWhileItShowsTheStoredGeneration) {
  EXPECT_TRUE(receiver::GltfIsCurrent(m_folder.u8string())) << "nothing is stored";
  const json first = Commit();
  EXPECT_EQ(first["asset"]["extras"]["generation"], 1);
  EXPECT_TRUE(receiver::GltfIsCurrent(m_folder.u8string()));

  // Committed, and stopped before its glTF: the glTF shows the generation before.
  m_document.nodes[1] = MeshNode(1, "A", Fan(2000, 1));
  std::string problem;
  ASSERT_TRUE(receiver::CommitDocument(m_document, m_folder.u8string(), problem)) << problem;
  EXPECT_FALSE(receiver::GltfIsCurrent(m_folder.u8string()));

  // A glTF that cannot be written leaves the one before, and the commit as it was.
  fs::remove_all(m_folder / receiver::kBuffersFolder);
  std::ofstream(m_folder / receiver::kBuffersFolder) << "a file where the folder goes";
  std::vector<std::string> notes;
  EXPECT_FALSE(receiver::FinishCommit(m_document, m_folder.u8string(), notes, problem));
  EXPECT_NE(problem.find("buffers"), std::string::npos) << problem;
  EXPECT_FALSE(receiver::GltfIsCurrent(m_folder.u8string()));
  std::uint32_t generation = 0;
  ASSERT_TRUE(
      receiver::LoadDocumentGeneration((m_folder / receiver::kDocumentFileName).u8string(), generation));
  EXPECT_EQ(generation, 2u);

  // The next try writes it.
  fs::remove(m_folder / receiver::kBuffersFolder);
  ASSERT_TRUE(receiver::FinishCommit(m_document, m_folder.u8string(), notes, problem)) << problem;
  EXPECT_TRUE(receiver::GltfIsCurrent(m_folder.u8string()));

  // Text that is no glTF of this receiver shows no generation.
  std::ofstream(m_folder / receiver::kGltfFileName) << "{\"asset\":{\"version\":\"2.0\"}}";
  EXPECT_FALSE(receiver::GltfIsCurrent(m_folder.u8string()));
}

}  // namespace
