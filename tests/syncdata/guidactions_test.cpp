// GUID query entries: the array copies what it is given and keeps or sets its growth as asked.
#include <gtest/gtest.h>

#include "quenlix/syncdata.h"

namespace {

quenlix::CGuidActionBase EntryFor(std::uint64_t id) {
  quenlix::CSyncData record;
  record.SetObjectGuid(id);
  return quenlix::CGuidActionBase(record);
}

TEST(GuidActionArray, AddsCopiesInOrderWithNoCheckModeYet) {
  quenlix::CGuidActionArrayBase actions;
  quenlix::CGuidActionBase entry = EntryFor(10);
  EXPECT_EQ(actions.Add(entry, -1), 0);
  // The same entry is changed after it was added. Element 0 must still read 10 below, which it
  // would not if the array referred to the caller's entry.
  entry.record.SetObjectGuid(11);
  entry.checkMode = quenlix::CHECKGUID_SKIP;
  EXPECT_EQ(actions.Add(entry, -1), 1);
  entry.record.SetObjectGuid(12);

  ASSERT_EQ(actions.GetSize(), 2);
  EXPECT_EQ(actions[0].record.GetObjectGuid(), 10u);
  EXPECT_EQ(actions[0].checkMode, quenlix::CHECKGUID_NONE);
  EXPECT_EQ(actions[1].record.GetObjectGuid(), 11u);
  EXPECT_EQ(actions[1].checkMode, quenlix::CHECKGUID_SKIP);
}

TEST(GuidActionArray, GrowthIsSetByEveryNonNegativeValueAndKeptByMinusOne) {
  struct Step {
    int growBy;
    int expected;
  };
  // A step of -1 leaves the growth alone, so the 7 survives two of them. Zero counts as a value to
  // set: it brings 12 down to 0, and the last -1 keeps that 0.
  const Step steps[] = {{-1, 0}, {7, 7}, {-1, 7}, {-1, 7}, {12, 12}, {0, 0}, {-1, 0}};
  quenlix::CGuidActionArrayBase actions;
  int added = 0;
  for (const Step& step : steps) {
    // The ids are the step numbers 0 to 6, so the loop at the end can tell that no change of
    // growth lost or reordered an element.
    actions.Add(EntryFor(static_cast<std::uint64_t>(added)), step.growBy);
    ++added;
    EXPECT_EQ(actions.GetGrowBy(), step.expected) << "after Add(entry, " << step.growBy << ")";
  }
  EXPECT_EQ(actions.GetSize(), added);
  for (int i = 0; i < added; ++i)
    EXPECT_EQ(actions[i].record.GetObjectGuid(), static_cast<std::uint64_t>(i));
}

TEST(GuidActionArray, ABadIndexThrowsTheSdkException) {
  quenlix::CGuidActionArrayBase actions;
  actions.Add(EntryFor(1), 4);
  // With one element, 1 is the first index past the end.
  EXPECT_THROW(actions[1], quenlix::CXInvalidArgException);
  EXPECT_THROW(actions[-1], quenlix::CXInvalidArgException);
  const quenlix::CGuidActionArrayBase& constant = actions;
  EXPECT_THROW(constant[5], quenlix::CXInvalidArgException);
}

}  // namespace
