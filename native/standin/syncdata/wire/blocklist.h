// A list whose elements never move: it grows by whole blocks, each twice as large as the one
// before, so that a list made one element at a time as its bytes arrive (a scene's nodes) is
// never copied, and never holds more than about twice what it was given.
#ifndef RZWIRE_BLOCKLIST_H
#define RZWIRE_BLOCKLIST_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "wire/freshmemory.h"

namespace rzwire {

template <typename T>
class BlockList {
  template <typename List, typename Element>
  class Iterator {
   public:
    Iterator(List* list, std::size_t index) : m_list(list), m_index(index) {}
    Element& operator*() const { return (*m_list)[m_index]; }
    Element* operator->() const { return &(*m_list)[m_index]; }
    Iterator& operator++() {
      ++m_index;
      return *this;
    }
    bool operator==(const Iterator& other) const { return m_index == other.m_index; }
    bool operator!=(const Iterator& other) const { return m_index != other.m_index; }

   private:
    List* m_list;
    std::size_t m_index;
  };

 public:
  using value_type = T;
  using iterator = Iterator<BlockList, T>;
  using const_iterator = Iterator<const BlockList, const T>;

  BlockList() = default;
  BlockList(const BlockList& other) {
    for (const T& element : other)
      push_back(element);
  }
  BlockList(std::initializer_list<T> elements) {
    for (const T& element : elements)
      push_back(element);
  }
  BlockList(BlockList&& other) noexcept { Swap(other); }
  BlockList& operator=(BlockList other) noexcept {
    Swap(other);
    return *this;
  }
  ~BlockList() {
    clear();
    for (std::size_t k = 0; k < m_blocks.size(); ++k)
      std::allocator<T>().deallocate(m_blocks[k], BlockCapacity(k));
  }

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // The elements there is room for without another block.
  std::size_t capacity() const { return Start(m_blocks.size()); }

  T& operator[](std::size_t index) { return *Place(index); }
  const T& operator[](std::size_t index) const { return *Place(index); }
  T& at(std::size_t index) {
    if (index >= m_size)
      throw std::out_of_range("BlockList::at");
    return *Place(index);
  }
  const T& at(std::size_t index) const {
    if (index >= m_size)
      throw std::out_of_range("BlockList::at");
    return *Place(index);
  }
  T& front() { return *Place(0); }
  const T& front() const { return *Place(0); }
  T& back() { return *Place(m_size - 1); }
  const T& back() const { return *Place(m_size - 1); }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, m_size); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, m_size); }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    T* place = Room();
    ::new (static_cast<void*>(place)) T(std::forward<Args>(args)...);
    ++m_size;
    return *place;
  }
  void push_back(const T& element) { emplace_back(element); }
  void push_back(T&& element) { emplace_back(std::move(element)); }

  void resize(std::size_t count) {
    while (m_size > count)
      pop_back();
    while (m_size < count)
      emplace_back();
  }
  void pop_back() {
    --m_size;
    Place(m_size)->~T();
  }
  // The blocks stay, for the elements made next.
  void clear() {
    while (m_size > 0)
      pop_back();
    m_populatedTo = 0;
  }

 private:
  // Block k holds kFirstBlock << k elements; element i lies in the block where i + kFirstBlock
  // has its highest bit.
  static constexpr unsigned kFirstBlockBits = 4;
  static constexpr std::size_t kFirstBlock = std::size_t{1} << kFirstBlockBits;
  // Fresh pages of a block are populated this many bytes ahead of the element being made.
  static constexpr std::size_t kPopulateStep = kPopulateMinBytes;

  static std::size_t BlockCapacity(std::size_t block) { return kFirstBlock << block; }
  static std::size_t Start(std::size_t block) { return (kFirstBlock << block) - kFirstBlock; }
  static std::size_t BlockOf(std::size_t index) {
    const std::uint64_t shifted = static_cast<std::uint64_t>(index + kFirstBlock);
    return static_cast<std::size_t>(63 - __builtin_clzll(shifted)) - kFirstBlockBits;
  }

  T* Place(std::size_t index) const {
    const std::size_t block = BlockOf(index);
    return m_blocks[block] + (index - Start(block));
  }

  // The storage of the next element: a new block when the last one is full. A block's pages
  // are populated a step at a time as elements reach them, so that memory follows the elements
  // made, never the block's whole size.
  T* Room() {
    const std::size_t block = BlockOf(m_size);
    if (block == m_blocks.size()) {
      m_blocks.reserve(m_blocks.size() + 1);
      m_blocks.push_back(std::allocator<T>().allocate(BlockCapacity(block)));
      m_populatedTo = 0;
    }
    const std::size_t offset = m_size - Start(block);
    if (offset == 0)
      m_populatedTo = 0;
    const std::size_t blockBytes = BlockCapacity(block) * sizeof(T);
    const std::size_t needed = (offset + 1) * sizeof(T);
    if (needed > m_populatedTo && blockBytes >= kPopulateStep) {
      const std::size_t from = m_populatedTo;
      m_populatedTo = std::min(blockBytes, std::max(needed, from + kPopulateStep));
      PopulateFresh(reinterpret_cast<std::uint8_t*>(m_blocks[block]) + from, m_populatedTo - from);
    }
    return m_blocks[block] + offset;
  }

  void Swap(BlockList& other) noexcept {
    m_blocks.swap(other.m_blocks);
    std::swap(m_size, other.m_size);
    std::swap(m_populatedTo, other.m_populatedTo);
  }

  std::vector<T*> m_blocks;
  std::size_t m_size = 0;
  // Bytes of the last block made that were populated already.
  std::size_t m_populatedTo = 0;
};

}  // namespace rzwire

#endif  // RZWIRE_BLOCKLIST_H
