/*
 * Folds the 32 hex digits of a GUID text into one 64-bit number.
 */
#include "support/guidtext.h"

#include <gtest/gtest.h>

namespace rztest {

std::uint64_t ObjectIdOf(const std::string& guidText) {
  std::string hex;
  for (char c : guidText) {
    if (c != '-')
      hex += c;
  }
  EXPECT_EQ(hex.size(), 32u) << guidText;
  std::uint8_t bytes[16] = {};
  for (std::size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  // Runs downwards, so the first byte of each half ends up lowest; the sum of the halves wraps at
  // 64 bits.
  for (int i = 7; i >= 0; --i) {
    low = (low << 8) | bytes[i];
    high = (high << 8) | bytes[8 + i];
  }
  return low + high;
}

}  // namespace rztest
