// FlatHashMap: a hash map whose entries live in one array (open addressing, linear probing), for
// the registries that hold one entry per scene node. A node-based map allocates per entry and
// follows a pointer or two per lookup, and with hundreds of thousands of nodes each of those is
// a cache miss; here a lookup mostly reads one cache line.
//
// Keys and values are plain data (trivially copyable): clearing forgets the entries without
// running anything and keeps the array for the next document of the same size. At most half of
// the slots are used; the array doubles when an insertion would pass that. Erasing moves later
// entries of the same probe run back, so no slot is ever marked as deleted.
//
// Iteration is in slot order, which says nothing about the keys; insertion and erasure
// invalidate iterators. A failed allocation (std::bad_alloc) leaves the map as it was.
#ifndef RAZUZOZEDERAD_FLATHASHMAP_H
#define RAZUZOZEDERAD_FLATHASHMAP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "usedcelliterator.h"

template <class Key, class Value, class Hash = std::hash<Key>>
class FlatHashMap {
  static_assert(std::is_trivially_copyable<Key>::value && std::is_trivially_copyable<Value>::value,
                "entries are forgotten without being destroyed");

  struct Slot {
    std::pair<Key, Value> item;
    bool used;
  };

 public:
  using iterator = UsedCellIterator<Slot, std::pair<Key, Value>, false>;
  using const_iterator = UsedCellIterator<Slot, std::pair<Key, Value>, true>;

  iterator begin() { return iterator(slots.data(), slots.data() + slots.size()); }
  iterator end() { return iterator(slots.data() + slots.size(), slots.data() + slots.size()); }
  const_iterator begin() const { return const_iterator(slots.data(), slots.data() + slots.size()); }
  const_iterator end() const {
    return const_iterator(slots.data() + slots.size(), slots.data() + slots.size());
  }

  std::size_t size() const { return entries; }
  bool empty() const { return entries == 0; }

  iterator find(const Key& key) {
    std::size_t slot = SlotOf(key);
    return slot == NotFound ? end() : iterator(slots.data() + slot, slots.data() + slots.size());
  }
  const_iterator find(const Key& key) const {
    std::size_t slot = SlotOf(key);
    return slot == NotFound ? end() : const_iterator(slots.data() + slot, slots.data() + slots.size());
  }
  std::size_t count(const Key& key) const { return SlotOf(key) == NotFound ? 0 : 1; }

  // Asks the processor to fetch key's home slot, for a look-up that follows a little later.
  void Prefetch(const Key& key) const {
#if defined(__GNUC__) || defined(__clang__)
    if (!slots.empty())
      __builtin_prefetch(slots.data() + HomeOf(key));
#else
    static_cast<void>(key);
#endif
  }

  // Adds key with value unless key is there already; the iterator is key's entry either way,
  // and the flag says whether it was added.
  std::pair<iterator, bool> try_emplace(const Key& key, const Value& value) {
    // Room first, so that a failed allocation changes nothing.
    if (2 * (entries + 1) > slots.size())
      Grow();
    std::size_t slot = HomeOf(key);
    while (slots[slot].used) {
      if (slots[slot].item.first == key)
        return {At(slot), false};
      slot = (slot + 1) & mask;
    }
    slots[slot] = Slot{{key, value}, true};
    ++entries;
    return {At(slot), true};
  }

  Value& operator[](const Key& key) {
    return try_emplace(key, Value{}).first->second;
  }

  // Removes key's entry; the number of entries removed (0 or 1).
  std::size_t erase(const Key& key) {
    std::size_t hole = SlotOf(key);
    if (hole == NotFound)
      return 0;
    // Each later entry of the run moves into the hole when the hole lies between its home slot
    // and where it is now, so that every entry stays reachable from its home without gaps.
    for (std::size_t next = (hole + 1) & mask; slots[next].used; next = (next + 1) & mask) {
      std::size_t home = HomeOf(slots[next].item.first);
      if (((next - home) & mask) >= ((next - hole) & mask)) {
        slots[hole] = slots[next];
        hole = next;
      }
    }
    slots[hole].used = false;
    --entries;
    return 1;
  }

  // Forgets every entry; the slots stay allocated.
  void clear() {
    for (Slot& slot : slots)
      slot.used = false;
    entries = 0;
  }

 private:
  static constexpr std::size_t NotFound = ~std::size_t{0};
  static constexpr std::size_t MinSlots = 16;

  iterator At(std::size_t slot) {
    return iterator(slots.data() + slot, slots.data() + slots.size());
  }

  // The high bits of the hash times the golden ratio pick the home slot, so that hashes that
  // differ only in their high or only in their low bits still spread (std::hash of an integer
  // or a pointer is the value itself).
  std::size_t HomeOf(const Key& key) const {
    std::uint64_t mixed = static_cast<std::uint64_t>(Hash()(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> shift);
  }

  std::size_t SlotOf(const Key& key) const {
    if (entries == 0)
      return NotFound;
    for (std::size_t slot = HomeOf(key); slots[slot].used; slot = (slot + 1) & mask) {
      if (slots[slot].item.first == key)
        return slot;
    }
    return NotFound;
  }

  void Grow() {
    std::size_t newSize = slots.empty() ? MinSlots : 2 * slots.size();
    std::vector<Slot> previous(newSize, Slot{{Key{}, Value{}}, false});
    previous.swap(slots);  // slots is the larger array from here on
    mask = newSize - 1;
    shift = 64;
    for (std::size_t size = newSize; size > 1; size /= 2)
      --shift;
    for (const Slot& slot : previous) {
      if (!slot.used)
        continue;
      std::size_t home = HomeOf(slot.item.first);
      while (slots[home].used)
        home = (home + 1) & mask;
      slots[home] = slot;
    }
  }

  std::vector<Slot> slots;  // a power of two of them, or none
  std::size_t entries = 0;
  std::size_t mask = 0;
  unsigned shift = 64;
};

#endif  // RAZUZOZEDERAD_FLATHASHMAP_H
