// Sync set-up: the document record, the modes, and what a set-up empties.
#include <gtest/gtest.h>

#include "synchronizerfixture.h"

using namespace synchronizertest;

namespace {

// Makes no synchroniser by itself, since the tests differ in how many they need and how often each
// is set up. TearDown deletes every handle still in made.
class SyncSetUp : public ::testing::Test {
 protected:
  void TearDown() override {
    for (void* sync : made)
      RaZuzozEderad_DeleteSynchronizer(sync);
  }
  // The result is created but not set up, so it has no scene until SetUp(sync, ...) is called.
  void* Make() {
    made.push_back(RaZuzozEderad_CreateSynchronizer(&HostMessages::Record));
    return made.back();
  }
  // An overload with its own parameters, not an override: the test framework still calls the base
  // class's empty SetUp(). The document time 77 and the scale 2.5 are read back by the record
  // test.
  static void SetUp(void* sync, int merge, const char* host = nullptr) {
    RaZuzozEderad_InitSyncData(sync, reinterpret_cast<const RaZuzozEderad_U16*>(u"C:\\docs\\house.3dm"),
                               kDocument, 77, merge, 1, 0xDEADBEEF, 2.5, host);
  }
  // Owns its handles. A test that deletes one itself must also take it out, or TearDown would
  // delete it a second time.
  std::vector<void*> made;
  DebuggerCapture log;
};

}  // namespace

// The two key values share one collapse mode, as do the two material values. Values outside the
// known ones, 5 and -1 here, are logged and fall back to no collapse, but MergeMode() still
// returns the number as given.
TEST_F(SyncSetUp, MergeValuesChooseTheCollapseModeAndUnknownOnesAreLogged) {
  struct Case {
    int merge;
    int collapse;
    bool unknown;
  };
  const Case cases[] = {{RAZUZOZEDERAD_MERGE_NONE, quenlix::COLLAPSE_NONE, false},
                        {RAZUZOZEDERAD_MERGE_BY_KEY, quenlix::COLLAPSE_BY_KEY, false},
                        {RAZUZOZEDERAD_MERGE_BY_KEY_ALT, quenlix::COLLAPSE_BY_KEY, false},
                        {RAZUZOZEDERAD_MERGE_BY_MATERIAL, quenlix::COLLAPSE_BY_MATERIAL, false},
                        {RAZUZOZEDERAD_MERGE_BY_MATERIAL_ALT, quenlix::COLLAPSE_BY_MATERIAL, false},
                        {5, quenlix::COLLAPSE_NONE, true},
                        {-1, quenlix::COLLAPSE_NONE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.merge);
    void* sync = Make();
    log.Clear();
    SetUp(sync, c.merge);
    EXPECT_EQ(AsSync(sync)->DocumentRecord()->GetCollapseMode(), c.collapse);
    std::string unknown = "RaZuzozEderad_InitSyncData - Unknown merge (" + std::to_string(c.merge) + ")";
    EXPECT_EQ(log.Contains(unknown), c.unknown);
    EXPECT_EQ(AsSync(sync)->MergeMode(), c.merge);
  }
}

// The comparison is between merge values, not collapse modes: going from BY_KEY to BY_KEY_ALT is a
// full update although both collapse by key. A new synchroniser behaves as if its last value had
// been MERGE_NONE, so a first set-up with that value is a plain update.
TEST_F(SyncSetUp, TheSyncModeIsAFullUpdateOnlyWhenTheMergeValueChanged) {
  struct Case {
    std::vector<int> merges;
    std::vector<int> syncModes;
  };
  constexpr int kFull = quenlix::SYNCMODE_FULL_UPDATE;
  constexpr int kUpdate = quenlix::SYNCMODE_UPDATE;
  const Case cases[] = {{{RAZUZOZEDERAD_MERGE_BY_KEY, RAZUZOZEDERAD_MERGE_BY_KEY_ALT}, {kFull, kFull}},
                        {{RAZUZOZEDERAD_MERGE_BY_KEY, RAZUZOZEDERAD_MERGE_BY_KEY}, {kFull, kUpdate}},
                        {{RAZUZOZEDERAD_MERGE_NONE}, {kUpdate}},
                        {{RAZUZOZEDERAD_MERGE_BY_MATERIAL}, {kFull}},
                        {{RAZUZOZEDERAD_MERGE_BY_MATERIAL, RAZUZOZEDERAD_MERGE_BY_MATERIAL_ALT,
                          RAZUZOZEDERAD_MERGE_BY_MATERIAL_ALT, RAZUZOZEDERAD_MERGE_NONE},
                         {kFull, kFull, kUpdate, kFull}}};
  for (const Case& c : cases) {
    // The mode depends on earlier set-ups, so each case needs a synchroniser without any.
    void* sync = Make();
    for (std::size_t i = 0; i < c.merges.size(); ++i) {
      SetUp(sync, c.merges[i]);
      EXPECT_EQ(AsSync(sync)->DocumentRecord()->GetSynchroMode(), c.syncModes[i]) << "set-up " << i;
    }
  }
}

TEST_F(SyncSetUp, TheDocumentRecordAndTheSceneHoldTheHostsValues) {
  void* sync = Make();
  log.Clear();
  SetUp(sync, RAZUZOZEDERAD_MERGE_BY_MATERIAL, "render-box");
  Hx4Rhino::CSynchronizer* s = AsSync(sync);
  const quenlix::CSyncData& record = *s->DocumentRecord();
  // The values are compared as plain numbers, so a renumbered enumerator would show up here.
  EXPECT_EQ(record.GetDataType(), 3);
  EXPECT_EQ(record.GetSoftware(), 4);
  EXPECT_EQ(record.GetSoftwareMajor(), 1);
  EXPECT_EQ(record.GetSoftwareMinor(), 0);
  EXPECT_EQ(record.GetCollapseMode(), 2);
  EXPECT_EQ(record.GetCollapseOption(), 0);
  EXPECT_EQ(record.GetDocumentGuid(), ObjectIdOf(kDocument));
  EXPECT_EQ(record.GetDocumentTime(), 77u);
  EXPECT_EQ(record.GetDocumentUnit(), 4);
  EXPECT_DOUBLE_EQ(record.GetDocumentScale(), 2.5);
  EXPECT_TRUE(record.GetFullUV());
  EXPECT_EQ(record.GetSynchroMode(), 2);

  quenlix::C3DScene* scene = s->Scene();
  EXPECT_EQ(Utf8(scene->GetFilename().GetString()), "C:\\docs\\house.3dm");
  EXPECT_EQ(scene->GetUnit(), 4);
  // The host's scale of 2.5 goes into the record only; the scene's own factor stays 1.0.
  EXPECT_DOUBLE_EQ(scene->GetScaleFactor(), 1.0);
  EXPECT_EQ(s->FilePath(), "C:\\docs\\house.3dm");
  EXPECT_EQ(s->ReceiverHost(), "render-box");
  EXPECT_TRUE(log.Contains("CSynchronizer::InitSynchronization - inFilePath=\"C:\\docs\\house.3dm\""));
}

// The path and the host are optional: null is stored and logged as empty text and doesn't make the
// set-up fail.
TEST_F(SyncSetUp, NullPathAndHostAreEmpty) {
  void* sync = Make();
  log.Clear();
  RaZuzozEderad_InitSyncData(sync, nullptr, kDocument, 1, RAZUZOZEDERAD_MERGE_NONE, 0, 0, 1.0, nullptr);
  EXPECT_EQ(AsSync(sync)->FilePath(), "");
  EXPECT_EQ(AsSync(sync)->ReceiverHost(), "");
  EXPECT_TRUE(log.Contains("CSynchronizer::InitSynchronization - inFilePath=\"\""));
}

// Both set-ups use the same merge value, so the lists, nodes and scene are emptied even when the
// second one is only an update.
TEST_F(SyncSetUp, ASetUpForgetsThePreviousListsNodesAndScene) {
  void* sync = Make();
  SetUp(sync, RAZUZOZEDERAD_MERGE_NONE);
  RaZuzozEderad_AddModified(sync, kObject1);
  RaZuzozEderad_AddDeleted(sync, kObject2);
  RaZuzozEderad_CreateDataNode(sync, kObject1, kNullGuid, kNullGuid, 1, 0);
  Hx4Rhino::CSynchronizer* s = AsSync(sync);
  quenlix::C3DScene* firstScene = s->Scene();
  ASSERT_EQ(s->NodesByGuid().size(), 1u);

  SetUp(sync, RAZUZOZEDERAD_MERGE_NONE);
  EXPECT_NE(s->Scene(), nullptr);
  EXPECT_EQ(s->Scene()->GetNodeCount(), 0u);
  EXPECT_TRUE(s->NodesByGuid().empty());
  EXPECT_TRUE(s->GuidsById().empty());
  EXPECT_EQ(s->ModifiedIds().GetSize(), 0);
  EXPECT_EQ(s->DeletedIds().GetSize(), 0);
  (void)firstScene;  // released: the address sanitizer would see a use or a leak
  // The object was known before the second set-up, so the failed look-up shows that its GUID is
  // really forgotten.
  log.Clear();
  RaZuzozEderad_SetDataNode(sync, kObject1, nullptr, 0, nullptr, 0);
  EXPECT_TRUE(log.Contains("RaZuzozEderad_SetDataNode - Caught exception \"invalid map<K, T> key\""));
}

// Each set-up takes over the sink from the one before. Deleting the current sink leaves none: it
// doesn't go back to the first synchroniser, and messages then reach only the debugger log.
TEST_F(SyncSetUp, TheLastSetUpSynchronizerIsTheDebugSinkUntilItIsDeleted) {
  void* first = Make();
  void* second = Make();
  SetUp(first, RAZUZOZEDERAD_MERGE_NONE);
  SetUp(second, RAZUZOZEDERAD_MERGE_NONE);
  HostMessages::Clear();
  DIZAdi::Printf2DB(2, "to the sink");
  ASSERT_EQ(HostMessages::Texts().size(), 1u);  // once: only the second synchroniser is the sink
  EXPECT_EQ(HostMessages::Texts()[0], u"to the sink");
  EXPECT_EQ(DIZAdi::GetDebugSink(), AsSync(second)->AsDebugOut());

  RaZuzozEderad_DeleteSynchronizer(second);
  // second was made last, so this drops its handle and keeps TearDown from deleting it again.
  made.pop_back();
  EXPECT_EQ(DIZAdi::GetDebugSink(), nullptr);
  HostMessages::Clear();
  log.Clear();
  DIZAdi::Printf2DB(2, "after the sink went");
  EXPECT_TRUE(HostMessages::Texts().empty());
  EXPECT_TRUE(log.Contains("after the sink went"));
}

// fake is filled by the sender factory, so it shows when the factory runs: not at creation, but at
// the first set-up. A second sender would bring its own initialisation, so one InitSender call
// means that the first was kept.
TEST_F(SyncSetUp, TheSenderIsMadeAtTheFirstSetUpAndKeptForTheNext) {
  FakeSender* fake = nullptr;
  made.push_back(NewSynchronizer(&fake));
  void* sync = made.back();
  EXPECT_EQ(fake, nullptr);
  SetUp(sync, RAZUZOZEDERAD_MERGE_NONE);
  ASSERT_NE(fake, nullptr);
  FakeSender* first = fake;
  SetUp(sync, RAZUZOZEDERAD_MERGE_BY_KEY);
  EXPECT_EQ(fake, first);
  EXPECT_EQ(fake->initCalls, 1);
  // The progress callback's user pointer is the synchroniser's own handle.
  EXPECT_EQ(fake->progressUser, sync);
}

// Goes through the answers in turn: no synchroniser and no sender both give 0, a sender without an
// error gives 1, and the same sender gives 0 once it reports a refused connection.
TEST_F(SyncSetUp, ConnectionReadinessNeedsASenderThatReportsNoError) {
  EXPECT_EQ(RaZuzozEderad_IsConnectionReady(nullptr), 0);
  FakeSender* fake = nullptr;
  made.push_back(NewSynchronizer(&fake));
  void* sync = made.back();
  EXPECT_EQ(RaZuzozEderad_IsConnectionReady(sync), 0);
  SetUp(sync, RAZUZOZEDERAD_MERGE_NONE);
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(RaZuzozEderad_IsConnectionReady(sync), 1);
  fake->error = quenlix::SENDER_CONNECT_REFUSED;
  EXPECT_EQ(RaZuzozEderad_IsConnectionReady(sync), 0);
}
