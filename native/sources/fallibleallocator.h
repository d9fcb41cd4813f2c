// FallibleAllocator: the allocator of the arrays whose size the host decides (a mesh's announced
// counts). It asks for memory with the non-throwing operator new and throws std::bad_alloc itself
// when there is none, so that such a request fails as an exception the export catches, in every
// build: the address sanitizer's throwing operator new ends the process instead of throwing.
#ifndef RAZUZOZEDERAD_FALLIBLEALLOCATOR_H
#define RAZUZOZEDERAD_FALLIBLEALLOCATOR_H

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

template <class T>
class FallibleAllocator {
 public:
  using value_type = T;

  FallibleAllocator() noexcept = default;
  template <class U>
  FallibleAllocator(const FallibleAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
      throw std::bad_alloc();
    void* memory = ::operator new(count * sizeof(T), std::nothrow);
    if (memory == nullptr)
      throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t) noexcept { ::operator delete(memory); }
};

template <class T, class U>
bool operator==(const FallibleAllocator<T>&, const FallibleAllocator<U>&) noexcept {
  return true;
}
template <class T, class U>
bool operator!=(const FallibleAllocator<T>&, const FallibleAllocator<U>&) noexcept {
  return false;
}

// A growable array of host-sized length.
template <class T>
using HostSizedArray = std::vector<T, FallibleAllocator<T>>;

#endif  // RAZUZOZEDERAD_FALLIBLEALLOCATOR_H
