// The hash maps of the node registries, against std::map as the reference: FlatHashMap (entries
// in their slots) and DenseHashMap (entries in the order of addition, an index of slots).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "densehashmap.h"
#include "flathashmap.h"

namespace foundation {
namespace {

// Sends every key to one of four homes, so that probe runs are long, wrap past the last slot
// and overlap: the cases where erasing must move entries back.
struct FewHomes {
  std::size_t operator()(std::uint32_t key) const { return key % 4; }
};

template <class Map>
class HashMapTest : public ::testing::Test {};

using Maps = ::testing::Types<FlatHashMap<std::uint32_t, std::uint32_t, FewHomes>,
                              DenseHashMap<std::uint32_t, std::uint32_t, FewHomes>>;
TYPED_TEST_SUITE(HashMapTest, Maps);

// Every entry of reference is found in map with its value, and the map holds nothing else.
template <class Map>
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

TYPED_TEST(HashMapTest, InsertsFindsAndErasesLikeAnOrderedMapUnderHeavyCollisions) {
  std::mt19937 random(7);
  TypeParam map;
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

TYPED_TEST(HashMapTest, AnEmptiedMapIsEmptyAndFillsAgain) {
  TypeParam map;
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

template <class Map>
void ExpectOwnEntries() {
  // Pointers and object ids hash to themselves; aligned ones share their low bits.
  Map map;
  for (int i = 0; i < 5000; ++i)
    map[std::uint64_t{static_cast<std::uint64_t>(i)} << 20] = i;
  ASSERT_EQ(map.size(), 5000u);
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(map.find(std::uint64_t{static_cast<std::uint64_t>(i)} << 20)->second, i);
}

TEST(HashMapKeysTest, KeysWithTheSameLowBitsStillFindTheirOwnEntries) {
  ExpectOwnEntries<FlatHashMap<std::uint64_t, int>>();
  ExpectOwnEntries<DenseHashMap<std::uint64_t, int>>();
}

TEST(DenseHashMapTest, WalksItsEntriesInTheOrderTheyWereAdded) {
  DenseHashMap<std::uint32_t, std::uint32_t, FewHomes> map;
  for (std::uint32_t key = 0; key < 50; ++key)
    map[key * 7 % 50] = key;
  for (std::uint32_t key = 0; key < 50; key += 3)
    map.erase(key * 7 % 50);
  map[3 * 7 % 50] = 99;  // erased above, so added again at the end
  std::vector<std::uint32_t> walked;
  for (const auto& entry : map)
    walked.push_back(entry.second);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t key = 0; key < 50; ++key) {
    if (key % 3 != 0)
      expected.push_back(key);
  }
  expected.push_back(99);
  EXPECT_EQ(walked, expected);
}

}  // namespace
}  // namespace foundation
