// An image file that a map names, opened for reading as the host's path gives it.
//
// Only a regular file is ever read: the file is opened without waiting (a FIFO or a device
// opens at once instead of blocking the host) and looked at through its open handle before the
// first read, so that what is read is what was checked. Reads come in pieces of the caller's
// size; no image is held whole.
#ifndef KV2020_SYNCDATA_IMAGEFILE_H
#define KV2020_SYNCDATA_IMAGEFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace syncdata {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile() { Close(); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens the file at path (UTF-8); false with the reason ("it is no regular file", "it cannot
  // be opened (errno 2)") otherwise.
  bool Open(const std::string& path, std::string& reason);
  // The size the open file has.
  std::uint64_t Size() const { return m_size; }
  // Reads up to size bytes (got 0: the end); false with the reason on a failure.
  bool Read(std::uint8_t* data, std::size_t size, std::size_t& got, std::string& reason);
  void Close();

 private:
#if defined(_WIN32)
  void* m_handle = nullptr;
#else
  int m_fd = -1;
#endif
  std::uint64_t m_size = 0;
};

}  // namespace syncdata

#endif  // KV2020_SYNCDATA_IMAGEFILE_H
