// POSIX stand-ins for the Windows calls. The DLL directory is a process-wide value with the
// same contract; the debugger output goes to the test hook and, when RAZUZOZEDERAD_DEBUG_STDERR
// is set, to stderr.
#include <fcntl.h>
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
// Guards dllDirectory, so a reader never sees a half-assigned text and the length it reports
// belongs to the text it copied.
std::mutex dllDirectoryMutex;
U16String dllDirectory;

void EchoToStderr(const std::string& text) {
  // The environment is looked up at the first call alone; setting or clearing the variable later
  // changes nothing.
  static const bool echo = std::getenv("RAZUZOZEDERAD_DEBUG_STDERR") != nullptr;
  if (echo)
    std::fputs(text.c_str(), stderr);
}
}  // namespace

bool GetDllDirectoryW(std::uint32_t size, U16* buffer, std::uint32_t& length) {
  // Reading and clearing the flag in one step uses it up, so one call fails and the next works
  // again. The buffer and length stay untouched.
  if (hooks::failNextGetDllDirectory.exchange(false))
    return false;
  std::lock_guard<std::mutex> lock(dllDirectoryMutex);
  std::uint32_t actual = static_cast<std::uint32_t>(dllDirectory.size());
  std::uint32_t reported = hooks::reportedDllDirectoryLength.exchange(0);
  // The NUL must fit too: a directory of 5 units needs size 6. With size 5 nothing is copied and
  // length becomes 6, so a length of at least size tells the caller to retry with more room.
  if (actual + 1 > size) {
    length = actual + 1;
  } else {
    std::memcpy(buffer, dllDirectory.c_str(), (actual + 1) * sizeof(U16));
    length = actual;
  }
  // Only the reported number is replaced; the buffer keeps what was copied above. Zero stands for
  // no request.
  if (reported != 0)
    length = reported;
  return true;
}

bool SetDllDirectoryW(const U16* path) {
  if (hooks::ShouldFailSetDllDirectory())
    return false;
  std::lock_guard<std::mutex> lock(dllDirectoryMutex);
  // The text is copied, so the caller may reuse its own. Null is tested first because a string
  // cannot be built from it.
  dllDirectory = path == nullptr ? U16String() : U16String(path);
  return true;
}

void* LoadLibraryFrom(const U16*, const char* name, std::uint32_t& error) {
  error = hooks::LibraryLoadFailure(name);
  // Its address is the non-null token, the same for every library, which is why FreeLibrary has
  // nothing to release.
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
  // The string parameter of EchoToStderr cannot be built from null. The wide form needs no such
  // test, as NarrowLossy turns null into an empty text.
  if (text == nullptr)
    return;
  if (auto hook = hooks::debugOutputHook.load())
    hook(text, false);
  EchoToStderr(text);
}

namespace {
// The stream of an open descriptor, once it is known to be a regular file; closes it otherwise.
std::FILE* RegularFileStream(int fd, const char* mode, bool truncate) {
  if (fd < 0)
    return nullptr;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

// O_NONBLOCK: a FIFO opens at once (or fails with ENXIO when it has no reader) instead of
// waiting for the other end; on a regular file it changes nothing.
constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
}  // namespace

std::FILE* OpenFileForReading(const U16* path) {
  if (hooks::FailFileOperation())
    return nullptr;
  return RegularFileStream(::open(NarrowLossy(path).c_str(), O_RDONLY | kOpenFlags), "rb", false);
}

std::FILE* OpenFileForWriting(const U16* path) {
  if (hooks::FailFileOperation())
    return nullptr;
  // Not O_TRUNC: whatever is not a regular file is left as it is.
  return RegularFileStream(::open(NarrowLossy(path).c_str(), O_WRONLY | O_CREAT | kOpenFlags, 0666), "wb",
                           true);
}

std::FILE* CreateNewFile(const U16* path) {
  if (hooks::FailFileOperation())
    return nullptr;
  // With O_EXCL a link at the name fails the open, wherever it points.
  int fd = ::open(NarrowLossy(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0666);
  return RegularFileStream(fd, "wb", false);
}

bool PathExists(const U16* path) {
  struct stat status;
  return ::lstat(NarrowLossy(path).c_str(), &status) == 0;
}

bool MoveFileNoReplace(const U16* from, const U16* to) {
  if (hooks::FailFileOperation())
    return false;
  std::string source = NarrowLossy(from);
  std::string target = NarrowLossy(to);
  // link() fails when any entry has the target's name, a dangling link included, and takes the
  // source entry itself, never what a link there points to: the move is atomic, replaces
  // nothing and follows nothing.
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
  // Without room for the NUL nothing can be written; any larger buffer gets a text cut to fit and
  // terminated.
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
  // The text takes 24 characters, a newline and the NUL, 26 bytes in all. asctime_r is not told
  // the buffer's size, so it must be checked here.
  if (size < 26)
    return false;
  return ::asctime_r(&when, buffer) != nullptr;
}
}  // namespace platform
