#include "processheap.h"

#include <algorithm>
#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#define RECEIVER_GLIBC_HEAP 1
#endif

namespace receiver {

#if defined(RECEIVER_GLIBC_HEAP)

namespace {

constexpr std::uintptr_t kPageBytes = 4096;

// The end of the heap: brk(0) answers it and changes nothing.
std::uintptr_t HeapEnd() {
  return static_cast<std::uintptr_t>(syscall(SYS_brk, 0));
}

}  // namespace

void SetUpProcessHeap() {
  constexpr int kGrowthBytes = 8 << 20;
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, kGrowthBytes);
}

// keepcost is the size of the free chunk at the top of the main arena.
HeapBacking::HeapBacking()
    : m_backedTo((HeapEnd() - mallinfo2().keepcost + kPageBytes - 1) & ~(kPageBytes - 1)) {}

void HeapBacking::Ahead(std::size_t bytes) {
  const std::uintptr_t end = std::min<std::uintptr_t>(HeapEnd(), m_backedTo + bytes) & ~(kPageBytes - 1);
  if (end <= m_backedTo)
    return;
#if defined(MADV_POPULATE_WRITE)
  // An older kernel answers EINVAL, a heap trimmed meanwhile ENOMEM: the pages are then backed
  // as they are first written, as always. Contents never change.
  madvise(reinterpret_cast<void*>(m_backedTo), end - m_backedTo, MADV_POPULATE_WRITE);
#endif
  m_backedTo = end;
}

#else

void SetUpProcessHeap() {}
HeapBacking::HeapBacking() = default;
void HeapBacking::Ahead(std::size_t) {}

#endif

}  // namespace receiver
