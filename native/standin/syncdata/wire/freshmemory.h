// Memory just allocated for a list that is about to be filled.
#ifndef RZWIRE_FRESHMEMORY_H
#define RZWIRE_FRESHMEMORY_H

#include <cstddef>
#include <iterator>
#include <vector>

namespace rzwire {

// Below this a range is left to be touched page by page as it is written.
constexpr std::size_t kPopulateMinBytes = 1u << 20;

// Asks the system to back the whole pages within [data, data + size) at once, which costs far
// less than a fault on each page's first write. Only where the system can (Linux 5.14 and on);
// elsewhere, or when it refuses, the pages are backed as they are written, as always.
void PopulateFresh(void* data, std::size_t size);

// Makes room for capacity elements in storage populated as a whole before the elements move
// in, so that neither they nor the ones read next fault page by page.
template <typename T>
void GrowFresh(std::vector<T>& list, std::size_t capacity) {
  if (capacity <= list.capacity())
    return;
  std::vector<T> grown;
  grown.reserve(capacity);
  PopulateFresh(grown.data(), capacity * sizeof(T));
  grown.insert(grown.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  list.swap(grown);
}

}  // namespace rzwire

#endif  // RZWIRE_FRESHMEMORY_H
