// DenseHashMap: a hash map whose entries lie in one array in the order they were added, found
// through a separate index of 8-byte slots (open addressing, linear probing), for the node
// registry, which gets hundreds of thousands of entries in a row at every sync set-up.
//
// Against FlatHashMap, which keeps each entry in its slot: the index is a fifth of the size, so
// a look-up of a GUID that is not there (each new node's check) mostly stays in the caches, and
// entries added one after another are written one after another; a walk over the scene, which
// meets the nodes in the order they were described, meets their entries in that order too.
//
// Each slot holds the entry's position and the high 32 bits of its mixed hash, which also give
// its home slot: a probe compares keys only when those bits match, and erasing moves slots back
// without reading any entry. An erased entry stays in the array, marked unused, until clear();
// the array only grows between clears, which suits a registry made anew for each document.
//
// Keys and values are plain data (trivially copyable), as for FlatHashMap. Iteration is in the
// order of addition; insertion and erasure invalidate iterators. A failed allocation
// (std::bad_alloc) leaves the map as it was.
#ifndef RAZUZOZEDERAD_DENSEHASHMAP_H
#define RAZUZOZEDERAD_DENSEHASHMAP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "usedcelliterator.h"

template <class Key, class Value, class Hash = std::hash<Key>>
class DenseHashMap {
  static_assert(std::is_trivially_copyable<Key>::value && std::is_trivially_copyable<Value>::value,
                "entries are forgotten without being destroyed");

  struct Entry {
    std::pair<Key, Value> item;
    bool used;
  };

 public:
  using iterator = UsedCellIterator<Entry, std::pair<Key, Value>, false>;
  using const_iterator = UsedCellIterator<Entry, std::pair<Key, Value>, true>;

  iterator begin() { return At(0); }
  iterator end() { return At(entries.size()); }
  const_iterator begin() const { return At(0); }
  const_iterator end() const { return At(entries.size()); }

  std::size_t size() const { return used; }
  bool empty() const { return used == 0; }

  iterator find(const Key& key) { return At(PositionOf(key)); }
  const_iterator find(const Key& key) const { return At(PositionOf(key)); }
  std::size_t count(const Key& key) const { return PositionOf(key) == entries.size() ? 0 : 1; }

  // Positions: each entry keeps the place it was added at until clear(), and an erased entry's
  // place stays, unused, so a walk in the order of addition may go by position while it erases.
  // The places there are (used or not), an upper bound of every position.
  std::size_t positions() const { return entries.size(); }
  // The position of key's entry; positions() when it is not there.
  std::size_t PositionOf(const Key& key) const {
    if (used == 0)
      return entries.size();
    std::size_t slot = SlotOf(key, Mixed(key));
    return slots[slot] == kEmpty ? entries.size() : PositionIn(slots[slot]);
  }
  // The entry at position (below positions()), or null when it was erased.
  const std::pair<Key, Value>* AtPosition(std::size_t position) const {
    const Entry& entry = entries[position];
    return entry.used ? &entry.item : nullptr;
  }

  // Asks the processor to fetch key's home slot, for a look-up that follows a little later.
  void Prefetch(const Key& key) const {
#if defined(__GNUC__) || defined(__clang__)
    if (!slots.empty())
      __builtin_prefetch(slots.data() + HomeOf(Mixed(key)));
#else
    static_cast<void>(key);
#endif
  }

  // Adds key with value unless key is there already; the iterator is key's entry either way,
  // and the flag says whether it was added.
  std::pair<iterator, bool> try_emplace(const Key& key, const Value& value) {
    const std::uint64_t mixed = Mixed(key);
    std::size_t slot = SlotOf(key, mixed);
    if (!slots.empty() && slots[slot] != kEmpty)
      return {At(PositionIn(slots[slot])), false};
    if (entries.size() >= kMaxEntries)
      throw std::bad_alloc();
    // A larger index first: a failure of either allocation leaves the map as it was.
    if (2 * (used + 1) > slots.size()) {
      Grow();
      slot = SlotOf(key, mixed);
    }
    entries.push_back(Entry{{key, value}, true});
    slots[slot] = Tag(mixed) << 32 | static_cast<std::uint64_t>(entries.size());
    ++used;
    return {At(entries.size() - 1), true};
  }

  Value& operator[](const Key& key) {
    return try_emplace(key, Value{}).first->second;
  }

  // Removes key's entry; the number of entries removed (0 or 1).
  std::size_t erase(const Key& key) {
    if (slots.empty())
      return 0;
    std::size_t hole = SlotOf(key, Mixed(key));
    if (slots[hole] == kEmpty)
      return 0;
    entries[PositionIn(slots[hole])].used = false;
    // Each later slot of the run moves into the hole when the hole lies between its home slot
    // and where it is now, so that every entry stays reachable from its home without gaps.
    for (std::size_t next = (hole + 1) & mask; slots[next] != kEmpty; next = (next + 1) & mask) {
      std::size_t home = HomeOfTag(slots[next] >> 32);
      if (((next - home) & mask) >= ((next - hole) & mask)) {
        slots[hole] = slots[next];
        hole = next;
      }
    }
    slots[hole] = kEmpty;
    --used;
    return 1;
  }

  // Forgets every entry; the index and the array keep their memory.
  void clear() {
    if (entries.empty())
      return;
    std::fill(slots.begin(), slots.end(), kEmpty);
    entries.clear();
    used = 0;
  }

 private:
  static constexpr std::uint64_t kEmpty = 0;
  static constexpr std::size_t kMinSlots = 16;
  // A slot keeps the entry's position plus one in its low 32 bits.
  static constexpr std::size_t kMaxEntries = 0xFFFFFFFEu;

  iterator At(std::size_t position) {
    return iterator(entries.data() + position, entries.data() + entries.size());
  }
  const_iterator At(std::size_t position) const {
    return const_iterator(entries.data() + position, entries.data() + entries.size());
  }

  // The hash times the golden ratio: its high bits pick the home slot, so that hashes that
  // differ only in their high or only in their low bits still spread.
  static std::uint64_t Mixed(const Key& key) {
    return static_cast<std::uint64_t>(Hash()(key)) * 0x9E3779B97F4A7C15ull;
  }
  static std::uint64_t Tag(std::uint64_t mixed) {
    return mixed >> 32;
  }
  std::size_t HomeOf(std::uint64_t mixed) const {
    return static_cast<std::size_t>(mixed >> shift);
  }
  std::size_t HomeOfTag(std::uint64_t tag) const {
    return static_cast<std::size_t>(tag >> (shift - 32));
  }
  static std::size_t PositionIn(std::uint64_t slot) {
    return static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
  }

  // The slot of key, or the empty slot where its run ends (0 while there are no slots).
  std::size_t SlotOf(const Key& key, std::uint64_t mixed) const {
    if (slots.empty())
      return 0;
    const std::uint64_t tag = Tag(mixed);
    std::size_t slot = HomeOf(mixed);
    for (; slots[slot] != kEmpty; slot = (slot + 1) & mask) {
      if (slots[slot] >> 32 == tag && entries[PositionIn(slots[slot])].item.first == key)
        break;
    }
    return slot;
  }

  void Grow() {
    std::size_t newSize = slots.empty() ? kMinSlots : 2 * slots.size();
    std::vector<std::uint64_t> previous(newSize, kEmpty);
    previous.swap(slots);  // slots is the larger index from here on
    mask = newSize - 1;
    shift = 64;
    for (std::size_t size = newSize; size > 1; size /= 2)
      --shift;
    for (std::uint64_t slot : previous) {
      if (slot == kEmpty)
        continue;
      std::size_t home = HomeOfTag(slot >> 32);
      while (slots[home] != kEmpty)
        home = (home + 1) & mask;
      slots[home] = slot;
    }
  }

  std::vector<Entry> entries;        // in the order of addition, erased ones unused
  std::vector<std::uint64_t> slots;  // a power of two of them, or none
  std::size_t used = 0;              // the entries in use
  std::size_t mask = 0;
  unsigned shift = 64;
};

#endif  // RAZUZOZEDERAD_DENSEHASHMAP_H
