#include "imagefile.h"

#include "wire/text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace syncdata {

namespace {

std::string NumberedReason(const char* what, unsigned long code) {
#if defined(_WIN32)
  return std::string(what) + " (error " + std::to_string(code) + ")";
#else
  return std::string(what) + " (errno " + std::to_string(code) + ")";
#endif
}

}  // namespace

#if defined(_WIN32)

bool ImageFile::Open(const std::string& path, std::string& reason) {
  Close();
  const std::u16string units = rzwire::Utf8ToUtf16(path);
  const std::wstring wide(units.begin(), units.end());
  HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = NumberedReason("it cannot be opened", ::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  LARGE_INTEGER size;
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      !::GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    ::CloseHandle(handle);
    reason = "it is no regular file";
    return false;
  }
  m_handle = handle;
  m_size = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool ImageFile::Read(std::uint8_t* data, std::size_t size, std::size_t& got, std::string& reason) {
  got = 0;
  DWORD read = 0;
  const DWORD asked = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!::ReadFile(static_cast<HANDLE>(m_handle), data, asked, &read, nullptr)) {
    reason = NumberedReason("it cannot be read", ::GetLastError());
    return false;
  }
  got = read;
  return true;
}

void ImageFile::Close() {
  if (m_handle != nullptr)
    ::CloseHandle(static_cast<HANDLE>(m_handle));
  m_handle = nullptr;
  m_size = 0;
}

#else

bool ImageFile::Open(const std::string& path, std::string& reason) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = NumberedReason("it cannot be opened", static_cast<unsigned long>(errno));
    return false;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    reason = "it is no regular file";
    return false;
  }
  m_fd = fd;
  m_size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool ImageFile::Read(std::uint8_t* data, std::size_t size, std::size_t& got, std::string& reason) {
  got = 0;
  for (;;) {
    const ssize_t read = ::read(m_fd, data, size);
    if (read >= 0) {
      got = static_cast<std::size_t>(read);
      return true;
    }
    if (errno != EINTR) {
      reason = NumberedReason("it cannot be read", static_cast<unsigned long>(errno));
      return false;
    }
  }
}

void ImageFile::Close() {
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  m_size = 0;
}

#endif

}  // namespace syncdata
