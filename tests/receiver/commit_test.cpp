// What the receiver keeps of a document is one committed state: its document file and its glTF
// always describe the same scene, and a receiver killed at any moment of an exchange leaves the
// state before the exchange or the one after it, never a mix.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fixture.h"
#include "gltfexport.h"
#include "receiver.h"
#include "support/sandboxfolder.h"
#include "wire/socket.h"

namespace receivertest {
namespace {

#ifdef _WIN32
TEST(CommitTest, AReceiverKilledAtAnyMomentOfAnExchangeLeavesTheStateBeforeOrAfterIt) {
  GTEST_SKIP() << "kills a child process by its pid, which this test does on POSIX only";
}
#else

namespace fs = std::filesystem;
using nlohmann::json;

// This suite's own loopback addresses: the killed receiver, and the one that reads its folder.
constexpr const char* kChildAddress = rztest::loopback::kReceiverCommitChild;
constexpr const char* kReaderAddress = rztest::loopback::kReceiverCommitReader;
constexpr std::uint64_t kVersionIdBase = 5000;

std::string VersionName(int version) {
  return "version " + std::to_string(version);
}

// A scene of one grid mesh (side x side squares, two triangles each) named after its version,
// with its own object id, so that the document and the glTF tell which exchange they hold.
class VersionScene {
 public:
  VersionScene(int version, std::uint32_t side) : m_scene(quenlix::XNew<quenlix::C3DScene>()) {
    m_scene->SetFilename(quenlix::CFileNameSpec(Wide("C:\\models\\versions.3dm"), 0));
    const std::uint32_t row = side + 1;
    quenlix::C3DPointList* points = quenlix::XNew<quenlix::C3DPointList>(nullptr);
    points->SetSize(row * row, false, -1);
    for (std::uint32_t i = 0; i < row * row; ++i)
      *points->GetPoint(i) = {static_cast<float>(i % row), static_cast<float>(i / row), 0.0f};
    quenlix::C3DFaceList* faces = quenlix::XNew<quenlix::C3DFaceList>(nullptr);
    faces->SetSize(2 * side * side, 4, 0, -1);
    quenlix::C3DFace face;
    for (std::uint32_t y = 0, f = 0; y < side; ++y) {
      for (std::uint32_t x = 0; x < side; ++x) {
        const std::uint32_t a = y * row + x;
        faces->GetFace(f++, face);
        face.SetTriangle(a, a + 1, a + row + 1);
        faces->GetFace(f++, face);
        face.SetTriangle(a, a + row + 1, a + row);
      }
    }
    quenlix::C3DObject* object = quenlix::XNew<quenlix::C3DObject>(points, faces, nullptr);
    quenlix::C3DSceneNode* node = quenlix::XNew<quenlix::C3DSceneNode>(nullptr);
    node->SetObject(object, true);
    node->SetName(Wide(VersionName(version)));
    m_scene->AddNode(nullptr, node, false);
    NodeRecord(kVersionIdBase + static_cast<std::uint64_t>(version), 1).SetSyncData(node->GetCustomData());
  }
  ~VersionScene() { quenlix::XDelete(m_scene); }
  VersionScene(const VersionScene&) = delete;
  VersionScene& operator=(const VersionScene&) = delete;
  quenlix::C3DScene* get() const { return m_scene; }

 private:
  quenlix::C3DScene* m_scene;
};

// Replaces the previous version's object by this version's: a deletion and a scene.
[[maybe_unused]] void SendVersion(const std::string& address, int version) {
  quenlix::SenderCallbacks sender;
  sender.InitSender();
  sender.SetServerConfig(kPort, Wide(address));
  quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
  std::uint32_t code = 0;
  // The probe that saw the receiver listen may still hold it for a moment.
  bool begun = sender.BeginExchange(&document, true);
  for (int attempt = 0; !begun && attempt < 100 && sender.GetError(code) == quenlix::SENDER_RECEIVER_BUSY;
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    begun = sender.BeginExchange(&document, true);
  }
  if (!begun)
    return;
  quenlix::CXArray<std::uint64_t> deleted;
  deleted.Add(kVersionIdBase + static_cast<std::uint64_t>(version - 1));
  if (version > 1 && !sender.DeleteNodes(deleted))
    return;
  VersionScene scene(version, 200);
  if (sender.SendScene(scene.get()))
    sender.EndExchange();
}

json ReadJson(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return json::parse(in, nullptr, false);
}

// The versions the document holds, and the names of the glTF's nodes that draw a mesh: the two
// must agree, and every file the glTF names must be there.
// held: the version the document holds, 0 when none.
[[maybe_unused]] void ExpectOneConsistentState(const std::string& data, int before, int after, int& held) {
  held = 0;
  receiver::ReceiverOptions options;
  options.address = kReaderAddress;
  options.dataFolder = data;
  options.log = [](const std::string&) {};
  receiver::Receiver reader(options);
  std::string problem;
  ASSERT_TRUE(reader.Start(problem)) << problem;  // puts a half-done commit right

  const fs::path folder = fs::u8path(reader.DocumentFolder(kDocumentId));
  receiver::StoredDocument document;
  if (!reader.GetDocument(kDocumentId, document)) {
    EXPECT_EQ(before, 0) << "a committed document was lost";
    EXPECT_FALSE(fs::exists(folder / receiver::kGltfFileName));
    return;
  }
  std::set<std::string> stored;
  for (const auto& entry : document.nodes)
    stored.insert(entry.second.name);
  ASSERT_EQ(stored.size(), 1u) << "the deletion and the scene belong to one commit";
  const std::string name = *stored.begin();
  EXPECT_TRUE(name == VersionName(before) || name == VersionName(after)) << name;
  held = name == VersionName(after) ? after : before;

  const json gltf = ReadJson(folder / receiver::kGltfFileName);
  ASSERT_FALSE(gltf.is_discarded()) << "the glTF is whole";
  std::set<std::string> drawn;
  for (const json& node : gltf["nodes"]) {
    if (node.contains("mesh"))
      drawn.insert(node["name"].get<std::string>());
  }
  EXPECT_EQ(drawn, stored) << "the glTF shows what the document holds";
  for (const json& buffer : gltf["buffers"]) {
    const fs::path file = folder / fs::u8path(buffer["uri"].get<std::string>());
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(fs::file_size(file), buffer["byteLength"].get<std::uintmax_t>());
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().u8string();
    EXPECT_EQ(name.find(".partial"), std::string::npos) << entry.path();
    EXPECT_EQ(name.rfind("scene.gltf.", 0), std::string::npos) << entry.path();
  }
}

// The receiver executable as a child process over the data folder.
pid_t StartReceiverProcess(const std::string& data) {
  const pid_t pid = fork();
  if (pid == 0) {
    const char* argv[] = {RZ_RECEIVER_EXE, "--listen", kChildAddress, "--data", data.c_str(), nullptr};
    std::freopen("/dev/null", "w", stdout);
    execv(RZ_RECEIVER_EXE, const_cast<char* const*>(argv));
    std::_Exit(127);
  }
  // Listening once a connection is taken.
  for (int attempt = 0; attempt < 200; ++attempt) {
    rzwire::Socket probe;
    if (rzwire::Socket::Connect(kChildAddress, kPort, 200, probe).status == rzwire::ConnectStatus::kOk)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

TEST(CommitTest, AReceiverKilledAtAnyMomentOfAnExchangeLeavesTheStateBeforeOrAfterIt) {
  const rztest::SandboxFolder sandbox("rz-commit-test");
  const fs::path data = sandbox.Path() / "data";
  quenlix::standin::SetSenderTimeouts(2000, 2000);
  // The first version is committed whole; each later one is killed a little later than the last,
  // from before its begin to after its end.
  int committed = 0;
  // The commit of this scene falls some 60-80 ms after the begin on a developer's machine.
  const int delaysMs[] = {-1, 0,  5,  15, 30, 40, 45, 50, 55,  60,  63,
                          66, 69, 72, 75, 78, 81, 85, 90, 100, 150, 250};
  int version = 0;
  for (int delay : delaysMs) {
    ++version;
    SCOPED_TRACE("version " + std::to_string(version) + ", killed after " + std::to_string(delay) + " ms");
    const pid_t child = StartReceiverProcess(data.u8string());
    ASSERT_GT(child, 0);
    std::thread killer;
    if (delay >= 0) {
      killer = std::thread([child, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        kill(child, SIGKILL);
      });
    }
    SendVersion(kChildAddress, version);
    if (killer.joinable())
      killer.join();
    else
      kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    int held = 0;
    ExpectOneConsistentState(data.u8string(), committed, version, held);
    if (HasFatalFailure())
      break;
    // The next exchange deletes the object of the version before it: it follows what is held.
    committed = held;
    version = held;
  }
  quenlix::standin::SetSenderTimeouts(0, 0);
}
#endif

}  // namespace
}  // namespace receivertest
