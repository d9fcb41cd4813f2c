// Fault injection for this test program: the n-th allocation (the global operator new, which
// the library, the stand-ins and the standard library all use, and the scene SDK's xnew) or
// texture file operation on the injecting thread fails, as an exhausted heap or a broken disk
// would make it. Host code of the test pauses the count, so only the library's own work is
// counted. The heap also refuses any single block above kHeapLimit.
#ifndef RAZUZOZEDERAD_TESTS_FAULTINJECTION_INJECTION_H
#define RAZUZOZEDERAD_TESTS_FAULTINJECTION_INJECTION_H

#include <cstddef>

namespace injection {

constexpr std::size_t kHeapLimit = std::size_t{256} << 20;

enum class Kind { kAllocation, kSdkAllocation, kFile };

// Starts counting the calls of this thread; the n-th fails (n from 1). Installs the hooks.
void FailAt(long n);
// Stops counting; true when the n-th call came and failed.
bool Stop();
// The kind of the call that failed, once Stop returned true.
Kind FailedKind();

// Host code (callbacks, checks) runs uncounted while one of these lives.
class Paused {
 public:
  Paused();
  ~Paused();
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;
};

}  // namespace injection

#endif  // RAZUZOZEDERAD_TESTS_FAULTINJECTION_INJECTION_H
