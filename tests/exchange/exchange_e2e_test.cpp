// Whole synchronisations through the exports against a receiver on a loopback address of this
// program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host.h"
#include "quenlix/syncdata_standin.h"
#include "meshfiles.h"
#include "receiver.h"
#include "support/sandboxfolder.h"

using namespace exchangetest;

namespace {

constexpr const char* kAddress = "127.0.0.61";
constexpr const char* kSilentAddress = "127.0.0.62";  // nothing listens there
// The resolver refuses a first label over 63 characters without asking anyone.
const std::string kUnresolvable = "no-such-host-" + std::string(51, 'x') + ".invalid";

class Synchronisation : public ::testing::Test {
 protected:
  void SetUp() override {
    quenlix::standin::SetSenderTimeouts(1500, 1500);
    StartReceiver(receiver::Fault::kNone);
    Host::Get().Reset();
    sync = RaZuzozEderad_CreateSynchronizer(&Host::Message);
    Host::Get().Install(sync);
  }
  void TearDown() override {
    RaZuzozEderad_DeleteSynchronizer(sync);
    server.reset();
    quenlix::standin::SetSenderTimeouts(0, 0);
  }
  void StartReceiver(receiver::Fault fault, std::uint64_t maxSceneBytes = 0) {
    server.reset();
    receiver::ReceiverOptions options;
    options.address = kAddress;
    options.dataFolder = data;
    options.fault = fault;
    options.maxSceneBytes = maxSceneBytes;
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(receiverLinesMutex);
      receiverLines.push_back(line);
    };
    server = std::make_unique<receiver::Receiver>(options);
    std::string problem;
    ASSERT_TRUE(server->Start(problem)) << problem;
  }
  int Run(int merge = RAZUZOZEDERAD_MERGE_NONE, const char* host = kAddress) {
    RaZuzozEderad_InitSyncData(sync, reinterpret_cast<const RaZuzozEderad_U16*>(u"C:\\models\\plan.3dm"),
                               kDocument, 7, merge, 1, 0, 1.0, host);
    return RaZuzozEderad_Synchronize(sync);
  }
  receiver::StoredDocument Stored() {
    receiver::StoredDocument document;
    EXPECT_TRUE(server->WaitIdle(5000));
    EXPECT_TRUE(server->GetDocument(ObjectIdOf(kDocument), document));
    std::string problem;
    EXPECT_TRUE(receiver::ReadStoredMeshes(server->DocumentFolder(ObjectIdOf(kDocument)), document, problem))
        << problem;
    return document;
  }
  // The run's last two lines: the caught problem, then the result with its meaning.
  void ExpectEndLines(int code, const std::string& meaning) {
    const std::vector<std::string>& messages = Host::Get().messages;
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2],
              "RaZuzozEderad_Synchronize - Caught exception \"CSyncProblem " + std::to_string(code) + "\"");
    EXPECT_EQ(messages.back(), "RaZuzozEderad_Synchronize - result " + std::to_string(code) + ": " + meaning);
  }
  bool HostHeard(const std::string& prefix) {
    for (const std::string& m : Host::Get().messages) {
      if (m.rfind(prefix, 0) == 0)
        return true;
    }
    return false;
  }

  rztest::SandboxFolder sandbox{std::string("rz-exchange-") +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  // The receiver's data folder, made by the receiver.
  std::string data = sandbox.Inside("data");
  std::unique_ptr<receiver::Receiver> server;
  std::mutex receiverLinesMutex;
  std::vector<std::string> receiverLines;  // the receiver's log
  void* sync = nullptr;
};

}  // namespace

TEST_F(Synchronisation, ANewDocumentArrivesWhole) {
  Host& host = Host::Get();
  ASSERT_EQ(Run(), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(host.connectedMode, RAZUZOZEDERAD_SYNCMODE_NEW_DOCUMENT);
  EXPECT_EQ(host.selectMode, RAZUZOZEDERAD_SYNCMODE_NEW_DOCUMENT);
  std::vector<std::string> requests = host.geometryRequests;
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{Upper(kBox), Upper(kPlate)}));

  receiver::StoredDocument document = Stored();
  EXPECT_EQ(document.nodes.size(), 5u);  // layer, box, plate, the copy, the camera
  const receiver::StoredNode& box = document.nodes.at(ObjectIdOf(kBox));
  EXPECT_EQ(box.name, "Box");
  EXPECT_EQ(box.parentId, ObjectIdOf(kLayer));
  ASSERT_EQ(box.kind, receiver::ObjectKind::kMesh);
  EXPECT_EQ(box.mesh.points.size(), 4u);
  ASSERT_EQ(box.mesh.faces.size(), 2u);
  EXPECT_EQ(box.mesh.faces[1].index[2], 3u);
  EXPECT_EQ(box.mesh.faces[0].materialId, 5u);
  ASSERT_EQ(box.mesh.uvwChannels.size(), 1u);
  EXPECT_EQ(box.mesh.uvwChannels[0].points.size(), 4u);
  ASSERT_EQ(box.mesh.normalChannels.size(), 1u);
  EXPECT_EQ(box.mesh.normalChannels[0].vectors.size(), 1u);
  EXPECT_TRUE(box.keys.empty());
  EXPECT_EQ(document.nodes.at(ObjectIdOf(kPlate)).keys.size(), 1u);

  const receiver::StoredNode& copy = document.nodes.at(ObjectIdOf(kCopy));
  EXPECT_EQ(copy.kind, receiver::ObjectKind::kInstance);
  EXPECT_TRUE(copy.hasInstanceSource);
  EXPECT_EQ(copy.instanceSourceId, ObjectIdOf(kBox));
  EXPECT_EQ(copy.name, "Box copy");
  EXPECT_EQ(document.nodes.at(ObjectIdOf(kView)).kind, receiver::ObjectKind::kCamera);

  ASSERT_EQ(document.materials.size(), 1u);
  const receiver::StoredMaterial& material = document.materials.at(ObjectIdOf(kMaterial));
  EXPECT_EQ(material.material.materialId, 5u);
  EXPECT_EQ(material.material.name, "Red");
  EXPECT_EQ(material.material.substitution, "{" + Upper(kMaterial) + "},modulate_color");

  // The log lines of the exchange, in order.
  const std::vector<std::string> expected = {
      "CSynchronizer::Synchronize Connect to port 127.0.0.61",
      "SoftwareID=\"Kelvane\"",
      "Textures path=\"",
      "CSynchronizer::QueryGroups - Collapse mode = ",
      "CSynchronizer::CollectGeometry - 4 nodes, 2 with geometry",
      "CSynchronizer::CollectGeometry 0 node removed",
      "CSynchronizer::Synchronize - SendScene returned true",
  };
  std::size_t at = 0;
  for (const std::string& line : host.messages) {
    if (at < expected.size() && line.rfind(expected[at], 0) == 0)
      ++at;
  }
  EXPECT_EQ(at, expected.size());
}

TEST_F(Synchronisation, ASecondRunSendsOnlyWhatChanged) {
  Host& host = Host::Get();
  ASSERT_EQ(Run(), RAZUZOZEDERAD_RESULT_SUCCESS);
  receiver::StoredDocument first = Stored();

  // The box changes, the plate is gone.
  host.Reset();
  host.document.objectTimes = {{kBox, 2}};
  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 7, RAZUZOZEDERAD_MERGE_NONE, 1, 0, 1.0, kAddress);
  RaZuzozEderad_AddModified(sync, kBox);
  RaZuzozEderad_AddDeleted(sync, kPlate);
  ASSERT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(host.connectedMode, RAZUZOZEDERAD_SYNCMODE_UPDATE);
  EXPECT_EQ(host.geometryRequests, std::vector<std::string>{Upper(kBox)});
  EXPECT_TRUE(HostHeard("QueryGuids summary: "));

  receiver::StoredDocument second = Stored();
  EXPECT_EQ(second.nodes.count(ObjectIdOf(kPlate)), 0u);
  EXPECT_FLOAT_EQ(second.nodes.at(ObjectIdOf(kBox)).mesh.points[1].x, 2.0f);
  EXPECT_EQ(second.nodes.at(ObjectIdOf(kCopy)).kind, receiver::ObjectKind::kInstance);
  EXPECT_EQ(second.nodes.at(ObjectIdOf(kLayer)).modifiedTime,
            first.nodes.at(ObjectIdOf(kLayer)).modifiedTime);

  // A changed merge setting asks for everything again.
  host.Reset();
  ASSERT_EQ(Run(RAZUZOZEDERAD_MERGE_BY_MATERIAL), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(host.connectedMode, RAZUZOZEDERAD_SYNCMODE_FULL_UPDATE);
  EXPECT_EQ(host.geometryRequests.size(), 2u);
}

TEST_F(Synchronisation, ProgressFollowsTheFiveSteps) {
  Host& host = Host::Get();
  ASSERT_EQ(Run(), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(host.steps,
            (std::vector<std::string>{"HxNativeConnect 0", "HxNativeSelect 0", "HxNativeConvert 0",
                                      "HxNativeCreateGeometry 2", "HxNativeSend 101"}));
  // Before each geometry request its position, then the send mapped to 0..100.
  std::vector<int> positions = host.progressPositions;
  const int firstRequests[] = {0, 1};
  auto geometry =
      std::search(positions.begin(), positions.end(), std::begin(firstRequests), std::end(firstRequests));
  ASSERT_NE(geometry, positions.end());
  std::vector<int> send(geometry + 2, positions.end());
  ASSERT_FALSE(send.empty()) << ::testing::PrintToString(positions);
  EXPECT_TRUE(std::is_sorted(send.begin(), send.end())) << ::testing::PrintToString(positions);
  EXPECT_GE(send.front(), 0);
  EXPECT_EQ(send.back(), 100);
}

TEST_F(Synchronisation, AHostAnswerOrACancelStopsTheRunAndTheNextOneWorks) {
  Host& host = Host::Get();
  struct Case {
    const char* name;
    int connected;
    int geometry;
    int cancelAt;
    int code;
    const char* meaning;
  };
  const Case cases[] = {
      {"connected answers 9", 9, 0, -1, 9, "stopped by a host callback's answer"},
      {"geometry answers 12", 0, 12, -1, 12, "stopped by a host callback's answer"},
      {"cancel at the second request", 0, 0, 1, RAZUZOZEDERAD_RESULT_CANCELLED, "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.Reset();
    host.connectedAnswer = c.connected;
    host.geometryAnswer = c.geometry;
    host.cancelAtGeometry = c.cancelAt;
    {
      std::lock_guard<std::mutex> lock(receiverLinesMutex);
      receiverLines.clear();
    }
    EXPECT_EQ(Run(), c.code);
    ExpectEndLines(c.code, c.meaning);
    EXPECT_TRUE(server->WaitIdle(5000));
    EXPECT_EQ(Host::Get().sync, sync);
    // The receiver does not call a stopped run a good one.
    std::lock_guard<std::mutex> lock(receiverLinesMutex);
    ASSERT_FALSE(receiverLines.empty());
    EXPECT_NE(
        receiverLines.back().find(" result=ended before its scene (the host stopped the synchronisation)"),
        std::string::npos)
        << receiverLines.back();
  }
  host.Reset();
  host.document.viewTime = 2;  // the view of the failed runs counts as sent
  EXPECT_EQ(Run(), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(host.messages.back(), "RaZuzozEderad_Synchronize - result 0: success");
  EXPECT_EQ(Stored().nodes.size(), 5u);
  std::lock_guard<std::mutex> lock(receiverLinesMutex);
  EXPECT_NE(receiverLines.back().find(" result=ok"), std::string::npos) << receiverLines.back();
}

TEST_F(Synchronisation, ACancelDuringTheConnectionWaitsForItThenStops) {
  StartReceiver(receiver::Fault::kStall);
  Host& host = Host::Get();
  host.cancelAlways = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(), RAZUZOZEDERAD_RESULT_CANCELLED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(host.connectedMode, -1);
  EXPECT_FALSE(host.progressPositions.empty());
}

TEST_F(Synchronisation, ReceiverFaultsGiveTheirCodesAndNeverHang) {
  struct Case {
    const char* name;
    receiver::Fault fault;
    const char* host;
    int code;
    const char* meaning;
  };
  const std::string unreachable = "the receiver could not be reached, or the connection broke";
  const Case cases[] = {
      {"nobody listens", receiver::Fault::kNone, kSilentAddress, RAZUZOZEDERAD_RESULT_UNREACHABLE,
       unreachable.c_str()},
      {"unresolvable host", receiver::Fault::kNone, kUnresolvable.c_str(), RAZUZOZEDERAD_RESULT_UNREACHABLE,
       unreachable.c_str()},
      {"silent receiver", receiver::Fault::kStall, kAddress, RAZUZOZEDERAD_RESULT_TIMED_OUT,
       "the connection or a reply took too long"},
      {"garbage answer", receiver::Fault::kGarbage, kAddress, RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR,
       "the receiver's answer was not understood"},
      {"busy receiver", receiver::Fault::kBusy, kAddress, RAZUZOZEDERAD_RESULT_BUSY,
       "the receiver serves another exchange"},
      {"refusing receiver", receiver::Fault::kRefuse, kAddress, RAZUZOZEDERAD_RESULT_REFUSED,
       "the receiver refused the exchange"},
      {"dropped in the scene", receiver::Fault::kDropMidScene, kAddress, RAZUZOZEDERAD_RESULT_UNREACHABLE,
       unreachable.c_str()},
  };
  Host& host = Host::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartReceiver(c.fault);
    host.Reset();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(RAZUZOZEDERAD_MERGE_NONE, c.host), c.code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(HostHeard("Can't connect to Kelvane (XChgErr="));
    ExpectEndLines(c.code, c.meaning);
  }
  // A refused connection's socket error comes with the system's words for it.
  StartReceiver(receiver::Fault::kNone);
  host.Reset();
  EXPECT_EQ(Run(RAZUZOZEDERAD_MERGE_NONE, kSilentAddress), RAZUZOZEDERAD_RESULT_UNREACHABLE);
  long socketError = 0;
  for (const std::string& m : host.messages) {
    const std::size_t at = m.find("socketErrCode=");
    if (m.rfind("Can't connect to Kelvane", 0) == 0 && at != std::string::npos)
      socketError = std::strtol(m.c_str() + at + 14, nullptr, 10);
  }
  ASSERT_NE(socketError, 0);
  const std::string textLine =
      "CSynchronizer::Synchronize - socketErrCode=" + std::to_string(socketError) + ": ";
  const auto found = std::find_if(host.messages.begin(), host.messages.end(),
                                  [&](const std::string& m) { return m.rfind(textLine, 0) == 0; });
  ASSERT_NE(found, host.messages.end());
  EXPECT_GT(found->size(), textLine.size() + 3) << *found;
  // The same synchroniser works again once the receiver does.
  StartReceiver(receiver::Fault::kNone);
  host.Reset();
  EXPECT_EQ(Run(), RAZUZOZEDERAD_RESULT_SUCCESS);
}

TEST_F(Synchronisation, ALimitTheReceiverMeetsIsNamedInTheHostsLogAndTheNextRunWorks) {
  StartReceiver(receiver::Fault::kNone, 100);
  Host& host = Host::Get();
  EXPECT_EQ(Run(), RAZUZOZEDERAD_RESULT_REFUSED);
  EXPECT_TRUE(HostHeard("Can't connect to Kelvane (XChgErr=10, socketErrCode=0)"));
  EXPECT_TRUE(
      HostHeard("CSynchronizer::Synchronize - The receiver refused the exchange: receiver: the scene of "))
      << "the log line names the cause";
  receiver::StoredDocument document;
  EXPECT_FALSE(server->GetDocument(ObjectIdOf(kDocument), document)) << "nothing of the scene is kept";

  // A large scene is refused as it begins, and the sender stops there: it reads the refusal while
  // it sends, so most of the scene never goes out.
  host.Reset();
  host.document.plateCells = 1000;
  EXPECT_EQ(Run(), 5);
  EXPECT_TRUE(
      HostHeard("CSynchronizer::Synchronize - The receiver refused the exchange: receiver: the scene of "));
  EXPECT_GT(quenlix::standin::LastSceneBytes(), 16u << 20);
  EXPECT_LT(quenlix::standin::LastExchangeBytes(), quenlix::standin::LastSceneBytes() / 4)
      << "the sender stopped long before the scene's end";
  EXPECT_FALSE(server->GetDocument(ObjectIdOf(kDocument), document));

  StartReceiver(receiver::Fault::kNone);
  host.Reset();
  EXPECT_EQ(Run(), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_FALSE(HostHeard("Can't connect to Kelvane"));
}

TEST_F(Synchronisation, AnObjectWithAFaceBeyondItsVerticesStaysOutAndTheRestArrives) {
  Host& host = Host::Get();
  host.badFaceFor = kPlate;
  ASSERT_EQ(Run(), RAZUZOZEDERAD_RESULT_SUCCESS);
  receiver::StoredDocument document = Stored();
  EXPECT_EQ(document.nodes.count(ObjectIdOf(kPlate)), 0u);
  ASSERT_EQ(document.nodes.count(ObjectIdOf(kBox)), 1u);
  EXPECT_EQ(document.nodes.at(ObjectIdOf(kBox)).kind, receiver::ObjectKind::kMesh);
  EXPECT_EQ(document.nodes.count(ObjectIdOf(kCopy)), 1u);
  EXPECT_FALSE(HostHeard("CSynchronizer::Synchronize - Can't connect"));
  EXPECT_TRUE(HostHeard("RaZuzozEderad_ObjectBuilder_Finish - Caught exception \"Assertion failed at "));
}

// Names travel as UTF-8 of at most RAZUZOZEDERAD_MAX_NAME_BYTES: a longer one is cut at a
// character's end, with one log line for its node, and the scene arrives whole.
TEST_F(Synchronisation, ALongNodeNameIsCutAtACharacterAndTheSceneStillArrives) {
  Host& host = Host::Get();
  host.document.layerName = std::u16string(RAZUZOZEDERAD_MAX_NAME_BYTES, u'a') + u"\u20AC";  // 65,538 bytes
  host.document.boxName = std::u16string(35000, u'\u00E9');                                  // 70,000 bytes
  host.document.plateName = std::u16string(21845, u'\u20AC');  // 65,535 bytes: it fits as it is
  ASSERT_EQ(Run(), RAZUZOZEDERAD_RESULT_SUCCESS);

  receiver::StoredDocument document = Stored();
  EXPECT_EQ(document.nodes.size(), 5u);
  EXPECT_EQ(document.nodes.at(ObjectIdOf(kLayer)).name, std::string(RAZUZOZEDERAD_MAX_NAME_BYTES, 'a'));
  std::string e;
  for (int i = 0; i < 32767; ++i)
    e += "\xC3\xA9";
  EXPECT_EQ(document.nodes.at(ObjectIdOf(kBox)).name, e);
  EXPECT_EQ(document.nodes.at(ObjectIdOf(kBox)).mesh.points.size(), 4u);
  EXPECT_EQ(document.nodes.at(ObjectIdOf(kPlate)).name.size(), 65535u);
  EXPECT_EQ(document.nodes.at(ObjectIdOf(kCopy)).name, "Box copy");

  std::vector<std::string> cuts;
  for (const std::string& m : host.messages) {
    if (m.find("Node name of") != std::string::npos)
      cuts.push_back(m);
  }
  EXPECT_EQ(cuts, (std::vector<std::string>{
                      "CSynchronizer::CreateHierarchyNode - Node name of 65538 bytes cut to 65535 bytes",
                      "RaZuzozEderad_SetDataNode - Node name of 70000 bytes cut to 65534 bytes"}));
}
