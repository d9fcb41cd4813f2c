// The flat hash map of the node registries, against std::map as the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "flathashmap.h"

namespace foundation {
namespace {

// Sends every key to one of four homes, so that probe runs are long, wrap past the last slot
// and overlap: the cases where erasing must move entries back.
struct FewHomes {
  std::size_t operator()(std::uint32_t key) const { return key % 4; }
};

using Map = FlatHashMap<std::uint32_t, std::uint32_t, FewHomes>;

// Every entry of reference is found in map with its value, and the map holds nothing else.
void ExpectSame(const Map& map, const std::map<std::uint32_t, std::uint32_t>& reference) {
  ASSERT_EQ(map.size(), reference.size());
  std::map<std::uint32_t, std::uint32_t> walked;
  for (const auto& entry : map)
    ASSERT_TRUE(walked.insert(entry).second) << "key " << entry.first << " walked twice";
  EXPECT_EQ(walked, reference);
  for (const auto& entry : reference) {
    auto found = map.find(entry.first);
    ASSERT_NE(found, map.end()) << "key " << entry.first;
    EXPECT_EQ(found->second, entry.second);
  }
}

TEST(FlatHashMapTest, InsertsFindsAndErasesLikeAnOrderedMapUnderHeavyCollisions) {
  std::mt19937 random(7);
  Map map;
  std::map<std::uint32_t, std::uint32_t> reference;
  for (int step = 0; step < 20000; ++step) {
    std::uint32_t key = random() % 300;
    switch (random() % 3) {
      case 0: {
        auto placed = map.try_emplace(key, step);
        bool added = reference.emplace(key, step).second;
        ASSERT_EQ(placed.second, added);
        ASSERT_EQ(placed.first->first, key);
        ASSERT_EQ(placed.first->second, reference[key]);
        break;
      }
      case 1:
        map[key] = step;
        reference[key] = step;
        break;
      default:
        ASSERT_EQ(map.erase(key), reference.erase(key));
        break;
    }
    ASSERT_EQ(map.count(key), reference.count(key));
    if (step % 1000 == 0)
      ExpectSame(map, reference);
  }
  ExpectSame(map, reference);
}

TEST(FlatHashMapTest, AnEmptiedMapIsEmptyAndFillsAgain) {
  Map map;
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(1), map.end());
  EXPECT_EQ(map.erase(1), 0u);
  EXPECT_EQ(map.begin(), map.end());

  std::map<std::uint32_t, std::uint32_t> reference;
  for (std::uint32_t key = 0; key < 100; ++key) {
    map[key] = key * 2;
    reference[key] = key * 2;
  }
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_EQ(map.count(5), 0u);

  for (std::uint32_t key = 0; key < 100; ++key)
    map[key] = key * 2;
  ExpectSame(map, reference);
  for (std::uint32_t key = 0; key < 100; ++key)
    ASSERT_EQ(map.erase(key), 1u);
  ExpectSame(map, {});
}

TEST(FlatHashMapTest, KeysWithTheSameLowBitsStillFindTheirOwnEntries) {
  // Pointers and object ids hash to themselves; aligned ones share their low bits.
  FlatHashMap<std::uint64_t, int> map;
  for (int i = 0; i < 5000; ++i)
    map[std::uint64_t{static_cast<std::uint64_t>(i)} << 20] = i;
  ASSERT_EQ(map.size(), 5000u);
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(map.find(std::uint64_t{static_cast<std::uint64_t>(i)} << 20)->second, i);
}

}  // namespace
}  // namespace foundation
