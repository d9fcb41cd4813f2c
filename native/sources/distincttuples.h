// CDistinctTuples: numbers the distinct values of a stream of float tuples (UV pairs, normals) by
// first appearance: a value's index is the number of distinct values seen before it.
//
// Two tuples are the same value when every component compares equal as a float: exact, no
// tolerance, so 0.0 and -0.0 are one value and a tuple holding a NaN equals nothing (each such
// tuple gets an index of its own). The value kept for an index is the tuple as it first appeared.
//
// The values are numbered in batches, in input order, so that the table slot of a tuple a few
// places ahead can be fetched while the current one is looked up: with the table far larger than
// the caches, that overlap is what sets the cost per tuple.
//
// Memory: an open-addressing table of 8-byte slots (a hash tag and the index), at most two thirds
// full and sized from the expected count (any size, not a power of two: the table is most of the
// memory and of the first touches), and the distinct values themselves. Allocation happens only
// in Reserve, never while numbering.
#ifndef RAZUZOZEDERAD_DISTINCTTUPLES_H
#define RAZUZOZEDERAD_DISTINCTTUPLES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fallibleallocator.h"

template <std::size_t N>
class CDistinctTuples {
 public:
  using Tuple = std::array<float, N>;

  // The most distinct values one table numbers.
  static constexpr std::size_t MaxCount = 0xFFFFFFFEu;

  // Makes room for `more` further distinct values, so that numbering that many tuples allocates
  // nothing. `expected`, a guess of the final number of distinct values, sizes the table when it
  // has to grow. Throws std::bad_alloc (nothing changed) or the assertion failure when the count
  // would pass MaxCount.
  void Reserve(std::size_t more, std::size_t expected);
  // Numbers count tuples (count × N packed floats) in order and writes the index of each to out.
  // Reserve(count, ...) must have been called since the last numbering.
  void Number(const float* tuples, std::size_t count, std::uint32_t* out) noexcept;

  std::uint32_t Size() const { return static_cast<std::uint32_t>(values.size()); }
  // The distinct values, by index.
  const Tuple* Values() const { return values.data(); }
  // Forgets every value and returns the memory.
  void Release();

 private:
  struct FreeSlots {
    void operator()(std::uint64_t* slots) const { std::free(slots); }
  };

  std::size_t Home(std::uint64_t hash) const {
    return static_cast<std::size_t>(((hash >> 32) * capacity) >> 32);
  }
  std::uint32_t Add(const float* tuple) noexcept;
  void Place(std::uint32_t index, std::uint64_t hash) noexcept;
  void Rehash(std::size_t newCapacity);

  HostSizedArray<Tuple> values;
  // Slot: hash tag in the high half, index + 1 in the low half; 0 is an empty slot. Comes from
  // calloc, so the pages a sparse table never reaches are never touched.
  std::unique_ptr<std::uint64_t[], FreeSlots> slots;
  std::size_t capacity = 0;  // slots; below 2^32
  std::size_t limit = 0;     // the number of values the table takes before it must grow
};

extern template class CDistinctTuples<2>;
extern template class CDistinctTuples<3>;

using CDistinctUVs = CDistinctTuples<2>;
using CDistinctNormals = CDistinctTuples<3>;

#endif  // RAZUZOZEDERAD_DISTINCTTUPLES_H
