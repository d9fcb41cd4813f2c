// Populating the pages of a list's storage leaves what it holds as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "wire/freshmemory.h"

TEST(FreshMemory, PopulatingKeepsWhatTheRangeAndItsNeighboursHold) {
  std::vector<std::uint32_t> list(3 * rzwire::kPopulateMinBytes / 4);
  for (std::size_t i = 0; i < list.size(); ++i)
    list[i] = static_cast<std::uint32_t>(i * 2654435761u);
  // Ranges that start and end inside a page, an empty one and one too short to be populated.
  const std::size_t ranges[][2] = {{1, list.size() - 2}, {1000, 700000}, {5, 0}, {7, 100}};
  for (const auto& range : ranges)
    rzwire::PopulateFresh(list.data() + range[0], range[1] * sizeof(std::uint32_t));
  for (std::size_t i = 0; i < list.size(); ++i)
    ASSERT_EQ(list[i], static_cast<std::uint32_t>(i * 2654435761u)) << i;
}
