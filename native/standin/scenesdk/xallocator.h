// A standard-library allocator over the SDK heap, so that the stand-in's containers draw their
// memory from xmalloc/xfree like every other SDK buffer.
#ifndef QUENLIX_STANDIN_XALLOCATOR_H
#define QUENLIX_STANDIN_XALLOCATOR_H

#include <cstddef>
#include <limits>
#include <new>

#include "quenlix/xbase.h"

namespace quenlix {

template <class T>
class XAllocator {
 public:
  using value_type = T;

  XAllocator() noexcept = default;
  template <class U>
  XAllocator(const XAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit by design

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
      throw std::bad_alloc();
    return static_cast<T*>(xnew(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t) noexcept { xdelete(memory); }
};

template <class T, class U>
bool operator==(const XAllocator<T>&, const XAllocator<U>&) noexcept {
  return true;
}
template <class T, class U>
bool operator!=(const XAllocator<T>&, const XAllocator<U>&) noexcept {
  return false;
}

}  // namespace quenlix

#endif  // QUENLIX_STANDIN_XALLOCATOR_H
