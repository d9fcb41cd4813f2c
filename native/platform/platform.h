// The few system calls the library makes, behind one interface: the real Windows calls on
// Windows, small stand-ins with the same contract elsewhere.
//
// Threads: every function may be called from any thread. The test hooks are process-wide and
// are set by tests before the calls they affect.
#ifndef RAZUZOZEDERAD_PLATFORM_H
#define RAZUZOZEDERAD_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

#if defined(_WIN32)
using U16 = wchar_t;
#else
using U16 = char16_t;
#endif
using U16String = std::basic_string<U16>;

// The separator of the host's paths: the backslash on Windows; on POSIX '/' takes its place.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// True for a character that ends a folder in a path: the backslash and the slash on Windows,
// the slash elsewhere.
constexpr bool IsPathSeparator(char c) {
#if defined(_WIN32)
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// True for a path that names its place without the process's working folder: "/..." on POSIX;
// on Windows a drive and a separator ("D:\...") or a network or device path ("\\server\...").
// A drive without a separator ("D:name") and a rooted path without a drive ("\name") depend on
// the working folder and its drive.
inline bool IsAbsolutePath(const std::string& path) {
#if defined(_WIN32)
  if (path.size() >= 3 && path[1] == ':' && IsPathSeparator(path[2]))
    return (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  return path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
#else
  return !path.empty() && path[0] == '/';
#endif
}

// ---- DLL directory (GetDllDirectoryW / SetDllDirectoryW) ----
// Copies the current DLL directory into buffer (size units, NUL included) and reports its length
// without the NUL, or the size needed when it does not fit. An unset directory is the empty text.
// False when the directory cannot be read.
bool GetDllDirectoryW(std::uint32_t size, U16* buffer, std::uint32_t& length);
// Sets the DLL directory; an empty text restores the default search. False on failure.
bool SetDllDirectoryW(const U16* path);

// ---- Vendor libraries (LoadLibraryExW / FreeLibrary) ----
// Loads the library file `name` of `folder` (whose own dependencies are then looked for in that
// folder first) and returns its handle; null with the system's error code when it cannot be
// loaded (missing, not a library, a dependency missing). On POSIX the vendor libraries are
// ordinary dependencies of the program: nothing is loaded and a non-null token is returned.
void* LoadLibraryFrom(const U16* folder, const char* name, std::uint32_t& error);
void FreeLibrary(void* library);

// ---- Debugger output (OutputDebugStringW / OutputDebugStringA) ----
void OutputDebugStringW(const U16* text);
void OutputDebugStringA(const char* text);

// ---- Files by UTF-16 path ----
// Only regular files are read or written: a FIFO, a device, a folder or a socket is never
// opened for its content, and no open waits for another process. Such an entry is refused with
// errno EISDIR (a folder) or EINVAL (anything else) and left as it is. Each open returns a binary
// stream, or null with errno set.
//
// An existing regular file for reading ("rb"); a link to one is followed.
std::FILE* OpenFileForReading(const U16* path);
// A regular file for writing from its start ("wb"): created when missing, truncated otherwise;
// a link to one is followed.
std::FILE* OpenFileForWriting(const U16* path);
// A new, empty regular file for writing: any entry of that name, a link (even one that points
// nowhere) included, makes it fail with EEXIST. Nothing is followed, truncated or replaced.
std::FILE* CreateNewFile(const U16* path);
// True when an entry of that name exists; a link counts as itself, whatever it points to.
bool PathExists(const U16* path);
// Replaces nothing and follows no link: gives the entry from the name to when no entry of that
// name exists, a link included. False with errno set otherwise.
bool MoveFileNoReplace(const U16* from, const U16* to);
bool RemoveFile(const U16* path);
// Renames from to the name to, replacing a file of that name, when from is a regular file; false
// when it is missing, a folder or a device, or the rename fails.
bool RenameRegularFile(const U16* from, const U16* to);
// fwrite through the test hook below; returns the bytes written.
std::size_t WriteFile(std::FILE* file, const void* data, std::size_t size);
// fread, fseek and ftell, with the file-operation hook in front.
std::size_t ReadFile(std::FILE* file, void* data, std::size_t size);
int SeekFile(std::FILE* file, long offset, int origin);
long TellFile(std::FILE* file);
// The system's text for an error number, into buffer (size bytes, NUL included).
void ErrorText(int errorNumber, char* buffer, std::size_t size);
// The system's text for an error code of its own: errno on POSIX; on Windows GetLastError's or
// WSAGetLastError's (a socket error).
std::string SystemErrorText(std::uint32_t code);

// ---- Time ----
// Thread-safe local time; false on failure.
bool LocalTime(std::time_t when, std::tm* out);
// asctime form into buffer ("Www Mmm dd hh:mm:ss yyyy\n"); false on failure.
bool AscTime(const std::tm& when, char* buffer, std::size_t size);

// ---- Text for the platform's own use (paths, hooks): invalid sequences become U+FFFD ----
std::string NarrowLossy(const U16* text);
U16String WidenLossy(const char* text);

// ---- Test hooks ----
namespace testing {
// Receives every debugger output text (converted to UTF-8 for the wide form), besides the real
// channel. Null removes the hook.
using DebugOutputHook = void (*)(const char* utf8Text, bool wide);
void SetDebugOutputHook(DebugOutputHook hook);
// Makes the next GetDllDirectoryW fail (return 0 and leave the buffer alone), or report a
// length of `length` units.
void FailNextGetDllDirectory();
void ReportNextDllDirectoryLength(std::uint32_t length);
// Makes the n-th next SetDllDirectoryW fail (1: the next one). 0 clears it.
void FailSetDllDirectoryCall(int n);
// Makes every LoadLibraryFrom of the library `name` fail with `error` until it is called with a
// null name.
void FailLibraryLoad(const char* name, std::uint32_t error);
// From now on WriteFile writes at most `bytes` more bytes in all, then fails with ENOSPC, as on
// a full disk. SIZE_MAX (the default) removes the limit.
void LimitFileWrites(std::size_t bytes);
// Asked before every open, ReadFile, WriteFile, SeekFile, TellFile and MoveFileNoReplace:
// when it answers true, that operation fails (with errno EIO) as a broken disk would make it.
// Null removes the hook.
using FileOperationHook = bool (*)();
void SetFileOperationHook(FileOperationHook hook);
// Makes the next LocalTime (respectively AscTime) report a failure.
void FailNextLocalTime();
void FailNextAscTime();
}  // namespace testing

}  // namespace platform

#endif  // RAZUZOZEDERAD_PLATFORM_H
