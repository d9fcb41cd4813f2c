#include "filespace.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace receiver {

#if defined(_WIN32)

// The allocation there leaves the file's end where it is.
bool ReserveFileSpace(const std::filesystem::path& path, std::uint64_t bytes) {
  if (bytes == 0)
    return false;
  const HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  FILE_ALLOCATION_INFO allocation;
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
  SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation);
  CloseHandle(file);
  return false;
}

#else

bool ReserveFileSpace(const std::filesystem::path& path, std::uint64_t bytes) {
  if (bytes == 0)
    return false;
  const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (file < 0)
    return false;
  // fallocate, not posix_fallocate: where the file system cannot reserve room, glibc's
  // posix_fallocate writes a byte into every block instead, which costs what it should save.
  bool grown = ::fallocate(file, 0, 0, static_cast<off_t>(bytes)) == 0;
  // A failed attempt may have left part of the room, and the file longer than what is written.
  if (!grown && ::ftruncate(file, 0) != 0)
    grown = true;
  ::close(file);
  return grown;
}

#endif

}  // namespace receiver
