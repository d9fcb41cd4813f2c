#include "distincttuples.h"

#include <cstring>
#include <new>

#include "debugout.h"

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

namespace {

// How far ahead of the lookup the slot of a tuple is fetched: enough to cover a memory access,
// few enough that the fetched lines are still in L1 when they are used.
constexpr std::size_t PrefetchDistance = 16;

// At most two thirds of the slots are used: linear probing stays short, mostly within the
// cache line of the first slot (8 slots a line).
inline std::size_t CapacityFor(std::size_t values) {
  return values + values / 2;
}
inline std::size_t LimitOf(std::size_t capacity) {
  return capacity / 3 * 2;
}

constexpr std::size_t MinCapacity = 16;

inline void PrefetchSlot(const void* slot) {
#if defined(_MSC_VER)
#if defined(_M_X64) || defined(_M_IX86)
  _mm_prefetch(static_cast<const char*>(slot), _MM_HINT_T0);
#else
  (void)slot;
#endif
#else
  __builtin_prefetch(slot);
#endif
}

// The bits of a component with -0.0 folded onto 0.0, so that equal floats hash alike.
inline std::uint64_t Bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits << 1) == 0 ? 0 : bits;
}

inline std::uint64_t Mix(std::uint64_t key) {
  key ^= key >> 32;
  key *= 0xD6E8FEB86659FD93ull;
  key ^= key >> 32;
  return key;
}

template <std::size_t N>
std::uint64_t Hash(const float* tuple);

template <>
inline std::uint64_t Hash<2>(const float* tuple) {
  return Mix((Bits(tuple[0]) | (Bits(tuple[1]) << 32)) * 0x9E3779B97F4A7C15ull);
}

template <>
inline std::uint64_t Hash<3>(const float* tuple) {
  return Mix((Bits(tuple[0]) | (Bits(tuple[1]) << 32)) * 0x9E3779B97F4A7C15ull ^
             Bits(tuple[2]) * 0xC2B2AE3D27D4EB4Full);
}

template <std::size_t N>
inline bool HasNaN(const float* tuple) {
  bool nan = false;
  for (std::size_t i = 0; i < N; ++i)
    nan |= tuple[i] != tuple[i];
  return nan;
}

template <std::size_t N>
inline bool SameValue(const std::array<float, N>& known, const float* tuple) {
  bool same = true;
  for (std::size_t i = 0; i < N; ++i)
    same &= known[i] == tuple[i];
  return same;
}

inline std::uint64_t MakeSlot(std::uint64_t hash, std::uint32_t index) {
  return (hash << 32) | (static_cast<std::uint64_t>(index) + 1);
}

}  // namespace

template <std::size_t N>
void CDistinctTuples<N>::Reserve(std::size_t more, std::size_t expected) {
  RZ_ASSERT(more <= MaxCount - values.size());
  std::size_t needed = values.size() + more;
  if (slots == nullptr || needed > limit) {
    std::size_t target = needed;
    if (expected > target)
      target = expected < MaxCount ? expected : MaxCount;
    // Room for one more batch past the guess, so that a guess that is right needs no growth
    // when its last batch comes (Reserve counts every tuple of a batch as a new value).
    target = target + more < MaxCount ? target + more : MaxCount;
    std::size_t grown = CapacityFor(target);
    if (grown < 2 * capacity)
      grown = 2 * capacity;
    if (grown < MinCapacity)
      grown = MinCapacity;
    RZ_ASSERT(grown <= 0xFFFFFFFFu);  // Home() scales a 32-bit hash by the capacity
    if (values.capacity() < target)
      values.reserve(target);
    Rehash(grown);
  } else if (values.capacity() < needed) {
    std::size_t grown = values.capacity() + values.capacity() / 2;
    values.reserve(grown > needed ? grown : needed);
  }
}

template <std::size_t N>
void CDistinctTuples<N>::Rehash(std::size_t newCapacity) {
  std::unique_ptr<std::uint64_t[], FreeSlots> fresh(
      static_cast<std::uint64_t*>(std::calloc(newCapacity, sizeof(std::uint64_t))));
  if (fresh == nullptr)
    throw std::bad_alloc();
  slots = std::move(fresh);
  capacity = newCapacity;
  limit = LimitOf(newCapacity);
  for (std::uint32_t index = 0; index < values.size(); ++index) {
    const float* value = values[index].data();
    if (!HasNaN<N>(value))
      Place(index, Hash<N>(value));
  }
}

template <std::size_t N>
void CDistinctTuples<N>::Place(std::uint32_t index, std::uint64_t hash) noexcept {
  std::size_t position = Home(hash);
  while (slots[position] != 0) {
    if (++position == capacity)
      position = 0;
  }
  slots[position] = MakeSlot(hash, index);
}

template <std::size_t N>
std::uint32_t CDistinctTuples<N>::Add(const float* tuple) noexcept {
  std::uint32_t added = static_cast<std::uint32_t>(values.size());
  values.emplace_back();
  std::memcpy(values.back().data(), tuple, sizeof(Tuple));
  return added;
}

template <std::size_t N>
void CDistinctTuples<N>::Number(const float* tuples, std::size_t count, std::uint32_t* out) noexcept {
  std::uint64_t hashes[PrefetchDistance];
  std::size_t primed = count < PrefetchDistance ? count : PrefetchDistance;
  for (std::size_t i = 0; i < primed; ++i) {
    hashes[i] = Hash<N>(tuples + i * N);
    PrefetchSlot(&slots[Home(hashes[i])]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const float* tuple = tuples + i * N;
    std::size_t ring = i % PrefetchDistance;
    std::uint64_t hash = hashes[ring];
    if (i + PrefetchDistance < count) {
      std::uint64_t ahead = Hash<N>(tuple + PrefetchDistance * N);
      hashes[ring] = ahead;
      PrefetchSlot(&slots[Home(ahead)]);
    }
    if (HasNaN<N>(tuple)) {
      // Equal to nothing, so never entered in the table where it could be found.
      out[i] = Add(tuple);
      continue;
    }
    std::uint32_t tag = static_cast<std::uint32_t>(hash);
    std::size_t position = Home(hash);
    for (;;) {
      std::uint64_t slot = slots[position];
      if (slot == 0) {
        std::uint32_t added = Add(tuple);
        slots[position] = MakeSlot(hash, added);
        out[i] = added;
        break;
      }
      if (static_cast<std::uint32_t>(slot >> 32) == tag) {
        std::uint32_t index = static_cast<std::uint32_t>(slot) - 1;
        if (SameValue<N>(values[index], tuple)) {
          out[i] = index;
          break;
        }
      }
      if (++position == capacity)
        position = 0;
    }
  }
}

template <std::size_t N>
void CDistinctTuples<N>::Release() {
  HostSizedArray<Tuple>().swap(values);
  slots.reset();
  capacity = 0;
  limit = 0;
}

template class CDistinctTuples<2>;
template class CDistinctTuples<3>;
