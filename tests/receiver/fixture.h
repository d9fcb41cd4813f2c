// A receiver in the test process on a loopback address of this suite's own, a tiny scene built
// through the scene SDK, and the sender calls around them.
#ifndef TESTS_RECEIVER_FIXTURE_H
#define TESTS_RECEIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quenlix/syncdata.h"
#include "quenlix/syncdata_standin.h"
#include "receiver.h"
#include "support/loopbackaddresses.h"
#include "support/sandboxfolder.h"
#include "wire/protocol.h"
#include "wire/socket.h"

namespace receivertest {

// Every suite has addresses of its own, so suites can run side by side on port 4768.
constexpr const char* kAddress = rztest::loopback::kReceiverSuite;
constexpr std::uint16_t kPort = 4768;
constexpr std::uint64_t kDocumentId = 0x0123456789ABCDEFull;

// Object ids of the tiny scene.
enum : std::uint64_t {
  kGroupId = 1000,
  kMeshId = 1001,
  kInstanceId = 1002,
  kCameraId = 1003,
  kMaterialId = 2000,
  kManyFirstId = 100000,
};
constexpr std::uint32_t kSceneMaterial = 7;

quenlix::CXWString Wide(const std::string& ascii);

// A document record as sync set-up fills it.
quenlix::CSyncData DocumentRecord(int synchroMode, int collapseMode = quenlix::COLLAPSE_BY_KEY,
                                  std::uint64_t documentId = kDocumentId);

// A scene owned by the test: a group "Layer" (kGroupId) at the root holding a one-triangle mesh
// (kMeshId, with a UVW channel and a translation key) and an instance of it (kInstanceId), a
// camera (kCameraId) at the root, and one material (kMaterialId, material id 7) with a
// substitution and a map. Every record has the modified time given.
class TinyScene {
 public:
  explicit TinyScene(std::uint64_t time = 1);
  ~TinyScene();
  TinyScene(const TinyScene&) = delete;
  TinyScene& operator=(const TinyScene&) = delete;
  quenlix::C3DScene* get() const { return m_scene; }
  quenlix::C3DSceneNode* group() const { return m_group; }
  quenlix::C3DSceneNode* mesh() const { return m_mesh; }
  // count more one-triangle meshes in the group (ids from kManyFirstId), then one more instance
  // of the first mesh: a scene of many nodes, the last of which names one of the first.
  void AddMeshes(std::size_t count);
  // One more mesh in the group: one triangle over a list of that many points, about 12 bytes
  // each on the wire, for a scene of a size chosen.
  void AddLargeMesh(std::uint64_t id, std::uint32_t points);

  // Records of the scene's nodes and materials, as the GUID query of the library gathers them.
  void FillGuidQuery(quenlix::CGuidActionArrayBase& actions) const;

 private:
  quenlix::C3DScene* m_scene;
  quenlix::C3DSceneNode* m_group = nullptr;
  quenlix::C3DSceneNode* m_mesh = nullptr;
};

quenlix::CSyncData NodeRecord(std::uint64_t id, std::uint64_t time);

// What the progress callback was told.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::pair<int, std::uint32_t>> calls;  // of the scene's events
  int waits = 0;          // calls while a connect or a query waits: they carry no progress of their own
  int cancelOnEvent = 0;  // answer true at a call of this event:
  int cancelOnCall = 1;   // at this one of them, counted from 1
  static bool Callback(quenlix::SenderCallbacks::ProgressEvent event, std::uint32_t value, void* user);
};

// A client that speaks the protocol by hand.
class RawClient {
 public:
  explicit RawClient(const std::string& host = kAddress);
  bool Send(rzwire::MessageType type, const std::vector<std::uint8_t>& payload);
  bool SendBytes(const std::vector<std::uint8_t>& bytes);
  // The next frame (last tells how the read went), waiting up to waitMs.
  rzwire::Frame Read(int waitMs = 3000);
  // Sends a begin of the document (sync mode update) and expects its reply.
  bool Begin(std::uint64_t documentId = kDocumentId);
  void SendScene(const std::vector<std::uint8_t>& bytes);

  rzwire::Socket socket;
  bool connected = false;
  rzwire::IoResult last;
};

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts (again) a receiver on kAddress:kPort over the same data folder; adjust may change
  // the options first.
  void StartReceiver(receiver::Fault fault = receiver::Fault::kNone,
                     const std::function<void(receiver::ReceiverOptions&)>& adjust = {});
  void StopReceiver();
  // A sender set up for the receiver, as the library sets one up.
  std::unique_ptr<quenlix::SenderCallbacks> NewSender(const std::string& host = kAddress,
                                                      std::uint16_t port = kPort);
  // One whole exchange of the tiny scene; the sync mode the receiver chose.
  int SendTinyScene(quenlix::SenderCallbacks& sender, int synchroMode, std::uint64_t time = 1);
  // The receiver's one line per exchange; AllLines adds its other lines (a texture left out).
  std::vector<std::string> Lines();
  std::vector<std::string> AllLines();
  receiver::StoredDocument Stored(std::uint64_t documentId = kDocumentId);
  quenlix::SenderError ErrorOf(const quenlix::SenderCallbacks& sender, std::uint32_t* socketError = nullptr);

  rztest::SandboxFolder m_sandbox{"rz-receiver-test"};
  // The receiver's data folder, made by the receiver.
  std::string m_data = m_sandbox.Inside("data");
  std::unique_ptr<receiver::Receiver> m_receiver;
  std::mutex m_linesMutex;
  std::vector<std::string> m_lines;
};

}  // namespace receivertest

#endif  // TESTS_RECEIVER_FIXTURE_H
