/*
 * Replaces the program's global operator new and delete with versions over malloc and free, and
 * puts the same countdown behind the hooks for SDK allocations and file operations. FailAt resets
 * this thread's counters and arms them, ShouldFail then judges the calls, and Stop disarms and
 * tells whether the chosen one came. The counters are thread-local, so calls on other threads
 * neither count nor fail by the countdown, while the size limit in Allocate holds on every thread.
 */
#include "injection.h"

#include <cstdlib>
#include <new>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#include <new>

#include "platform.h"
#include "quenlix/scenesdk_standin.h"

namespace injection {
namespace {

thread_local bool counting = false;
thread_local int pauses = 0;
thread_local long calls = 0;
thread_local long failAt = 0;
thread_local bool failed = false;
thread_local Kind failedKind = Kind::kAllocation;

// Where the failing call came from, for a developer who asks (RZ_FAULT_WALK_TRACE).
void PrintStack() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();
#endif
}

bool ShouldFail(Kind kind) {
  if (!counting || pauses != 0 || failed)
    return false;
  // With failAt 3, calls 1 and 2 pass and the third fails. From then on failed stops the counting,
  // so a run has one injected failure at most.
  if (++calls != failAt)
    return false;
  failed = true;
  failedKind = kind;
  // failed is already set, so an allocation made while the stack is printed passes uncounted.
  if (std::getenv("RZ_FAULT_WALK_TRACE") != nullptr)
    PrintStack();
  return true;
}

bool SdkAllocationFails() {
  return ShouldFail(Kind::kSdkAllocation);
}
bool FileOperationFails() {
  return ShouldFail(Kind::kFile);
}

void* Allocate(std::size_t size) noexcept {
  // The size is tested first, so an oversized block is refused without using up a count, even when
  // counting is off.
  if (size > kHeapLimit || ShouldFail(Kind::kAllocation))
    return nullptr;
  // malloc(0) may return null, which the callers would take for a failure, so a zero size asks for
  // one byte.
  return std::malloc(size != 0 ? size : 1);
}

}  // namespace

void FailAt(long n) {
  quenlix::standin::SetAllocationHook(&SdkAllocationFails);
  platform::testing::SetFileOperationHook(&FileOperationFails);
  calls = 0;
  failAt = n;
  failed = false;
  counting = true;
}

bool Stop() {
  // failed and failedKind keep their values, so FailedKind can still be read after this.
  counting = false;
  return failed;
}

Kind FailedKind() {
  return failedKind;
}

Paused::Paused() {
  // A counter, not a flag, so that leaving an inner scope does not resume the count while an outer
  // one lives.
  ++pauses;
}
Paused::~Paused() {
  --pauses;
}

}  // namespace injection

void* operator new(std::size_t size) {
  void* memory = injection::Allocate(size);
  if (memory == nullptr)
    throw std::bad_alloc();
  return memory;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return injection::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return injection::Allocate(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

// Under the address sanitizer the C heap refuses the same blocks, and says so with a null
// instead of ending the program.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256";
}
