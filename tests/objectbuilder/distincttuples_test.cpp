// The numbering of distinct float tuples, against a plain ordered-map numbering of the same stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "distincttuples.h"

namespace buildertest {
namespace {

using ::testing::ElementsAre;

// What the numbering must give: exact float equality, by first appearance, NaN equal to nothing.
template <std::size_t N>
class ReferenceNumbering {
 public:
  // Numbers one tuple of N floats. Two tuples get the same number exactly when their components
  // compare equal as floats, though the lookup itself compares bit patterns; the steps below
  // bridge the difference.
  std::uint32_t Number(const float* tuple) {
    std::array<std::uint32_t, N> key;
    bool nan = false;
    for (std::size_t i = 0; i < N; ++i) {
      // -0.0 equals 0.0 but has other bits, so both zeros are stored as +0.0 before the bits are
      // taken.
      float component = tuple[i] == 0.0f ? 0.0f : tuple[i];
      // NaN is the one float that differs from itself.
      nan |= component != component;
      std::memcpy(&key[i], &component, sizeof(float));
    }
    // A tuple with a NaN uses up a number but is not stored, so no later tuple can find it, even
    // one with the same bits.
    if (nan)
      return next++;
    // For a known key emplace inserts nothing and returns the old entry, so `next` moves on only
    // for a new tuple.
    auto found = known.emplace(key, next);
    if (found.second)
      ++next;
    return found.first->second;
  }

 private:
  std::map<std::array<std::uint32_t, N>, std::uint32_t> known;
  std::uint32_t next = 0;
};

// Numbers one random stream both ways and compares the results; `expected` is only the size guess
// handed to Reserve.
template <std::size_t N>
void ExpectSameNumberingAsTheReference(std::size_t count, std::size_t poolSize, std::size_t expected) {
  // The fixed seed makes each run use the same stream.
  std::mt19937 random(7);
  std::vector<float> pool(poolSize * N);
  for (float& value : pool)
    value = float(random() % 64) / 16;
  std::vector<float> stream;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t pick = random() % poolSize;
    for (std::size_t k = 0; k < N; ++k) {
      float value = pool[pick * N + k];
      // About one component in fifty is negated and one in fifty becomes NaN, which mixes both
      // special cases in among plain repeats.
      switch (random() % 50) {
        case 0:
          value = -value;  // -0.0 where the pool has 0.0
          break;
        case 1:
          value = std::numeric_limits<float>::quiet_NaN();
          break;
        default:
          break;
      }
      stream.push_back(value);
    }
  }

  ReferenceNumbering<N> reference;
  std::vector<std::uint32_t> expectedIndices;
  for (std::size_t i = 0; i < count; ++i)
    expectedIndices.push_back(reference.Number(&stream[i * N]));

  // Batches of uneven sizes and a small first guess, so that the table grows several times.
  CDistinctTuples<N> numbering;
  std::vector<std::uint32_t> indices(count);
  for (std::size_t first = 0; first < count;) {
    std::size_t batch = 1 + random() % 2000;
    if (batch > count - first)
      batch = count - first;
    numbering.Reserve(batch, expected);
    numbering.Number(&stream[first * N], batch, &indices[first]);
    first += batch;
  }
  ASSERT_EQ(indices, expectedIndices);

  // Each index keeps the tuple as it first appeared, bit for bit.
  std::vector<bool> seen(numbering.Size(), false);
  // Looks at the first tuple of each index only. Comparing bytes shows whether a first -0.0 kept
  // its sign, which a float comparison would hide.
  for (std::size_t i = 0; i < count; ++i) {
    if (seen[indices[i]])
      continue;
    seen[indices[i]] = true;
    ASSERT_EQ(std::memcmp(numbering.Values()[indices[i]].data(), &stream[i * N], N * sizeof(float)), 0)
        << "tuple " << i;
  }
}

TEST(DistinctTuplesTest, UVPairsAreNumberedLikeAnOrderedMapWouldWhileTheTableGrows) {
  ExpectSameNumberingAsTheReference<2>(200000, 20000, 16);
}

TEST(DistinctTuplesTest, NormalsAreNumberedLikeAnOrderedMapWouldWithAGenerousGuess) {
  ExpectSameNumberingAsTheReference<3>(100000, 30000, 1000000);
}

TEST(DistinctTuplesTest, EveryNaNIsADistinctValueEvenWithTheSameBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Five pairs: the two with NaN get 0 and 2, while (0, 1) gets 1 and keeps it for its repeat and
  // for (-0.0, 1), so three values are stored.
  const float tuples[] = {nan, 1, 0, 1, nan, 1, 0, 1, -0.0f, 1};
  CDistinctTuples<2> numbering;
  numbering.Reserve(5, 0);
  std::uint32_t indices[5];
  numbering.Number(tuples, 5, indices);
  EXPECT_THAT(indices, ElementsAre(0u, 1u, 2u, 1u, 1u));
  EXPECT_EQ(numbering.Size(), 3u);
}

TEST(DistinctTuplesTest, AReleasedNumberingStartsAgainFromZero) {
  const float tuples[] = {1, 2, 3, 4, 5, 6};
  CDistinctTuples<3> numbering;
  std::uint32_t indices[2];
  numbering.Reserve(2, 2);
  numbering.Number(tuples, 2, indices);
  numbering.Release();
  EXPECT_EQ(numbering.Size(), 0u);
  numbering.Reserve(1, 1);
  // (4, 5, 6) had number 1 before the release; getting 0 now shows that the earlier tuples no
  // longer count.
  numbering.Number(tuples + 3, 1, indices);
  EXPECT_EQ(indices[0], 0u);
}

}  // namespace
}  // namespace buildertest
