// The receiver process's heap: set up once at its start, and backed ahead of a scene's decoding.
#ifndef RECEIVER_PROCESSHEAP_H
#define RECEIVER_PROCESSHEAP_H

#include <cstddef>
#include <cstdint>

namespace receiver {

// An exchange decodes its scene on its own thread into many small lists. glibc would give that
// thread an arena of its own, which grows a page or two at a time with one mprotect call each:
// a scene of 100,000 small meshes spent a quarter of its decoding there. The receiver takes one
// arena for all its threads, which grows 8 MiB at a time; pages not touched yet cost no
// memory. Called before any thread is made. Elsewhere than with glibc it does nothing.
void SetUpProcessHeap();

// The free top of the heap, backed with pages a little ahead of the lists that will take it.
// Each small list of a scene lands there, on pages the system has to find and clear one fault
// at a time, which was most of the decoding of a scene of many small meshes; backing them in
// one call per chunk costs far less. Never past the heap's end, so at most the arena's growth
// step is backed and left unused. Only with glibc on Linux; elsewhere it does nothing.
class HeapBacking {
 public:
  // From where the heap's free top starts now.
  HeapBacking();
  // Backs up to bytes more of the free top.
  void Ahead(std::size_t bytes);

 private:
  std::uintptr_t m_backedTo = 0;
};

}  // namespace receiver

#endif  // RECEIVER_PROCESSHEAP_H
