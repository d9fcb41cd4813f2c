// Backing the heap's free top ahead of the allocations changes nothing that lives on the heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "processheap.h"

TEST(ProcessHeap, BackingTheFreeTopKeepsWhatTheHeapHolds) {
  // Small blocks, as a scene's lists are, made before and between the backings.
  std::vector<unsigned char*> blocks;
  auto fill = [&blocks](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t size = 24 + i % 400;
      auto* block = static_cast<unsigned char*>(std::malloc(size));
      ASSERT_NE(block, nullptr);
      std::memset(block, static_cast<int>(blocks.size() % 251), size);
      blocks.push_back(block);
    }
  };
  fill(20000);
  receiver::HeapBacking backing;
  for (int round = 0; round < 4; ++round) {
    backing.Ahead(std::size_t{8} << 20);
    fill(20000);
  }
  // Half the blocks go, the heap may shrink below what was backed, and backing goes on.
  for (std::size_t i = blocks.size() / 2; i < blocks.size(); ++i)
    std::free(blocks[i]);
  blocks.resize(blocks.size() / 2);
  backing.Ahead(std::size_t{8} << 20);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::size_t size = 24 + (i % 20000) % 400;
    for (std::size_t k = 0; k < size; ++k)
      ASSERT_EQ(blocks[i][k], static_cast<unsigned char>(i % 251)) << i;
    std::free(blocks[i]);
  }
}
