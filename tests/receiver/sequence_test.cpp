// The sender driven exactly as the library's synchroniser drives it: a connect worker begins
// the exchange, the calling thread does the rest.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace receivertest {
namespace {

// Plays whole exchanges through the sender callbacks against a running receiver and checks the
// sync mode, the answer for each record and what is stored afterwards. Synchronise begins on a
// worker thread while the calling thread polls, then queries, deletes, sends the scene and ends on
// the calling thread. The test runs it three times on one document, so each run's answers depend
// on what the runs before it stored. The two id lists are shared by the runs and stay empty until
// the third.
struct RunResult {
  int syncMode = 0;
  std::vector<std::int32_t> checkModes;
  bool sent = false;
  bool ended = false;
};

// One synchronisation: the two lists as the host reported them, the scene as it was built.
RunResult Synchronise(quenlix::SenderCallbacks& sender, quenlix::CSyncData& document, TinyScene& scene,
                      quenlix::CXArray<std::uint64_t>& modified, quenlix::CXArray<std::uint64_t>& deleted) {
  RunResult run;
  // Two flags, because a begin that returns false must end the wait as well. The release store of
  // finished comes after begun is set, so the loop that sees finished also sees the result.
  std::atomic<bool> begun{false};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    sender.SetServerConfig(kPort, Wide(kAddress));
    begun.store(sender.BeginExchange(&document, true));
    finished.store(true, std::memory_order_release);
  });
  while (!finished.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  worker.join();
  // sent and ended stay false here, so a failed begin shows up in the expectations of the caller.
  if (!begun.load())
    return run;

  run.syncMode = sender.GetExchangeSyncMode();
  sender.GetExchangeCollapseMode();
  std::uint32_t major = 0, minor = 0, dataVersion = 0;
  sender.GetReceiverSoftware(major, minor, dataVersion);
  EXPECT_FALSE(document.GetTexturePath().IsEmpty());
  if (run.syncMode != quenlix::SYNCMODE_NEW_DOCUMENT) {
    quenlix::CHashTable<std::uint64_t> ids(23);
    EXPECT_TRUE(sender.QueryGroups(modified, deleted, ids));
  }
  // Deletions go before the GUID query, so a record of a node deleted here is answered as new.
  if (deleted.GetSize() > 0)
    sender.DeleteNodes(deleted);
  if (run.syncMode != quenlix::SYNCMODE_NEW_DOCUMENT) {
    quenlix::CGuidActionArrayBase actions;
    scene.FillGuidQuery(actions);
    EXPECT_TRUE(sender.QueryGuids(actions));
    for (int i = 0; i < actions.GetSize(); ++i)
      run.checkModes.push_back(actions[i].checkMode);
  }
  run.sent = sender.SendScene(scene.get());
  run.ended = sender.EndExchange();
  return run;
}

TEST_F(ReceiverTest, TheSynchronisersSequenceRunsNewThenUnchangedThenChanged) {
  quenlix::SenderCallbacks* sender = quenlix::XNew<quenlix::SenderCallbacks>();
  ProgressLog progress;
  sender->SetProgressCallback(&ProgressLog::Callback, &progress);
  ASSERT_TRUE(sender->InitSender());
  EXPECT_EQ(sender->CheckExchangeStatus(false, false, nullptr), quenlix::SENDER_OK);

  quenlix::CXArray<std::uint64_t> modified;
  quenlix::CXArray<std::uint64_t> deleted;
  {
    // The record asks for a full update, yet the answer is a new document, as nothing is stored
    // under it.
    quenlix::CSyncData* document = new quenlix::CSyncData(DocumentRecord(quenlix::SYNCMODE_FULL_UPDATE));
    TinyScene scene(1);
    RunResult first = Synchronise(*sender, *document, scene, modified, deleted);
    EXPECT_EQ(first.syncMode, quenlix::SYNCMODE_NEW_DOCUMENT);
    EXPECT_TRUE(first.checkModes.empty());
    EXPECT_TRUE(first.sent);
    EXPECT_TRUE(first.ended);
    delete document;
  }
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  {
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    TinyScene scene(1);
    RunResult second = Synchronise(*sender, document, scene, modified, deleted);
    EXPECT_EQ(second.syncMode, quenlix::SYNCMODE_UPDATE);
    // The same scene with the same times: group, mesh, instance, camera and material are all
    // skipped.
    EXPECT_EQ(second.checkModes, std::vector<std::int32_t>(5, quenlix::CHECKGUID_SKIP));
    EXPECT_TRUE(second.sent);
    EXPECT_TRUE(second.ended);
  }
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  {
    quenlix::CSyncData document = DocumentRecord(quenlix::SYNCMODE_UPDATE);
    TinyScene scene(2);
    // The camera is in the deleted list and also in the scene, so it is removed first and then
    // stored again.
    modified.Add(kMeshId);
    deleted.Add(kCameraId);
    RunResult third = Synchronise(*sender, document, scene, modified, deleted);
    // Group, mesh and instance are newer, the camera was deleted just before, the material is newer.
    const std::vector<std::int32_t> expected = {
        quenlix::CHECKGUID_NODE_AND_GEOMETRY, quenlix::CHECKGUID_NODE_AND_GEOMETRY,
        quenlix::CHECKGUID_NODE_AND_GEOMETRY, quenlix::CHECKGUID_NEW, quenlix::CHECKGUID_NODE};
    EXPECT_EQ(third.checkModes, expected);
    ASSERT_EQ(modified.GetSize(), 1);
    EXPECT_EQ(modified[0], kMeshId);
    EXPECT_TRUE(third.ended);
  }
  ASSERT_TRUE(m_receiver->WaitIdle(5000));
  EXPECT_EQ(Stored().nodes.at(kMeshId).modifiedTime, 2u);
  // The second run counts too, although all of its records were answered with skip.
  EXPECT_EQ(Stored().exchanges, 3u);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The camera appears twice in this line: among the four nodes sent, and as the one deleted.
  EXPECT_NE(lines[2].find("mode=3 nodes=4 meshes=1 instances=1 cameras=1 materials=1 deleted=1 result=ok"),
            std::string::npos)
      << lines[2];
  quenlix::XDelete(sender);
}

}  // namespace
}  // namespace receivertest
