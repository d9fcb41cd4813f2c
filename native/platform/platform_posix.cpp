// POSIX stand-ins for the Windows calls. The DLL directory is a process-wide value with the
// same contract; the debugger output goes to the test hook and, when RAZUZOZEDERAD_DEBUG_STDERR
// is set, to stderr.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform.h"
#include "platform_hooks.h"

namespace platform {
namespace {
std::mutex dllDirectoryMutex;
U16String dllDirectory;

void EchoToStderr(const std::string& text) {
  static const bool echo = std::getenv("RAZUZOZEDERAD_DEBUG_STDERR") != nullptr;
  if (echo)
    std::fputs(text.c_str(), stderr);
}
}  // namespace

bool GetDllDirectoryW(std::uint32_t size, U16* buffer, std::uint32_t& length) {
  if (hooks::failNextGetDllDirectory.exchange(false))
    return false;
  std::lock_guard<std::mutex> lock(dllDirectoryMutex);
  std::uint32_t actual = static_cast<std::uint32_t>(dllDirectory.size());
  std::uint32_t reported = hooks::reportedDllDirectoryLength.exchange(0);
  if (actual + 1 > size) {
    length = actual + 1;
  } else {
    std::memcpy(buffer, dllDirectory.c_str(), (actual + 1) * sizeof(U16));
    length = actual;
  }
  if (reported != 0)
    length = reported;
  return true;
}

bool SetDllDirectoryW(const U16* path) {
  if (hooks::ShouldFailSetDllDirectory())
    return false;
  std::lock_guard<std::mutex> lock(dllDirectoryMutex);
  dllDirectory = path == nullptr ? U16String() : U16String(path);
  return true;
}

void* LoadLibraryFrom(const U16*, const char* name, std::uint32_t& error) {
  error = hooks::LibraryLoadFailure(name);
  static int loaded = 0;
  return error == 0 ? &loaded : nullptr;
}

void FreeLibrary(void*) {}

void OutputDebugStringW(const U16* text) {
  std::string narrow = NarrowLossy(text);
  if (auto hook = hooks::debugOutputHook.load())
    hook(narrow.c_str(), true);
  EchoToStderr(narrow);
}

void OutputDebugStringA(const char* text) {
  if (text == nullptr)
    return;
  if (auto hook = hooks::debugOutputHook.load())
    hook(text, false);
  EchoToStderr(text);
}

std::FILE* OpenFile(const U16* path, const char* mode) {
  if (hooks::FailFileOperation())
    return nullptr;
  return std::fopen(NarrowLossy(path).c_str(), mode);
}

bool PathExists(const U16* path) {
  return ::access(NarrowLossy(path).c_str(), F_OK) == 0;
}

bool MoveFileNoReplace(const U16* from, const U16* to) {
  if (hooks::FailFileOperation())
    return false;
  std::string source = NarrowLossy(from);
  std::string target = NarrowLossy(to);
  // link() fails when the target exists, which makes the move atomic and never replacing.
  if (::link(source.c_str(), target.c_str()) != 0)
    return false;
  ::unlink(source.c_str());
  return true;
}

bool RemoveFile(const U16* path) {
  return std::remove(NarrowLossy(path).c_str()) == 0;
}

bool RenameRegularFile(const U16* from, const U16* to) {
  const std::string source = NarrowLossy(from);
  struct stat status {};
  if (::lstat(source.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  return std::rename(source.c_str(), NarrowLossy(to).c_str()) == 0;
}

std::string SystemErrorText(std::uint32_t code) {
  char text[512];
  ErrorText(static_cast<int>(code), text, sizeof text);
  return text;
}

void ErrorText(int errorNumber, char* buffer, std::size_t size) {
  if (size == 0)
    return;
  std::snprintf(buffer, size, "%s", std::strerror(errorNumber));
}

bool LocalTime(std::time_t when, std::tm* out) {
  if (hooks::failNextLocalTime.exchange(false))
    return false;
  return ::localtime_r(&when, out) != nullptr;
}

bool AscTime(const std::tm& when, char* buffer, std::size_t size) {
  if (hooks::failNextAscTime.exchange(false))
    return false;
  if (size < 26)
    return false;
  return ::asctime_r(&when, buffer) != nullptr;
}
}  // namespace platform
