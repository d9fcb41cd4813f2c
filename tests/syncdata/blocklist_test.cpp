// A block list keeps its elements where they were made, in order, across its blocks' borders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wire/blocklist.h"

namespace {

// Long enough that every element owns memory: a leak or a double destruction shows under ASan.
std::string Text(std::size_t i) {
  return "element number " + std::to_string(i) + " of a block list";
}

}  // namespace

TEST(BlockList, ElementsStayWhereTheyWereMadeAndInOrder) {
  rzwire::BlockList<std::string> list;
  std::vector<const std::string*> places;
  // Past the first blocks' borders, and into blocks large enough to be populated a step at a time.
  const std::size_t count = 70000;
  for (std::size_t i = 0; i < count; ++i)
    places.push_back(&list.emplace_back(Text(i)));
  ASSERT_EQ(list.size(), count);
  EXPECT_LE(list.capacity(), 2 * count + 16);
  std::size_t i = 0;
  for (const std::string& element : list) {
    ASSERT_EQ(&element, places[i]) << i;
    ASSERT_EQ(element, Text(i)) << i;
    ++i;
  }
  EXPECT_EQ(i, count);
  EXPECT_EQ(list.back(), Text(count - 1));
  EXPECT_THROW(list.at(count), std::out_of_range);
}

TEST(BlockList, ResizeCopyAndClearKeepWhatTheySay) {
  rzwire::BlockList<std::string> list{Text(0), Text(1), Text(2)};
  list.resize(40);
  EXPECT_EQ(list[2], Text(2));
  EXPECT_TRUE(list[39].empty());
  list.resize(17);  // back across the first block's border
  ASSERT_EQ(list.size(), 17u);

  rzwire::BlockList<std::string> copy = list;
  copy[0] = "changed";
  EXPECT_EQ(list[0], Text(0));
  rzwire::BlockList<std::string> moved = std::move(copy);
  EXPECT_EQ(moved[0], "changed");
  EXPECT_EQ(moved.size(), 17u);

  const std::size_t room = list.capacity();
  list.clear();
  EXPECT_TRUE(list.empty());
  list.emplace_back(Text(5));
  EXPECT_EQ(list.front(), Text(5));
  EXPECT_EQ(list.capacity(), room);  // the blocks stayed
}
