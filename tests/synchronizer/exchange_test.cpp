// The exchange as the synchroniser runs it, against a sender whose answers each test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "synchronizerfixture.h"

using namespace synchronizertest;

namespace {

// What the host's callbacks saw, and what they answer.
struct HostScript {
  std::vector<std::string> events;
  // The run goes on when a callback answers 0. Any other answer stops it and comes back as the
  // result of RaZuzozEderad_Synchronize, so 42 from CreateGeometry makes the run return 42.
  int connectedAnswer = 0;
  int selectAnswer = 0;
  int geometryAnswer = 0;
  // Progress answers 1 once the reported position equals this. The default of -1 is meant to match
  // no position and leaves the other tests uncancelled.
  int cancelAtGeometryPosition = -1;
  // Makes Progress answer 1 at each call, whatever the step, so the run is cancelled at the first
  // report it acts on. To hit the connecting phase, the begin has to last long enough for a
  // report.
  bool cancelWhileConnecting = false;
  bool buildGeometry = true;
  std::vector<std::string> geometryRequests;
  // The callbacks receive no user pointer, so CreateGeometry and ReenterFrom find the synchroniser
  // here. SetUp fills it in.
  Hx4Rhino::CSynchronizer* sync = nullptr;
  // The callback that calls RaZuzozEderad_Synchronize again (and tries a new set-up and the
  // synchroniser's deletion), and what the Synchronize calls returned.
  std::string reenterFrom;
  // Holds one entry for each attempt, not for each run: a callback such as Progress may be called
  // many times, so tests compare log counts with the size of this list.
  std::vector<int> reentryResults;
  // Called at every moment a callback runs: "connected", "select", "createGeometry",
  // "progressStep", or "progress" and the step it reports on.
  std::function<void(const std::string& moment)> inside;
  std::string step;  // the last step announced
};
// Global because the callbacks are plain function pointers that capture nothing. It outlives the
// single test, so SetUp replaces it with a fresh script.
HostScript host;

// Makes the three calls that a running synchroniser has to refuse. The default empty name equals
// no callback's name, so without a request nothing happens here.
void ReenterFrom(const char* callback) {
  if (host.reenterFrom != callback)
    return;
  host.reentryResults.push_back(RaZuzozEderad_Synchronize(host.sync));
  RaZuzozEderad_InitSyncData(host.sync, nullptr, kDocument, 2, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
  // The run that called us still uses this synchroniser, and TearDown deletes it later. If this
  // deletion went through, the run would go on in a destroyed object and TearDown would delete it
  // a second time.
  RaZuzozEderad_DeleteSynchronizer(host.sync);
}

int Connected(int mode) {
  host.events.push_back("Connected " + std::to_string(mode));
  ReenterFrom("connected");
  if (host.inside)
    host.inside("connected");
  return host.connectedAnswer;
}
int Select(int mode) {
  host.events.push_back("Select " + std::to_string(mode));
  ReenterFrom("select");
  if (host.inside)
    host.inside("select");
  return host.selectAnswer;
}
// Records the request first, so a request that is answered with a stop code still shows up in
// geometryRequests.
int CreateGeometry(const char* guid) {
  host.geometryRequests.push_back(guid);
  ReenterFrom("createGeometry");
  if (host.inside)
    host.inside("createGeometry");
  // Gives the requested node an object of its own, here an empty group. A node that ends up
  // without geometry is dropped before the scene is sent, which the sceneNodeCount checks rely on.
  if (host.buildGeometry) {
    host.sync->FindNode(ParseGuid(guid)).node->SetObject(quenlix::XNew<quenlix::C3DGroup>(), true);
  }
  return host.geometryAnswer;
}
void ProgressStep(const char* name, int a, int positions, int b) {
  host.events.push_back(std::string("Step ") + name + " " + std::to_string(a) + " " +
                        std::to_string(positions) + " " + std::to_string(b));
  ReenterFrom("progressStep");
  // Stored before the hook runs, so a hook called with "progressStep" can already read the new
  // step from host.step. The later "progress" moments carry the same name until the next step is
  // announced.
  host.step = name;
  if (host.inside)
    host.inside("progressStep");
}
// Re-entry and the hook come before the cancel answer, so a test sees the report even when this
// call goes on to cancel the run. An answer of 1 ends the run as cancelled.
int Progress(int, int position) {
  ReenterFrom("progress");
  if (host.inside)
    host.inside("progress " + host.step);
  if (host.cancelWhileConnecting)
    return 1;
  // The position is compared in whatever step it is reported, not just while geometry is
  // collected.
  if (position == host.cancelAtGeometryPosition)
    return 1;
  return 0;
}

// Gives each test a fresh host script, a synchroniser that is already set up on top of a fake
// sender, and all five callbacks. A test sets the answers of `fake` and `host`, registers nodes,
// runs RaZuzozEderad_Synchronize, then checks the recorded calls and the log.
class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    host = HostScript();
    sync = NewSetUpSynchronizer(0, &fake);
    s = AsSync(sync);
    host.sync = s;
    // Connected and Select have the same type, so swapping them here would still compile. The
    // order is connected, create geometry, select, progress step, progress.
    RaZuzozEderad_SetUpCallback(sync, &Connected, &CreateGeometry, &Select, &ProgressStep, &Progress);
  }
  void TearDown() override { RaZuzozEderad_DeleteSynchronizer(sync); }

  void Group(const char* guid) {
    RaZuzozEderad_CreateHierarchyNode(sync, nullptr, kNullGuid,
                                      reinterpret_cast<const RaZuzozEderad_U16*>(u"Layer"), guid, 1, nullptr);
  }
  // The parent defaults to kGroupA, so a test calls Group(kGroupA) before it adds objects without
  // naming a parent.
  void Object(const char* guid, const char* parent = kGroupA) {
    RaZuzozEderad_CreateDataNode(sync, guid, parent, kNullGuid, 3, 0);
  }
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    for (const std::string& e : host.events) {
      // rfind with start position 0 can match at the very beginning only, which makes it a prefix
      // test that does not search the rest of the text.
      if (e.rfind("Step ", 0) == 0)
        steps.push_back(e);
    }
    return steps;
  }

  void* sync = nullptr;
  Hx4Rhino::CSynchronizer* s = nullptr;
  FakeSender* fake = nullptr;
  // Also picks up lines logged during the set-up, so tests call Clear just before the run when
  // they want to check that run's lines alone.
  DebuggerCapture log;
};

}  // namespace

// For a new document the receiver is asked nothing: QueryGroups and QueryGuids are missing from
// the sender's calls. Both objects get a geometry request although only kObject2 was marked as
// modified.
TEST_F(Exchange, ANewDocumentAsksForEveryGeometryAndSendsTheScene) {
  fake->syncMode = quenlix::SYNCMODE_NEW_DOCUMENT;
  fake->texturePath = u"/receiver/textures";
  Group(kGroupA);
  Object("00112233-4455-6677-8899-aabbccddeeff");
  Object(kObject2);
  RaZuzozEderad_AddModified(sync, kObject2);
  log.Clear();

  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(fake->calls,
            (std::vector<std::string>{"SetServerConfig", "BeginExchange", "SendScene", "EndExchange"}));
  EXPECT_EQ(fake->port, 4768);
  EXPECT_EQ(fake->host, u"localhost");
  // The first GUID was registered in lower case and reaches the callback in upper case, so a host
  // must not compare it byte for byte with the text it passed in.
  EXPECT_EQ(host.geometryRequests,
            (std::vector<std::string>{"00112233-4455-6677-8899-AABBCCDDEEFF", kObject2}));
  // The group and the two objects, all of which stay because both objects received geometry.
  EXPECT_EQ(fake->sceneNodeCount, 3);
  // The geometry step announces two positions, one for each object that is due.
  EXPECT_EQ(Steps(),
            (std::vector<std::string>{"Step HxNativeConnect 0 0 0", "Step HxNativeSelect 0 0 0",
                                      "Step HxNativeConvert 0 0 0", "Step HxNativeCreateGeometry 0 2 0",
                                      "Step HxNativeSend 0 101 0"}));
  // A run uses up its set-up: scene, document record and node registry are gone afterwards. Tests
  // that look at them must do so from inside a callback.
  EXPECT_EQ(s->Scene(), nullptr);
  EXPECT_EQ(s->DocumentRecord(), nullptr);
  EXPECT_TRUE(s->NodesByGuid().empty());

  std::vector<std::string> lines = log.Lines();
  const std::vector<std::string> expected = {
      "CSynchronizer::Synchronize Connect to port localhost",
      "Synchronize \"\" {" + std::to_string(ObjectIdOf(kDocument)) +
          "}, COLLAPSE_NONE, SYNCMODE_NEW_DOCUMENT, T=1",
      "SoftwareID=\"Kelvane\" RV=2.5 SDV=7",
      "Textures path=\"/receiver/textures\"",
      "CSynchronizer::QueryGroups - Collapse mode = COLLAPSE_NONE",
      "1 objects requested",
      "CSynchronizer::CollectGeometry - 3 nodes, 2 with geometry",
      "CSynchronizer::CollectGeometry 0 node removed",
      "CSynchronizer::Synchronize - SendScene returned true",
  };
  // In this order, with the date line after the connection.
  std::size_t at = 0;
  // Walks the log once and moves on only when a line equals the next expected one. Other lines may
  // stand between them, but a missing or misplaced line leaves `at` below expected.size().
  for (const std::string& line : lines) {
    if (at < expected.size() && line == expected[at])
      ++at;
  }
  EXPECT_EQ(at, expected.size());
  EXPECT_EQ(log.Matching("Date/time is: ").size(), 1u);
  // Looks for a literal percent sign and d, so it catches a line that was logged with its
  // placeholder unfilled.
  EXPECT_TRUE(log.Matching("%d objects new or modified").empty());
}

TEST_F(Exchange, GeometryIsRequestedInGuidOrderWhateverTheOrderOfRegistration) {
  fake->syncMode = quenlix::SYNCMODE_NEW_DOCUMENT;
  Group(kGroupA);
  // Registered in a scrambled order; the first byte ties often (and is above 0x7F for half of
  // them), byte 8 then ties less, the last byte never: each decides the order in its turn.
  std::vector<std::string> expected;
  for (unsigned i = 0; i < 64; ++i) {
    // 37 is odd and so shares no factor with 64, which makes this a permutation of 0 to 63: i = 1
    // gives 37, i = 2 gives 74 - 64 = 10. No GUID occurs twice.
    unsigned scrambled = (i * 37u) % 64u;
    char text[40];
    // The first byte is one of 01, 51, A1 and F1, byte 8 one of 00, 50, A0 and F0, and the last
    // byte is the number itself. For 37 that gives 51000000-0000-0000-5000-000000000025. The
    // values above 7F would expose a comparison of signed bytes.
    std::snprintf(text, sizeof text, "%02X000000-0000-0000-%02X00-0000000000%02X",
                  (scrambled % 4u) * 0x50u + 1u, (scrambled / 4u % 4u) * 0x50u, scrambled);
    Object(text);
    expected.push_back(text);
  }
  std::sort(expected.begin(), expected.end());  // upper-case hex sorts as the bytes do

  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(host.geometryRequests, expected);
}

TEST_F(Exchange, AnUpdateSendsOnlyWhatTheReceiverAsksFor) {
  fake->syncMode = quenlix::SYNCMODE_UPDATE;
  fake->replaceModified = true;
  // No registered node has the id 4242. The run has to log it as unknown and carry on.
  fake->requestedIds = {ObjectIdOf(kObject1), 4242};
  Group(kGroupA);
  Object(kObject1);
  Object(kObject2);
  Object(kObject3);
  RaZuzozEderad_AddModified(sync, kObject1);
  // Registered twice on purpose: duplicates are kept, so the id is sent twice and the log counts
  // two modified objects.
  RaZuzozEderad_AddModified(sync, kObject1);
  RaZuzozEderad_AddDeleted(sync, kGroupB);
  // The receiver holds the group and object 2 and wants to skip both; it knows nothing else.
  fake->checkMode = [](int, const quenlix::CSyncData& record) {
    if (record.GetObjectGuid() == ObjectIdOf(kGroupA) || record.GetObjectGuid() == ObjectIdOf(kObject2)) {
      return static_cast<std::int32_t>(quenlix::CHECKGUID_SKIP);
    }
    return static_cast<std::int32_t>(quenlix::CHECKGUID_NODE_AND_GEOMETRY);
  };
  log.Clear();

  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  // The order matters as much as the set: groups are queried and deletions sent before the GUID
  // query, and the scene goes out last.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"SetServerConfig", "BeginExchange", "QueryGroups",
                                                   "DeleteNodes", "QueryGuids", "SendScene", "EndExchange"}));
  EXPECT_EQ(fake->modifiedSent, (std::vector<std::uint64_t>{ObjectIdOf(kObject1), ObjectIdOf(kObject1)}));
  EXPECT_EQ(fake->deletedSent, std::vector<std::uint64_t>{ObjectIdOf(kGroupB)});
  // Every node once, the requested node again: one check mode per entry.
  EXPECT_EQ(fake->queriedRecords.size(), 5u);
  // The four registered nodes take entries 0 to 3, and the requested node follows them as entry 4.
  EXPECT_EQ(fake->queriedRecords[4].GetObjectGuid(), ObjectIdOf(kObject1));
  // Object 3 was answered with node and geometry as well, yet the host is asked only for the
  // requested object.
  EXPECT_EQ(host.geometryRequests, std::vector<std::string>{kObject1});
  // The group has an object and stays; object 2 was skipped and removed; object 3 got no geometry.
  EXPECT_EQ(fake->sceneNodeCount, 2);

  const std::string id1 = std::to_string(ObjectIdOf(kObject1));
  EXPECT_TRUE(log.Contains("2 objects new or modified"));
  EXPECT_TRUE(log.Contains("\t" + id1 + ", " + id1 + "\n"));
  EXPECT_TRUE(log.Contains("1 objects deleted"));
  EXPECT_TRUE(log.Contains("CSynchronizer::SendObjectsDeleted - 1 objects deleted"));
  EXPECT_TRUE(log.Contains("2 objects requested"));
  EXPECT_TRUE(log.Contains("**** Unknown objet 4242 requested"));
  EXPECT_TRUE(log.Contains("CSynchronizer::DoQueryGuids - Node count 4, Material number 0"));
  // Five entries are counted. Object 1 twice and object 3 give Nodes&Geometry=3, object 2 is the
  // one skipped, and the group was to be skipped but stays because of its objects, hence Not
  // skipped=1.
  EXPECT_TRUE(log.Contains(
      "QueryGuids summary: New=0, Nodes=0, Geometry=0, Nodes&Geometry=3, Skip=1, Not skipped=1"));
  // Three nodes are left once object 2 is gone. Object 3 has no geometry and is the one removed
  // next, which leaves the two nodes that are sent.
  EXPECT_TRUE(log.Contains("CSynchronizer::CollectGeometry - 3 nodes, 1 with geometry"));
  EXPECT_TRUE(log.Contains("CSynchronizer::CollectGeometry 1 node removed"));
}

TEST_F(Exchange, ASkippedRequestedNodeIsRemovedOnceThoughItIsListedTwice) {
  fake->syncMode = quenlix::SYNCMODE_UPDATE;
  Group(kGroupA);
  Object(kObject1);
  RaZuzozEderad_AddModified(sync, kObject1);
  fake->checkMode = [](int, const quenlix::CSyncData&) {
    return static_cast<std::int32_t>(quenlix::CHECKGUID_SKIP);
  };
  log.Clear();
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(fake->queriedRecords.size(), 3u);
  EXPECT_TRUE(host.geometryRequests.empty());
  // The three entries are the group, the object, and the object again as requested. One removal is
  // counted, while the group and the second listing fall under Not skipped, so the repeated entry
  // neither fails nor removes anything more.
  EXPECT_TRUE(log.Contains(
      "QueryGuids summary: New=0, Nodes=0, Geometry=0, Nodes&Geometry=0, Skip=1, Not skipped=2"));
  EXPECT_TRUE(log.Contains("CSynchronizer::CollectGeometry - 1 nodes, 0 with geometry"));
  EXPECT_EQ(fake->sceneNodeCount, 1);
}

// The answer's entries name ids: a skipped entry's node is the one registered last under its
// id, which need not be the node the entry came from.
TEST_F(Exchange, ASkippedEntryDropsTheNodeRegisteredLastUnderItsId) {
  // Its object id is kObject1's: the two halves' sums are the same.
  const char* twin = "01000000-0000-0001-0000-000000000000";
  // The test means something only while both GUIDs map to one id. This stops it at once if the id
  // calculation changes.
  ASSERT_EQ(ObjectIdOf(twin), ObjectIdOf(kObject1));
  fake->syncMode = quenlix::SYNCMODE_UPDATE;
  Group(kGroupA);
  Object(kObject1);
  Object(twin);
  Object(kObject2);
  // Only kObject1's own entry is skipped.
  fake->checkMode = [](int index, const quenlix::CSyncData&) {
    // Entry 0 is the group and entry 1 is kObject1, in the order of registration.
    return static_cast<std::int32_t>(index == 1 ? quenlix::CHECKGUID_SKIP : quenlix::CHECKGUID_NODE);
  };
  std::vector<bool> registered;
  // The registry is emptied by the end of the run, so it is read at the convert step, when the
  // answers to the GUID query have already been applied.
  host.inside = [&](const std::string& moment) {
    if (moment == "progressStep" && host.step == "HxNativeConvert") {
      for (const char* guid : {kObject1, twin, kObject2})
        registered.push_back(s->NodesByGuid().count(ParseGuid(guid)) == 1);
    }
  };
  log.Clear();
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  // The entry of kObject1 was skipped, yet its own node survives and the twin is gone, because the
  // twin was registered later under the same id.
  EXPECT_EQ(registered, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(log.Contains(
      "QueryGuids summary: New=0, Nodes=3, Geometry=0, Nodes&Geometry=0, Skip=1, Not skipped=0"));
}

// A skipped node goes with what lies below it; a later entry of a node that went with it finds
// no node under its GUID, and the exchange fails.
TEST_F(Exchange, AnEntryOfANodeRemovedWithAnEarlierSubtreeFailsTheExchange) {
  fake->syncMode = quenlix::SYNCMODE_UPDATE;
  Group(kGroupA);
  Object(kObject1);
  Object(kObject2, kObject1);
  Object(kObject3);
  // Skipping object 1 takes object 2 along as its child. The entry of object 2 is still in the
  // list and then looks up a GUID that is no longer registered.
  fake->checkMode = [](int, const quenlix::CSyncData&) {
    return static_cast<std::int32_t>(quenlix::CHECKGUID_SKIP);
  };
  log.Clear();
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_FAILURE);
  // The expected text is the wording of Microsoft's standard library for a failed map::at, so the
  // lookup has to fail with exactly this message.
  EXPECT_TRUE(log.Contains("RaZuzozEderad_Synchronize - Caught exception \"invalid map<K, T> key\""));
  EXPECT_TRUE(log.Matching("QueryGuids summary").empty());
}

TEST_F(Exchange, UnusualCheckModesAreLoggedAndNoSummaryWithoutCountedModes) {
  fake->syncMode = quenlix::SYNCMODE_UPDATE;
  Group(kGroupA);
  Group(kGroupB);
  Object(kObject1);
  fake->checkMode = [](int index, const quenlix::CSyncData&) {
    // Indexed by the entry number, so the test may have no more than three entries. Another node,
    // or a node marked as modified, would read past the end of the array.
    const std::int32_t modes[] = {quenlix::CHECKGUID_NONE, quenlix::CHECKGUID_MIXED, 99};
    return modes[index];
  };
  log.Clear();
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_TRUE(log.Contains("CSynchronizer::DoQueryGuids - CHECKGUID_NONE for id=" +
                           std::to_string(ObjectIdOf(kGroupA))));
  EXPECT_TRUE(log.Contains("CSynchronizer::DoQueryGuids - Mixed up of material and node"));
  EXPECT_TRUE(log.Contains("CSynchronizer::DoQueryGuids - Unknown check mode 99"));
  // None of the three modes belongs to a counted kind, so all counts stay zero and the summary
  // line is left out.
  EXPECT_TRUE(log.Matching("QueryGuids summary").empty());
}

TEST_F(Exchange, AFailedGuidQueryIsLoggedAndTheRunGoesOn) {
  fake->syncMode = quenlix::SYNCMODE_FULL_UPDATE;
  fake->queryGuidsResult = false;
  fake->queryGroupsResult = false;
  fake->sendSceneResult = false;
  Group(kGroupA);
  log.Clear();
  // Three sender calls fail and the result is still success: these failures show in the log alone.
  // A failed BeginExchange or EndExchange can change the result.
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_TRUE(log.Contains("**** QueryGroups returnd false"));
  EXPECT_TRUE(log.Contains("CSynchronizer::DoQueryGuids - QueryGuids returned false\n"));
  EXPECT_TRUE(log.Contains("CSynchronizer::Synchronize - QueryGuids returned false"));
  EXPECT_TRUE(log.Contains("CSynchronizer::Synchronize - SendScene returned false"));
}

TEST_F(Exchange, AMergeChangeRegeneratesEveryGeometry) {
  // From the merge value of a new synchroniser to another.
  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_BY_KEY_ALT, 0, 0, 1.0, nullptr);
  fake->syncMode = quenlix::SYNCMODE_FULL_UPDATE;
  Group(kGroupA);
  Object(kObject1);
  Object(kObject2);
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  // Nothing was marked as modified, and in an ordinary update only requested objects get a
  // geometry request. Here the changed merge value alone makes both objects due.
  EXPECT_EQ(host.geometryRequests.size(), 2u);
}

TEST_F(Exchange, ACallbackAnswerStopsTheRunWithThatCode) {
  struct Case {
    int connected;
    int select;
    int geometry;
    int code;
    bool selectCalled;
  };
  // The columns are the answers of Connected, Select and CreateGeometry, then the expected result.
  // Only the first case stops before Select is reached.
  const Case cases[] = {{7, 0, 0, 7, false}, {0, 3, 0, 3, true}, {0, 0, 42, 42, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The previous pass used up the set-up, so each case needs a new one, and its nodes have to be
    // registered again below.
    RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
    fake->calls.clear();
    fake->syncMode = quenlix::SYNCMODE_NEW_DOCUMENT;
    host.events.clear();
    host.connectedAnswer = c.connected;
    host.selectAnswer = c.select;
    host.geometryAnswer = c.geometry;
    Group(kGroupA);
    Object(kObject1);
    log.Clear();
    EXPECT_EQ(RaZuzozEderad_Synchronize(sync), c.code);
    EXPECT_TRUE(log.Contains("RaZuzozEderad_Synchronize - Caught exception \"CSyncProblem " +
                             std::to_string(c.code) + "\""));
    // A stop by the host still ends the exchange, exactly once, because the connection was already
    // made.
    EXPECT_EQ(fake->Count("EndExchange"), 1);
    EXPECT_EQ(fake->Count("SendScene"), 0);
    // The event text includes the mode handed to the callback, so this also checks that Select was
    // called with mode 1.
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "Select 1"), c.selectCalled ? 1 : 0);
    EXPECT_EQ(s->Scene(), nullptr);
  }
}

TEST_F(Exchange, MissingCallbacksStopTheRunAsAFailure) {
  RaZuzozEderad_SetUpCallback(sync, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_FAILURE);
  // The missing callbacks are noticed only after the connection stands, so the exchange is begun
  // and has to be ended as well.
  EXPECT_EQ(fake->Count("BeginExchange"), 1);
  EXPECT_EQ(fake->Count("EndExchange"), 1);
  EXPECT_TRUE(host.events.empty());

  // Only the geometry callback missing: checked even when no geometry is due.
  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
  RaZuzozEderad_SetUpCallback(sync, &Connected, nullptr, &Select, nullptr, nullptr);
  log.Clear();
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_FAILURE);
  // The search text ends at the colon after the file name, which leaves the source line free to
  // change.
  EXPECT_EQ(log.Matching("RaZuzozEderad_Synchronize - Caught exception \"Pointer NULL at "
                         "\"native/sources/geometrycollection.cpp:")
                .size(),
            1u);
}

TEST_F(Exchange, CancelWhileConnectingWaitsForTheConnectionThenStopsAsCancelled) {
  // Keeps the begin busy long enough for Progress to be called and to answer with a cancel before
  // the connection is there.
  fake->duringBegin = [] { std::this_thread::sleep_for(std::chrono::milliseconds(350)); };
  host.cancelWhileConnecting = true;
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_CANCELLED);
  // The begin is not cut short by the cancel. It succeeds, so the exchange must be ended although
  // the run stops.
  EXPECT_EQ(fake->Count("EndExchange"), 1);
  EXPECT_TRUE(std::find(host.events.begin(), host.events.end(), "Connected 3") == host.events.end());
}

TEST_F(Exchange, CancelAtAGeometryRequestStopsBeforeIt) {
  fake->syncMode = quenlix::SYNCMODE_NEW_DOCUMENT;
  Group(kGroupA);
  Object(kObject1);
  Object(kObject2);
  Object(kObject3);
  // Positions count from 0 and are reported before the request they stand for: 0 and 1 let objects
  // 1 and 2 through, and 2 stops the run before object 3.
  host.cancelAtGeometryPosition = 2;
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_CANCELLED);
  EXPECT_EQ(host.geometryRequests, (std::vector<std::string>{kObject1, kObject2}));
  EXPECT_EQ(fake->Count("SendScene"), 0);
  EXPECT_EQ(fake->Count("EndExchange"), 1);
}

TEST_F(Exchange, AConnectionThatFailsReportsTheMappedCode) {
  fake->beginResult = false;
  fake->error = quenlix::SENDER_RECEIVER_BUSY;
  fake->socketError = 0;
  HostMessages::Clear();
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_BUSY);
  // No exchange was begun, so none may be ended.
  EXPECT_EQ(fake->Count("EndExchange"), 0);
  const std::u16string message = u"Can't connect to Kelvane (XChgErr=4, socketErrCode=0)";
  const std::vector<std::u16string> received = HostMessages::Texts();
  // The host gets the message twice, once bare and once with the method name in front. The
  // comparison is on whole texts, so each form is counted separately.
  EXPECT_EQ(std::count(received.begin(), received.end(), message), 1);
  EXPECT_EQ(std::count(received.begin(), received.end(), u"CSynchronizer::Synchronize - " + message), 1);
  EXPECT_EQ(s->Scene(), nullptr);

  // Sender error 0: the run goes on without an exchange, and ends none.
  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
  // beginResult is still false from above. Only the error is cleared, so the failed begin has no
  // code that could stop the run.
  fake->error = quenlix::SENDER_OK;
  fake->calls.clear();
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(fake->Count("SendScene"), 1);
  EXPECT_EQ(fake->Count("EndExchange"), 0);
}

TEST_F(Exchange, AFailedEndIsReportedThroughTheSenderError) {
  struct Case {
    quenlix::SenderError error;
    int code;
  };
  // With no sender error to translate, a failed end becomes a plain failure. Otherwise the
  // sender's error decides the result.
  const Case cases[] = {{quenlix::SENDER_OK, RAZUZOZEDERAD_RESULT_FAILURE},
                        {quenlix::SENDER_PROTOCOL_ERROR, RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR}};
  for (const Case& c : cases) {
    RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
    fake->endResult = false;
    fake->error = c.error;
    fake->calls.clear();
    log.Clear();
    EXPECT_EQ(RaZuzozEderad_Synchronize(sync), c.code);
    EXPECT_EQ(fake->Count("EndExchange"), 1);
    // By its text the line is written in a destructor, which fits with runs stopped by an
    // exception still ending their exchange.
    EXPECT_TRUE(log.Contains("AutoEndExchange::~AutoEndExchange - EndExchange returned false\n"));
  }
}

TEST_F(Exchange, LogLinesNameTheReceiverAndTheModes) {
  struct Case {
    int software;
    int syncMode;
    int collapseMode;
    const char* softwareLine;
    const char* modes;
  };
  // The second case uses numbers that have no name: the software id is logged as the number
  // itself, and both modes as INVALID. None of this fails the run.
  const Case cases[] = {
      {101, 3, 1, "SoftwareID=\"Fernbox\" RV=2.5 SDV=7", "COLLAPSE_BY_KEY, SYNCMODE_UPDATE"},
      {5, 9, -1, "SoftwareID=\"SoftwareID=5\" RV=2.5 SDV=7", "COLLAPSE_INVALID, SYNCMODE_INVALID"},
      {100, 2, 3, "SoftwareID=\"Kelvane\" RV=2.5 SDV=7", "COLLAPSE_USE_DOCUMENT_MODE, SYNCMODE_FULL_UPDATE"},
  };
  for (const Case& c : cases) {
    // The path, the 9 and the host name passed here return in the log as the quoted name, T=9 and
    // the connection line.
    RaZuzozEderad_InitSyncData(sync, reinterpret_cast<const RaZuzozEderad_U16*>(u"D:\\a.3dm"), kDocument, 9,
                               RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, "viewer-host");
    fake->software = c.software;
    fake->syncMode = c.syncMode;
    fake->collapseMode = c.collapseMode;
    log.Clear();
    EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
    EXPECT_TRUE(log.Contains(c.softwareLine));
    EXPECT_TRUE(log.Contains("Synchronize \"D:\\a.3dm\" {" + std::to_string(ObjectIdOf(kDocument)) + "}, " +
                             c.modes + ", T=9"));
    EXPECT_TRUE(log.Contains("CSynchronizer::Synchronize Connect to port viewer-host"));
    EXPECT_EQ(fake->host, u"viewer-host");
  }
}

TEST_F(Exchange, ARunNeedsASetUpOfItsOwn) {
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  fake->calls.clear();
  log.Clear();
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync),
            RAZUZOZEDERAD_RESULT_FAILURE);  // the last run consumed the set-up
  // The failure comes before the sender is touched; not even SetServerConfig is called.
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(
      log.Matching(
             "RaZuzozEderad_Synchronize - Caught exception \"Pointer NULL at \"native/sources/exchange.cpp:")
          .size(),
      1u);

  void* fresh = RaZuzozEderad_CreateSynchronizer(nullptr);
  EXPECT_EQ(RaZuzozEderad_Synchronize(fresh), RAZUZOZEDERAD_RESULT_FAILURE);  // no sender at all
  // A null synchroniser gives a failure code instead of a crash.
  EXPECT_EQ(RaZuzozEderad_Synchronize(nullptr), RAZUZOZEDERAD_RESULT_FAILURE);
  RaZuzozEderad_DeleteSynchronizer(fresh);
}

TEST_F(Exchange, WithoutProgressCallbacksNoProgressIsReported) {
  RaZuzozEderad_SetUpCallback(sync, &Connected, &CreateGeometry, &Select, nullptr, nullptr);
  // Gives the connecting phase time in which progress would be reported, so the missing callbacks
  // are really put to the test.
  fake->duringBegin = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_TRUE(Steps().empty());
}

TEST_F(Exchange, ARunStartedFromInsideARunFailsAtOnceAndLeavesTheRunningOneAlone) {
  // Long enough for Progress to be called while connecting.
  fake->duringBegin = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
  for (const char* callback : {"connected", "select", "createGeometry", "progress", "progressStep"}) {
    SCOPED_TRACE(callback);
    RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
    Group(kGroupA);
    Object(kObject1);
    RaZuzozEderad_AddModified(sync, kObject1);
    host.reenterFrom = callback;
    host.reentryResults.clear();
    host.geometryRequests.clear();
    fake->calls.clear();
    log.Clear();

    EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
    ASSERT_FALSE(host.reentryResults.empty());
    for (int result : host.reentryResults)
      EXPECT_EQ(result, RAZUZOZEDERAD_RESULT_FAILURE);
    for (const char* name : {"Synchronize", "InitSyncData", "DeleteSynchronizer"}) {
      EXPECT_EQ(
          log.Matching(std::string("RaZuzozEderad_") + name + " - Caught exception \"Assertion failed at ")
              .size(),
          host.reentryResults.size())
          << name;
    }
    // The full list of a normal run: the refused calls neither added a sender call nor cut the run
    // short.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"SetServerConfig", "BeginExchange", "QueryGroups",
                                                     "QueryGuids", "SendScene", "EndExchange"}));
    EXPECT_EQ(host.geometryRequests, std::vector<std::string>{kObject1});
    EXPECT_TRUE(log.Contains("CSynchronizer::Synchronize - SendScene returned true"));
  }
  host.reenterFrom.clear();
}

TEST_F(Exchange, TheViewCountsAsSentOnlyAfterAnExchangeThatEndedWell) {
  // Counts the root nodes of the current scene whose first object is a camera, which is how a view
  // that was set up shows in the scene.
  auto cameras = [this] {
    int count = 0;
    for (quenlix::C3DSceneNode* node : RootNodes(s->Scene())) {
      const quenlix::C3DBaseObject* object = node->GetBaseObject(0);
      if (object != nullptr && object->GetObjectType() == quenlix::OBJECT_CAMERA)
        ++count;
    }
    return count;
  };
  // Sets up the same view each time and returns the camera count: 1 when the view still has to be
  // sent, 0 when it was left out as already sent.
  auto setUpWithView = [this, &cameras] {
    RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
    RaZuzozEderad_SetupView(sync, reinterpret_cast<const RaZuzozEderad_U16*>(u"Top"), kView, kIdentity, 9);
    return cameras();
  };
  struct Failure {
    const char* what;
    std::function<void()> arrange;
    int result;
  };
  // The second case matters most: the run returns success although the scene did not go out, so
  // the result alone cannot decide whether the view counts as sent.
  const Failure failures[] = {
      {"no connection", [this] { fake->beginResult = false, fake->error = quenlix::SENDER_CONNECT_REFUSED; },
       RAZUZOZEDERAD_RESULT_UNREACHABLE},
      {"scene not sent", [this] { fake->sendSceneResult = false; }, RAZUZOZEDERAD_RESULT_SUCCESS},
      {"end failed", [this] { fake->endResult = false, fake->error = quenlix::SENDER_OK; },
       RAZUZOZEDERAD_RESULT_FAILURE},
      {"host stopped", [] { host.selectAnswer = 8; }, 8},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    // From the second pass on, this also checks that the failure before it left the view unsent.
    ASSERT_EQ(setUpWithView(), 1);
    failure.arrange();
    EXPECT_EQ(RaZuzozEderad_Synchronize(sync), failure.result);
    fake->beginResult = fake->sendSceneResult = fake->endResult = true;
    fake->error = quenlix::SENDER_OK;
    host.selectAnswer = 0;
  }
  // Each failed exchange left the view unsent: the next set-up carries it again, until one ends well.
  ASSERT_EQ(setUpWithView(), 1);
  EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);
  EXPECT_EQ(setUpWithView(), 0);
}

// The moments at which the host's callbacks run inside a run; "progress HxNativeSend" comes from
// the sender's progress reports while the scene goes out.
const char* const kMoments[] = {"connected",
                                "select",
                                "createGeometry",
                                "progressStep",
                                "progress HxNativeConnect",
                                "progress HxNativeCreateGeometry",
                                "progress HxNativeSend"};

TEST_F(Exchange, CallbacksReplacedFromInsideARunAreRefusedAndTheRunGoesOnWithItsOwn) {
  fake->duringBegin = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  // Reports progress the way a sender does, through the static callback with the user pointer the
  // fake was given. Without it the moment "progress HxNativeSend" would never come.
  fake->duringSend = [this] {
    Hx4Rhino::CSynchronizer::SenderProgressCB(quenlix::SenderCallbacks::PROGRESS_SEND_SCENE, 50,
                                              fake->progressUser);
  };
  for (const char* moment : kMoments) {
    SCOPED_TRACE(moment);
    // Registered again for each moment, so that a replacement that did get through would not carry
    // its null pointers into the next pass.
    RaZuzozEderad_SetUpCallback(sync, &Connected, &CreateGeometry, &Select, &ProgressStep, &Progress);
    RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
    Group(kGroupA);
    Object(kObject1);
    Object(kObject2);
    RaZuzozEderad_AddModified(sync, kObject1);
    RaZuzozEderad_AddModified(sync, kObject2);
    host.geometryRequests.clear();
    fake->calls.clear();
    log.Clear();
    int replaced = 0;
    host.inside = [&](const std::string& now) {
      // The counter rises each time the moment comes, but only the first time tries the
      // replacement. That is why exactly one refusal is expected below, even for moments that
      // repeat.
      if (now == moment && replaced++ == 0)
        RaZuzozEderad_SetUpCallback(sync, nullptr, nullptr, nullptr, nullptr, nullptr);
    };

    EXPECT_EQ(RaZuzozEderad_Synchronize(sync), RAZUZOZEDERAD_RESULT_SUCCESS);

    // The hook holds references to this pass's local variables, so it is removed before they go
    // out of scope.
    host.inside = nullptr;
    EXPECT_EQ(replaced > 0 ? 1u : 0u, 1u) << "the moment never came";
    EXPECT_EQ(log.Matching("RaZuzozEderad_SetUpCallback - Caught exception \"Assertion failed at ").size(),
              1u);
    EXPECT_EQ(host.geometryRequests, (std::vector<std::string>{kObject1, kObject2}));
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"SetServerConfig", "BeginExchange", "QueryGroups",
                                                     "QueryGuids", "SendScene", "EndExchange"}));
  }
}

// While the connect worker holds the sender and the document record, and while the scene is
// sent, the host's progress answers may not reach into either; in the host's turns they may.
TEST_F(Exchange, WhileTheSenderWorksNothingReachesTheSceneTheRecordOrTheSender) {
  fake->duringBegin = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  fake->duringSend = [this] {
    Hx4Rhino::CSynchronizer::SenderProgressCB(quenlix::SenderCallbacks::PROGRESS_SEND_SCENE, 50,
                                              fake->progressUser);
  };
  // Each name is completed to a function name and looked up in the log. Every one of them is
  // called once by the hook below.
  const char* const refused[] = {"CreateHierarchyNode",
                                 "SetupView",
                                 "CreateDataNode",
                                 "SetDataNode",
                                 "SetInstance",
                                 "Material_New",
                                 "Material_SetValues",
                                 "Material_SetTextures",
                                 "Material_SetSubstitution",
                                 "ObjectBuilder_New",
                                 "ObjectBuilder_Finish",
                                 "IsConnectionReady"};
  for (const char* moment : {"progress HxNativeConnect", "progress HxNativeSend", "connected"}) {
    SCOPED_TRACE(moment);
    // "connected" is the control case: the same calls come while the host has its turn, and none
    // of them may be refused.
    const bool hostTurn = std::string(moment) == "connected";
    RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
    Group(kGroupA);
    Object(kObject1);
    RaZuzozEderad_AddModified(sync, kObject1);
    // Made before the run because the material and builder calls in the hook need an existing
    // handle to work on.
    void* material = RaZuzozEderad_Material_New(sync, nullptr, 1, kObject3, 1);
    ASSERT_NE(material, nullptr);
    void* builder = RaZuzozEderad_ObjectBuilder_New(sync, kObject1, kIdentity);
    ASSERT_NE(builder, nullptr);
    fake->calls.clear();
    log.Clear();
    bool called = false;
    host.inside = [&](const std::string& now) {
      // The moment may come several times, and a second round of calls would double the refusals
      // counted below.
      if (now != moment || called)
        return;
      called = true;
      const RaZuzozEderad_U16* name = reinterpret_cast<const RaZuzozEderad_U16*>(u"late");
      RaZuzozEderad_CreateHierarchyNode(sync, nullptr, kNullGuid, name, kGroupB, 1, nullptr);
      RaZuzozEderad_SetupView(sync, name, kView, kIdentity, 9);
      RaZuzozEderad_CreateDataNode(sync, kObject2, kGroupA, kNullGuid, 1, 0);
      RaZuzozEderad_SetDataNode(sync, kObject1, name, 0, nullptr, 0);
      RaZuzozEderad_SetInstance(sync, kObject2, kObject1, kTranslation);
      RaZuzozEderad_Material_New(sync, name, 2, kGroupB, 1);
      RaZuzozEderad_Material_SetValues(material, 0, 0, 0, 0, 0, 0);
      RaZuzozEderad_Material_SetTextures(material, name, RAZUZOZEDERAD_TEXTURE_DIFFUSE, 0, 0, 0, 0,
                                         kIdentity);
      RaZuzozEderad_Material_SetSubstitution(material, kObject1, 0, 0);
      // Deletes whatever the call returned, so the builder that does get created in the host's
      // turn is not left behind.
      RaZuzozEderad_ObjectBuilder_Delete(RaZuzozEderad_ObjectBuilder_New(sync, kObject1, kIdentity));
      RaZuzozEderad_ObjectBuilder_Finish(builder, 0);
      RaZuzozEderad_IsConnectionReady(sync);
    };

    RaZuzozEderad_Synchronize(sync);

    host.inside = nullptr;
    // The builder from before the run is released here in all cases, whether its Finish was
    // refused or carried out.
    RaZuzozEderad_ObjectBuilder_Delete(builder);
    EXPECT_TRUE(called);
    for (const char* name : refused) {
      EXPECT_EQ(
          log.Matching(std::string("RaZuzozEderad_") + name + " - Caught exception \"Assertion failed at ")
              .size(),
          hostTurn ? 0u : 1u)
          << name;
    }
    // Shows that the run got through to its end despite the late calls, refused or not.
    EXPECT_EQ(fake->Count("SendScene"), 1);
    EXPECT_EQ(fake->Count("EndExchange"), 1);
  }
}
