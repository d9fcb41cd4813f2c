// Memory just allocated for a list that is about to be filled.
#ifndef RZWIRE_FRESHMEMORY_H
#define RZWIRE_FRESHMEMORY_H

#include <cstddef>

namespace rzwire {

// Below this a range is left to be touched page by page as it is written.
constexpr std::size_t kPopulateMinBytes = 1u << 20;

// Asks the system to back the whole pages within [data, data + size) at once, which costs far
// less than a fault on each page's first write. Only where the system can (Linux 5.14 and on);
// elsewhere, or when it refuses, the pages are backed as they are written, as always.
void PopulateFresh(void* data, std::size_t size);

}  // namespace rzwire

#endif  // RZWIRE_FRESHMEMORY_H
