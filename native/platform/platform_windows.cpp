// The real Windows calls, with the test hooks in front of them.
#include <windows.h>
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

std::FILE* OpenFile(const U16* path, const char* mode) {
  if (hooks::FailFileOperation())
    return nullptr;
  U16String wideMode = WidenLossy(mode);
  return ::_wfopen(path, wideMode.c_str());
}

bool PathExists(const U16* path) {
  return ::_waccess(path, 0) == 0;
}

bool MoveFileNoReplace(const U16* from, const U16* to) {
  if (hooks::FailFileOperation())
    return false;
  if (::MoveFileExW(from, to, 0) != 0)
    return true;
  errno = ::GetLastError() == ERROR_ALREADY_EXISTS || ::GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EIO;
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
