// The real Windows calls, with the test hooks in front of them.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform.h"
#include "platform_hooks.h"

namespace platform {

bool GetDllDirectoryW(std::uint32_t size, U16* buffer, std::uint32_t& length) {
  if (hooks::failNextGetDllDirectory.exchange(false))
    return false;
  ::SetLastError(0);
  DWORD n = ::GetDllDirectoryW(size, buffer);
  if (n == 0 && ::GetLastError() != 0)
    return false;
  if (n == 0 && size > 0)
    buffer[0] = L'\0';
  length = n;
  std::uint32_t reported = hooks::reportedDllDirectoryLength.exchange(0);
  if (reported != 0)
    length = reported;
  return true;
}

bool SetDllDirectoryW(const U16* path) {
  if (hooks::ShouldFailSetDllDirectory())
    return false;
  // An empty text restores the default search order, like a null one.
  return ::SetDllDirectoryW(path != nullptr && path[0] != L'\0' ? path : nullptr) != 0;
}

void* LoadLibraryFrom(const U16* folder, const char* name, std::uint32_t& error) {
  error = hooks::LibraryLoadFailure(name);
  if (error != 0)
    return nullptr;
  // A library the process holds already (linked normally, or loaded by the host) is the one
  // its first use binds to: take another reference to it.
  HMODULE held = nullptr;
  if (::GetModuleHandleExW(0, WidenLossy(name).c_str(), &held) != 0)
    return reinterpret_cast<void*>(held);
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
    path += L'\\';
  path += WidenLossy(name);
  // The altered search path looks for the library's own dependencies in its folder first.
  // No error box for a file that is not a library: the caller reports it.
  DWORD previousMode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  error = module == nullptr ? static_cast<std::uint32_t>(::GetLastError()) : 0;
  ::SetThreadErrorMode(previousMode, nullptr);
  return reinterpret_cast<void*>(module);
}

void FreeLibrary(void* library) {
  if (library != nullptr)
    ::FreeLibrary(reinterpret_cast<HMODULE>(library));
}

void OutputDebugStringW(const U16* text) {
  if (auto hook = hooks::debugOutputHook.load())
    hook(NarrowLossy(text).c_str(), true);
  ::OutputDebugStringW(text);
}

void OutputDebugStringA(const char* text) {
  if (text == nullptr)
    return;
  if (auto hook = hooks::debugOutputHook.load())
    hook(text, false);
  ::OutputDebugStringA(text);
}

namespace {
// errno for the Windows errors a file open or move meets.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

// The stream of an open handle, once its type says it is a file on a disk and not a folder;
// closes it otherwise. A pipe, a console, NUL or a COM port is no file to read or write.
std::FILE* RegularFileStream(HANDLE handle, const char* mode, bool truncate) {
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(::GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information;
  bool onDisk =
      ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &information) != 0;
  bool folder = onDisk && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!onDisk || folder) {
    ::CloseHandle(handle);
    errno = folder ? EISDIR : EINVAL;
    return nullptr;
  }
  if (truncate && ::SetEndOfFile(handle) == 0) {
    errno = ErrnoOf(::GetLastError());
    ::CloseHandle(handle);
    return nullptr;
  }
  bool reading = mode[0] == 'r';
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), reading ? _O_RDONLY : 0);
  if (fd == -1) {
    ::CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, mode);
  if (file == nullptr) {
    int error = errno;
    ::_close(fd);  // closes the handle too
    errno = error;
  }
  return file;
}

// What _wfopen shares: others may read and write the file meanwhile.
constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
}  // namespace

std::FILE* OpenFileForReading(const U16* path) {
  if (hooks::FailFileOperation())
    return nullptr;
  HANDLE handle =
      ::CreateFileW(path, GENERIC_READ, kShareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return RegularFileStream(handle, "rb", false);
}

std::FILE* OpenFileForWriting(const U16* path) {
  if (hooks::FailFileOperation())
    return nullptr;
  // Not CREATE_ALWAYS: whatever is not a file on a disk is left as it is.
  HANDLE handle =
      ::CreateFileW(path, GENERIC_WRITE, kShareMode, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return RegularFileStream(handle, "wb", true);
}

std::FILE* CreateNewFile(const U16* path) {
  if (hooks::FailFileOperation())
    return nullptr;
  // CREATE_NEW fails on any entry of the name; a reparse point there is never followed.
  HANDLE handle = ::CreateFileW(path, GENERIC_WRITE, kShareMode, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return RegularFileStream(handle, "wb", false);
}

bool PathExists(const U16* path) {
  // The attributes of a link are its own: a link that points nowhere still exists.
  return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool MoveFileNoReplace(const U16* from, const U16* to) {
  if (hooks::FailFileOperation())
    return false;
  // Without MOVEFILE_REPLACE_EXISTING any entry of the target name, a link included, fails it.
  if (::MoveFileExW(from, to, 0) != 0)
    return true;
  errno = ErrnoOf(::GetLastError());
  return false;
}

bool RemoveFile(const U16* path) {
  return ::_wremove(path) == 0;
}

bool RenameRegularFile(const U16* from, const U16* to) {
  const DWORD attributes = ::GetFileAttributesW(from);
  constexpr DWORD kNotRegular =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotRegular) != 0)
    return false;
  return ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string SystemErrorText(std::uint32_t code) {
  char text[512] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, 0, text, sizeof text, nullptr);
  std::string result(text, length);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result;
}

void ErrorText(int errorNumber, char* buffer, std::size_t size) {
  if (size == 0)
    return;
  if (::strerror_s(buffer, size, errorNumber) != 0)
    buffer[0] = '\0';
}

bool LocalTime(std::time_t when, std::tm* out) {
  if (hooks::failNextLocalTime.exchange(false))
    return false;
  return ::localtime_s(out, &when) == 0;
}

bool AscTime(const std::tm& when, char* buffer, std::size_t size) {
  if (hooks::failNextAscTime.exchange(false))
    return false;
  // asctime_s hands a short buffer to the invalid-parameter handler, which may end the process.
  if (size < 26)
    return false;
  return ::asctime_s(buffer, size, &when) == 0;
}
}  // namespace platform
