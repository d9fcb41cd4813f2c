#include "processheap.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace receiver {

void SetUpProcessHeap() {
#if defined(__GLIBC__)
  constexpr int kTopPadBytes = 64 << 20;
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, kTopPadBytes);
#endif
}

}  // namespace receiver
