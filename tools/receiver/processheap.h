// The receiver process's heap, set up once at its start, before any thread is made.
#ifndef RECEIVER_PROCESSHEAP_H
#define RECEIVER_PROCESSHEAP_H

namespace receiver {

// An exchange decodes its scene on its own thread into many small lists. glibc would give that
// thread an arena of its own, which grows a page or two at a time with one mprotect call each:
// a scene of 100,000 small meshes spent a quarter of its decoding there. The receiver takes one
// arena for all its threads, which grows by 64 MiB at a time; pages not yet touched cost no
// memory. Elsewhere this does nothing.
void SetUpProcessHeap();

}  // namespace receiver

#endif  // RECEIVER_PROCESSHEAP_H
