// The test hooks shared by both platforms, and the file calls that have hooks in front of them.
#include "platform_hooks.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {
namespace hooks {
std::atomic<testing::DebugOutputHook> debugOutputHook{nullptr};
std::atomic<bool> failNextGetDllDirectory{false};
// Zero means that no length was requested.
std::atomic<std::uint32_t> reportedDllDirectoryLength{0};
std::atomic<int> failSetDllDirectoryCall{0};
// SIZE_MAX means no limit: WriteFile then leaves the budget alone instead of counting it down.
std::atomic<std::size_t> fileWriteBudget{SIZE_MAX};
std::atomic<bool> failNextLocalTime{false};
std::atomic<bool> failNextAscTime{false};
std::atomic<testing::FileOperationHook> fileOperationHook{nullptr};

bool FailFileOperation() {
  // Loaded once, so that a test removing the hook meanwhile cannot turn the call below into one
  // through null.
  testing::FileOperationHook hook = fileOperationHook.load();
  if (hook == nullptr || !hook())
    return false;
  errno = EIO;
  return true;
}

namespace {
// Guards the name and its error as a pair. There is room for one pair, so a new FailLibraryLoad
// replaces the previous one.
std::mutex libraryFailureMutex;
std::string failingLibrary;
std::uint32_t libraryFailure = 0;
}  // namespace

std::uint32_t LibraryLoadFailure(const char* name) {
  std::lock_guard<std::mutex> lock(libraryFailureMutex);
  return name != nullptr && failingLibrary == name ? libraryFailure : 0;
}

bool ShouldFailSetDllDirectory() {
  int n = failSetDllDirectoryCall.load();
  while (n > 0) {
    // Each call takes one count. From 3, the calls leave 2, 1 and 0, and the third, which saw 1,
    // is the one to fail. When another thread got in first, the exchange reloads n and the loop
    // tries again, so no two calls take the same count.
    if (failSetDllDirectoryCall.compare_exchange_weak(n, n - 1))
      return n == 1;
  }
  return false;
}
}  // namespace hooks

std::size_t WriteFile(std::FILE* file, const void* data, std::size_t size) {
  if (hooks::FailFileOperation())
    return 0;
  std::size_t budget = hooks::fileWriteBudget.load();
  std::size_t allowed = size;
  if (budget != SIZE_MAX) {
    // With a budget of 10, a write of 8 leaves 2; the next write of 8 stores 2 bytes, returns 2
    // and sets ENOSPC. Later writes store nothing.
    allowed = size < budget ? size : budget;
    hooks::fileWriteBudget.store(budget - allowed);
  }
  std::size_t written = allowed == 0 ? 0 : std::fwrite(data, 1, allowed, file);
  // ENOSPC is set only when the budget cut the request; a short count from fwrite itself keeps the
  // errno it came with.
  if (written < size && allowed < size)
    errno = ENOSPC;
  return written;
}

std::size_t ReadFile(std::FILE* file, void* data, std::size_t size) {
  if (hooks::FailFileOperation())
    return 0;
  // An element size of 1 makes the result a count of bytes, so a partial read is reported exactly.
  return std::fread(data, 1, size, file);
}

int SeekFile(std::FILE* file, long offset, int origin) {
  if (hooks::FailFileOperation())
    return -1;
  return std::fseek(file, offset, origin);
}

long TellFile(std::FILE* file) {
  if (hooks::FailFileOperation())
    return -1;
  return std::ftell(file);
}

namespace testing {
void SetFileOperationHook(FileOperationHook hook) {
  hooks::fileOperationHook.store(hook);
}
void SetDebugOutputHook(DebugOutputHook hook) {
  hooks::debugOutputHook.store(hook);
}
void FailNextGetDllDirectory() {
  hooks::failNextGetDllDirectory.store(true);
}
void ReportNextDllDirectoryLength(std::uint32_t length) {
  hooks::reportedDllDirectoryLength.store(length);
}
void FailSetDllDirectoryCall(int n) {
  hooks::failSetDllDirectoryCall.store(n);
}
void FailLibraryLoad(const char* name, std::uint32_t error) {
  std::lock_guard<std::mutex> lock(hooks::libraryFailureMutex);
  // A null name clears both values, which ends the failures.
  hooks::failingLibrary = name != nullptr ? name : "";
  hooks::libraryFailure = name != nullptr ? error : 0;
}
void LimitFileWrites(std::size_t bytes) {
  hooks::fileWriteBudget.store(bytes);
}
void FailNextLocalTime() {
  hooks::failNextLocalTime.store(true);
}
void FailNextAscTime() {
  hooks::failNextAscTime.store(true);
}
}  // namespace testing
}  // namespace platform
