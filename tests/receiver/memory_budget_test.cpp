// The budget that the exchanges' claims share: a claim that would pass it is refused whole, and
// what a claim held is given back when it shrinks or goes.
#include <gtest/gtest.h>

#include "memorybudget.h"

namespace {

using receiver::MemoryBudget;

TEST(MemoryBudgetTest, ClaimsShareTheBudgetAndGiveBackWhatTheyHeld) {
  MemoryBudget budget(1000);
  MemoryBudget::Claim first(budget);
  MemoryBudget::Claim second(budget);
  EXPECT_TRUE(first.Hold(600));
  EXPECT_FALSE(second.Hold(401)) << "together they would pass it";
  EXPECT_EQ(second.Held(), 0u);
  EXPECT_TRUE(second.Hold(400));
  EXPECT_FALSE(first.Hold(601));
  EXPECT_EQ(first.Held(), 600u) << "a refused claim stays as it was";
  EXPECT_TRUE(first.Hold(100));
  EXPECT_TRUE(second.Hold(900));
  {
    MemoryBudget::Claim third(budget);
    EXPECT_FALSE(third.Hold(1));
  }
  second.Hold(0);
  MemoryBudget::Claim fourth(budget);
  EXPECT_TRUE(fourth.Hold(900));
}

TEST(MemoryBudgetTest, NoBudgetRefusesNothingAndTheDefaultIsSome) {
  MemoryBudget none(0);
  MemoryBudget::Claim claim(none);
  EXPECT_TRUE(claim.Hold(std::uint64_t{1} << 62));
  EXPECT_GT(receiver::DefaultMemoryBudget(), 0u);
  EXPECT_EQ(receiver::OverBudgetText("the scene", 1500000),
            "receiver: the scene would pass the receiver's memory budget of 2 MB (--memory-mb)");
}

}  // namespace
