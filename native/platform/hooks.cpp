// The test hooks shared by both platforms.
#include "platform_hooks.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {
namespace hooks {
std::atomic<testing::DebugOutputHook> debugOutputHook{nullptr};
std::atomic<bool> failNextGetDllDirectory{false};
std::atomic<std::uint32_t> reportedDllDirectoryLength{0};
std::atomic<int> failSetDllDirectoryCall{0};
// SIZE_MAX means no limit; any other value is the number of bytes WriteFile may still pass on.
std::atomic<std::size_t> fileWriteBudget{SIZE_MAX};
std::atomic<bool> failNextLocalTime{false};
std::atomic<bool> failNextAscTime{false};
std::atomic<testing::FileOperationHook> fileOperationHook{nullptr};

// Asks the installed hook about each file operation; a true answer makes the caller fail. errno is
// set after the hook returns, so nothing the hook does can overwrite EIO.
bool FailFileOperation() {
  testing::FileOperationHook hook = fileOperationHook.load();
  if (hook == nullptr || !hook())
    return false;
  errno = EIO;
  return true;
}

namespace {
// Guards the name and error code as a pair, so a lookup can't match a new name with an old code.
std::mutex libraryFailureMutex;
std::string failingLibrary;
std::uint32_t libraryFailure = 0;
}  // namespace

std::uint32_t LibraryLoadFailure(const char* name) {
  std::lock_guard<std::mutex> lock(libraryFailureMutex);
  return name != nullptr && failingLibrary == name ? libraryFailure : 0;
}

// Counts calls down so that just the nth one fails. With 3, two calls return false, the third
// returns true and leaves 0, which disables the countdown. A failed exchange reloads n, so
// concurrent callers each take a distinct step.
bool ShouldFailSetDllDirectory() {
  int n = failSetDllDirectoryCall.load();
  while (n > 0) {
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
  // The budget is shared by all files. With 10 left, an 8-byte write passes and leaves 2; the next
  // 8-byte write stores 2 bytes and reports a full disk.
  if (budget != SIZE_MAX) {
    allowed = size < budget ? size : budget;
    hooks::fileWriteBudget.store(budget - allowed);
  }
  std::size_t written = allowed == 0 ? 0 : std::fwrite(data, 1, allowed, file);
  // ENOSPC is set just when the budget cut the request; a short fwrite of a full request keeps its
  // own errno.
  if (written < size && allowed < size)
    errno = ENOSPC;
  return written;
}

// An injected failure returns 0 like end of file, but sets errno and leaves the stream's error
// flag untouched.
std::size_t ReadFile(std::FILE* file, void* data, std::size_t size) {
  if (hooks::FailFileOperation())
    return 0;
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
  // A null name clears both values, which ends the simulated failure.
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

namespace platform {
void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string NarrowLossy(const U16* text) {
  std::string out;
  if (text == nullptr)
    return out;
  for (std::size_t i = 0; text[i] != 0; ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    // Looking one unit ahead stays in bounds, because the terminator is not a low surrogate and
    // fails the test.
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    platform::AppendUtf8(out, c);
  }
  return out;
}

U16String WidenLossy(const char* text) {
  U16String out;
  if (text == nullptr)
    return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    std::uint32_t c = *p;
    // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that can't
    // start a sequence.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) {
      out += static_cast<U16>(0xFFFD);
      ++p;
      continue;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three extra
    // bytes.
    c = extra == 0 ? c : c & (0x3F >> extra);
    int i = 1;
    // A zero byte is not a continuation byte, so a truncated sequence stops at the terminator.
    for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i)
      c = (c << 6) | (p[i] & 0x3F);
    if (i <= extra || c > 0x10FFFF) {
      out += static_cast<U16>(0xFFFD);
      // Skips just the bytes accepted so far. E2 82 41 yields one replacement character, then 41
      // is decoded as A.
      p += i;
      continue;
    }
    p += i;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<U16>(0xD800 + (c >> 10));
      out += static_cast<U16>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<U16>(c);
    }
  }
  return out;
}
}  // namespace platform
