// The host's lists of new, modified and deleted objects.
#include <gtest/gtest.h>

#include "synchronizerfixture.h"

using namespace synchronizertest;

TEST(ChangeTracking, IdsKeepTheOrderAndRepetitionOfTheCalls) {
  void* sync = NewSetUpSynchronizer();
  Hx4Rhino::CSynchronizer* s = AsSync(sync);
  // Object 2 is added again after object 1: the list must neither drop the repetition nor sort the
  // ids.
  RaZuzozEderad_AddModified(sync, kObject2);
  RaZuzozEderad_AddModified(sync, kObject1);
  RaZuzozEderad_AddModified(sync, kObject2);
  RaZuzozEderad_AddDeleted(sync, kObject3);
  // Two GUIDs whose halves sum to the same id give that one id.
  RaZuzozEderad_AddDeleted(sync, "01000000-0000-0000-0000-000000000000");
  // Here the second half is 1 and the first 0, the reverse of the GUID before. Both sums are 1,
  // and both entries stay in the list.
  RaZuzozEderad_AddDeleted(sync, "00000000-0000-0000-0100-000000000000");
  ASSERT_EQ(s->ModifiedIds().GetSize(), 3);
  EXPECT_EQ(s->ModifiedIds()[0], ObjectIdOf(kObject2));
  EXPECT_EQ(s->ModifiedIds()[1], ObjectIdOf(kObject1));
  EXPECT_EQ(s->ModifiedIds()[2], ObjectIdOf(kObject2));
  ASSERT_EQ(s->DeletedIds().GetSize(), 3);
  EXPECT_EQ(s->DeletedIds()[1], 1u);
  EXPECT_EQ(s->DeletedIds()[2], 1u);
  RaZuzozEderad_DeleteSynchronizer(sync);
}

TEST(ChangeTracking, MalformedGuidsAreLoggedAndLeaveTheListsAlone) {
  void* sync = NewSetUpSynchronizer();
  Hx4Rhino::CSynchronizer* s = AsSync(sync);
  // Created after the set-up, so that the three lines counted below belong to the three bad calls.
  DebuggerCapture log;
  RaZuzozEderad_AddModified(sync, "0100000000000000000000000000000001");
  RaZuzozEderad_AddDeleted(sync, nullptr);
  // The GUID is valid and the synchroniser is null, which is why this error names another source
  // file than the null GUID does.
  RaZuzozEderad_AddModified(nullptr, kObject1);
  EXPECT_EQ(s->ModifiedIds().GetSize(), 0);
  EXPECT_EQ(s->DeletedIds().GetSize(), 0);
  ASSERT_EQ(log.Lines().size(), 3u);
  // A result of 0 from rfind with position 0 means that the line starts with this text. What
  // follows the colon is left open.
  EXPECT_EQ(
      log.Lines()[0].rfind(
          "RaZuzozEderad_AddModified - Caught exception \"Assertion failed at \"native/sources/guid.cpp:", 0),
      0u);
  EXPECT_EQ(
      log.Lines()[1].rfind(
          "RaZuzozEderad_AddDeleted - Caught exception \"Pointer NULL at \"native/sources/guid.cpp:", 0),
      0u);
  EXPECT_EQ(log.Lines()[2].rfind("RaZuzozEderad_AddModified - Caught exception \"Pointer NULL at "
                                 "\"native/sources/razuzozederad.cpp:",
                                 0),
            0u);
  RaZuzozEderad_DeleteSynchronizer(sync);
}
