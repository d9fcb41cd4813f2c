// A scene committed from its own bytes: the receiver writes the scene into the mesh file of its
// commit while it streams in, and each mesh of the scene is read back from where it lay in the
// scene, for a new document, an update and a full update, after a reload too. Where the commit
// cannot use those bytes (the mesh files are to be compacted, the scene brings no mesh, the file
// could not be written) it writes as without them, or fails, and leaves no file of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documentfolder.h"
#include "meshfiles.h"
#include "scenefile.h"
#include "store.h"
#include "support/sandboxfolder.h"
#include "wire/protocol.h"
#include "wire/scene.h"

namespace {

namespace fs = std::filesystem;
using receiver::StoredDocument;

// The chunk size of the sender, so that meshes straddle chunks.
constexpr std::size_t kChunkBytes = rzwire::kSenderChunkBytes;

// A fan of `triangles` triangles lifted to `height`, with a UVW channel and a normal channel, so
// that every list of a mesh's form is there.
rzwire::Mesh Fan(std::uint32_t triangles, float height) {
  rzwire::Mesh mesh;
  mesh.points.push_back({0, 0, height});
  for (std::uint32_t i = 0; i <= triangles; ++i)
    mesh.points.push_back({static_cast<float>(i), 1.0f + static_cast<float>(i % 2), height});
  rzwire::UvwChannel uvw;
  uvw.mapChannel = 1;
  uvw.points = {{0, 0, 0}, {1, 1, 0}};
  rzwire::NormalChannel normals;
  normals.smoothingGroups = 4;
  normals.vectors = {{0, 0, 1}};
  for (std::uint32_t i = 0; i < triangles; ++i) {
    rzwire::Face face;
    face.index[0] = 0;
    face.index[1] = i + 1;
    face.index[2] = i + 2;
    mesh.faces.push_back(face);
    uvw.faces.push_back(rzwire::ChannelFace{{0, 1, 1}, 0});
    normals.faces.push_back(rzwire::ChannelFace{{0, 0, 0}, 0});
  }
  mesh.uvwChannels.push_back(uvw);
  mesh.normalChannels.push_back(normals);
  return mesh;
}

rzwire::SceneNode MeshNode(std::uint64_t id, rzwire::Mesh mesh) {
  rzwire::SceneNode node;
  node.name = "mesh " + std::to_string(id);
  node.hasRecord = true;
  node.record.dataType = rzwire::kDataNode;
  node.record.objectGuid = id;
  node.object = rzwire::kObjectMesh;
  node.mesh = std::move(mesh);
  return node;
}

rzwire::SceneNode GroupNode(std::uint64_t id) {
  rzwire::SceneNode node;
  node.name = "group " + std::to_string(id);
  node.hasRecord = true;
  node.record.dataType = rzwire::kDataNode;
  node.record.objectGuid = id;
  node.object = rzwire::kObjectGroup;
  return node;
}

std::vector<std::uint8_t> Encoded(const rzwire::SceneModel& scene) {
  rzwire::Writer writer;
  rzwire::EncodeScene(scene, writer);
  return writer.Take();
}

std::vector<std::uint8_t> MeshBytes(const rzwire::Mesh& mesh) {
  rzwire::Writer writer;
  rzwire::EncodeMesh(mesh, writer);
  return writer.Take();
}

class SceneFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_folder / receiver::kTexturesFolder);
    m_document.documentId = 7;
  }

  // The scene as an exchange stores it: its bytes into the scene's file chunk by chunk, decoded,
  // and committed with the file; the glTF after it.
  bool Receive(const rzwire::SceneModel& sent, std::int32_t syncMode, std::string& problem) {
    const std::vector<std::uint8_t> bytes = Encoded(sent);
    m_sceneBytes = bytes.size();
    const std::uint32_t pack = m_document.generation + 1;
    receiver::SceneFile file(MeshFile(pack), pack);
    for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes)
      file.Write(bytes.data() + at, std::min(kChunkBytes, bytes.size() - at));
    rzwire::SceneModel scene;
    rzwire::Reader reader(bytes.data(), bytes.size());
    EXPECT_TRUE(rzwire::DecodeScene(reader, scene, problem, rzwire::MeshLists::kChecked)) << problem;
    receiver::SceneCounts counts;
    if (!receiver::CommitScene(m_document, scene, syncMode, m_folder.u8string(), counts, problem, &file))
      return false;
    std::vector<std::string> notes;
    return receiver::FinishCommit(m_document, m_folder.u8string(), notes, problem);
  }

  // The stored state as a receiver that starts again reads it, with its meshes read back.
  StoredDocument Reloaded() const {
    StoredDocument loaded;
    std::string problem;
    EXPECT_TRUE(receiver::LoadDocument((m_folder / receiver::kDocumentFileName).u8string(), loaded, problem))
        << problem;
    EXPECT_TRUE(receiver::ReadStoredMeshes(m_folder.u8string(), loaded, problem)) << problem;
    return loaded;
  }

  // The meshes of the stored state, reloaded, are those of the scenes, byte for byte.
  void ExpectStored(const std::vector<std::pair<std::uint64_t, const rzwire::Mesh*>>& meshes) const {
    const StoredDocument loaded = Reloaded();
    for (const auto& expected : meshes) {
      SCOPED_TRACE("mesh " + std::to_string(expected.first));
      ASSERT_EQ(loaded.nodes.count(expected.first), 1u);
      EXPECT_EQ(MeshBytes(loaded.nodes.at(expected.first).mesh), MeshBytes(*expected.second));
      EXPECT_TRUE(m_document.nodes.at(expected.first).mesh.faces.empty()) << "no mesh is held in memory";
    }
  }

  fs::path ScenePartial(std::uint32_t pack) const {
    return fs::u8path(MeshFile(pack).u8string() + ".scene" + receiver::kPartialSuffix);
  }
  fs::path MeshFile(std::uint32_t pack) const {
    return m_folder / receiver::kMeshesFolder / receiver::MeshFileName(pack);
  }
  std::uintmax_t MeshFileSize(std::uint32_t pack) const {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(MeshFile(pack), error);
    return error ? 0 : size;
  }
  std::uint32_t PackOf(std::uint64_t id) const { return m_document.nodes.at(id).meshPlace.pack; }
  bool AnyPartialMeshFile() const {
    for (const auto& entry : fs::directory_iterator(m_folder / receiver::kMeshesFolder)) {
      if (entry.path().extension() == receiver::kPartialSuffix)
        return true;
    }
    return false;
  }

  rztest::SandboxFolder m_sandbox{"rz-scene-file"};
  const fs::path& m_folder = m_sandbox.Path();
  StoredDocument m_document;
  std::uint64_t m_sceneBytes = 0;
};

TEST_F(SceneFileTest, ANewDocumentsMeshFileIsTheSceneAsItCameAndItsMeshesReadBackAsSent) {
  rzwire::SceneModel scene;
  scene.nodes.push_back(GroupNode(1));
  scene.nodes.push_back(MeshNode(2, Fan(30000, 1)));  // a mesh over several chunks
  scene.nodes.push_back(MeshNode(3, Fan(5, 2)));
  scene.nodes.back().parent = 0;
  std::string problem;
  ASSERT_TRUE(Receive(scene, rzwire::kSyncNewDocument, problem)) << problem;

  EXPECT_EQ(MeshFileSize(1), m_sceneBytes) << "nothing was written but the scene's bytes";
  EXPECT_FALSE(AnyPartialMeshFile());
  EXPECT_EQ(PackOf(2), 1u);
  EXPECT_EQ(PackOf(3), 1u);
  ExpectStored({{2, &scene.nodes[1].mesh}, {3, &scene.nodes[2].mesh}});
}

TEST_F(SceneFileTest, AnUpdateKeepsTheUnchangedMeshesWhereTheyLieAndAFullUpdateReplacesThemAll) {
  rzwire::SceneModel first;
  for (std::uint64_t id = 1; id <= 3; ++id)
    first.nodes.push_back(MeshNode(id, Fan(200, static_cast<float>(id))));
  std::string problem;
  ASSERT_TRUE(Receive(first, rzwire::kSyncNewDocument, problem)) << problem;

  // One changed mesh among unchanged ones.
  rzwire::SceneModel update;
  update.nodes.push_back(MeshNode(2, Fan(150, 20)));
  ASSERT_TRUE(Receive(update, rzwire::kSyncUpdate, problem)) << problem;
  EXPECT_EQ(PackOf(1), 1u);
  EXPECT_EQ(PackOf(2), 2u);
  EXPECT_EQ(PackOf(3), 1u);
  EXPECT_EQ(MeshFileSize(2), m_sceneBytes);
  EXPECT_GT(MeshFileSize(1), 0u) << "still holds the unchanged meshes";
  ExpectStored({{1, &first.nodes[0].mesh}, {2, &update.nodes[0].mesh}, {3, &first.nodes[2].mesh}});

  // A full update: every mesh in the new file, the older files go with the glTF.
  rzwire::SceneModel full;
  for (std::uint64_t id = 1; id <= 3; ++id)
    full.nodes.push_back(MeshNode(id, Fan(100, 30 + static_cast<float>(id))));
  ASSERT_TRUE(Receive(full, rzwire::kSyncFullUpdate, problem)) << problem;
  for (std::uint64_t id = 1; id <= 3; ++id)
    EXPECT_EQ(PackOf(id), 3u);
  EXPECT_EQ(MeshFileSize(1), 0u);
  EXPECT_EQ(MeshFileSize(2), 0u);
  EXPECT_EQ(MeshFileSize(3), m_sceneBytes);
  ExpectStored({{1, &full.nodes[0].mesh}, {2, &full.nodes[1].mesh}, {3, &full.nodes[2].mesh}});
}

TEST_F(SceneFileTest, ACommitThatCompactsOrBringsNoMeshWritesAsWithoutTheScenesBytes) {
  rzwire::SceneModel first;
  first.nodes.push_back(MeshNode(1, Fan(100000, 1)));  // megabytes that the update replaces
  first.nodes.push_back(MeshNode(2, Fan(10, 2)));
  std::string problem;
  ASSERT_TRUE(Receive(first, rzwire::kSyncNewDocument, problem)) << problem;

  // Most of the first file is no mesh any more: the update rewrites every mesh into its file.
  rzwire::SceneModel update;
  update.nodes.push_back(MeshNode(1, Fan(10, 10)));
  update.nodes.push_back(GroupNode(3));
  ASSERT_TRUE(Receive(update, rzwire::kSyncUpdate, problem)) << problem;
  EXPECT_EQ(PackOf(1), 2u);
  EXPECT_EQ(PackOf(2), 2u);
  EXPECT_EQ(MeshFileSize(1), 0u);
  EXPECT_EQ(MeshFileSize(2),
            m_document.nodes.at(1).meshPlace.length + m_document.nodes.at(2).meshPlace.length)
      << "the meshes alone";
  ExpectStored({{1, &update.nodes[0].mesh}, {2, &first.nodes[1].mesh}});

  // A scene without a mesh leaves the mesh files as they are.
  rzwire::SceneModel groups;
  groups.nodes.push_back(GroupNode(4));
  ASSERT_TRUE(Receive(groups, rzwire::kSyncUpdate, problem)) << problem;
  EXPECT_EQ(m_document.generation, 3u);
  EXPECT_EQ(MeshFileSize(3), 0u);
  EXPECT_FALSE(AnyPartialMeshFile());
  ExpectStored({{1, &update.nodes[0].mesh}, {2, &first.nodes[1].mesh}});
  EXPECT_EQ(Reloaded().nodes.count(4), 1u);
}

TEST_F(SceneFileTest, ASceneFileThatCannotBeWrittenFailsTheCommitAndLeavesTheStoredState) {
  rzwire::SceneModel first;
  first.nodes.push_back(MeshNode(1, Fan(10, 1)));
  std::string problem;
  ASSERT_TRUE(Receive(first, rzwire::kSyncNewDocument, problem)) << problem;

  // A folder where the scene's file goes.
  fs::create_directories(ScenePartial(2));
  rzwire::SceneModel update;
  update.nodes.push_back(MeshNode(1, Fan(20, 2)));
  EXPECT_FALSE(Receive(update, rzwire::kSyncUpdate, problem));
  EXPECT_NE(problem.find("cannot write"), std::string::npos) << problem;
  EXPECT_EQ(MeshFileSize(2), 0u);
  fs::remove(ScenePartial(2));
  EXPECT_FALSE(AnyPartialMeshFile());
  const StoredDocument stored = Reloaded();
  EXPECT_EQ(stored.generation, 1u);
  EXPECT_EQ(MeshBytes(stored.nodes.at(1).mesh), MeshBytes(first.nodes[0].mesh));
}

TEST_F(SceneFileTest, ASceneFileThatIsNotCommittedGoesAndOneAKilledReceiverLeftIsRecovered) {
  {
    receiver::SceneFile file(MeshFile(1), 1);
    const std::uint8_t bytes[] = {1, 2, 3};
    file.Write(bytes, sizeof bytes);
    ASSERT_TRUE(file.Close());
    EXPECT_TRUE(fs::exists(ScenePartial(1)));
  }
  EXPECT_FALSE(fs::exists(ScenePartial(1)));

  std::ofstream(ScenePartial(1)) << "half a scene";
  receiver::RecoverDocumentFolder(m_folder.u8string());
  EXPECT_FALSE(fs::exists(ScenePartial(1)));
}

}  // namespace
