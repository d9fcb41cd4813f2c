#include "texturecopy.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "debugout.h"
#include "platform.h"
#include "texttools.h"

namespace texturecopy {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Follows a failure's line that gives the error number: the system's text for that number.
void LogErrorText(int error) {
  if (error == 0)
    return;
  char text[512];
  platform::ErrorText(error, text, sizeof text);
  DIZAdi::Printf2DB(2, "CMaterial::SetTexture - errno=%d: %s", error, text);
}

// The temporary file of one copy: removed when the copy does not reach its destination. It must
// be declared before the handle of the open file, so that the file is closed before it goes.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (created)
      platform::RemoveFile(path.c_str());
  }

  U16String path;
  bool created = false;
};

// A name beside the destination that nothing uses yet. A leftover of another process is never
// truncated, unless a hundred of them are there.
U16String FreeTemporaryName(const std::string& destination) {
  U16String candidate;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    candidate = Utf8ToUtf16(StringFormat("%s.~%u.tmp", destination.c_str(), attempt).c_str());
    if (!platform::PathExists(candidate.c_str()))
      break;
  }
  return candidate;
}

// The size of an open file, or -1 with errno set when it cannot be taken or is too large to copy.
std::int64_t FileSize(std::FILE* file) {
  errno = 0;
  if (platform::SeekFile(file, 0, SEEK_END) != 0)
    return -1;
  long position = platform::TellFile(file);
  if (position < 0)
    return -1;
  if (static_cast<std::int64_t>(position) > kMaxCopySize) {
    errno = EOVERFLOW;
    return -1;
  }
  if (platform::SeekFile(file, 0, SEEK_SET) != 0)
    return -1;
  return static_cast<std::int64_t>(position);
}

}  // namespace

std::string TextureDestination(const std::string& folder, const std::string& imagePath) {
  std::string fileName;
  std::string::size_type separator = imagePath.rfind(platform::kPathSeparator);
  if (separator == std::string::npos) {
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - filename without path \"%s\"", imagePath.c_str());
    fileName = imagePath;
  } else {
    fileName = imagePath.substr(separator + 1);
  }
  std::string destination = folder;
  if (destination.empty() || destination.back() != platform::kPathSeparator)
    destination += platform::kPathSeparator;
  return destination + fileName;
}

bool CopyTextureFile(const std::string& source, const std::string& destination) {
  U16String wideDestination = Utf8ToUtf16(destination.c_str());
  if (platform::PathExists(wideDestination.c_str()))
    return false;

  U16String wideSource = Utf8ToUtf16(source.c_str());
  errno = 0;
  FileHandle input(platform::OpenFile(wideSource.c_str(), "rb"));
  if (!input) {
    const int error = errno;
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Can't open texture file \"%s\" errno=%d", source.c_str(),
                      error);
    LogErrorText(error);
    return false;
  }

  TemporaryFile temporary;
  temporary.path = FreeTemporaryName(destination);
  errno = 0;
  FileHandle output(platform::OpenFile(temporary.path.c_str(), "wb"));
  if (!output) {
    // The host knows the destination, not the temporary name.
    const int error = errno;
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Can't create texture file \"%s\" errno=%d",
                      destination.c_str(), error);
    LogErrorText(error);
    return false;
  }
  temporary.created = true;

  std::int64_t size = FileSize(input.get());
  if (size < 0) {
    const int error = errno;
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Can't get texture file size \"%s\" errno=%d",
                      source.c_str(), error);
    LogErrorText(error);
    return false;
  }

  std::size_t byteCount = static_cast<std::size_t>(size);
  // Sized by the file: a size the process cannot have fails as std::bad_alloc in every build.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[byteCount]);
  if (buffer == nullptr)
    throw std::bad_alloc();
  errno = 0;
  if (platform::ReadFile(input.get(), buffer.get(), byteCount) < byteCount) {
    const int error = errno;
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Can't read texture file \"%s\" errno=%d", source.c_str(),
                      error);
    LogErrorText(error);
    return false;
  }

  errno = 0;
  bool written = platform::WriteFile(output.get(), buffer.get(), byteCount) == byteCount;
  // What the stream still buffers reaches the disk only at the close, where a full disk shows too.
  if (written)
    written = std::fclose(output.release()) == 0;
  if (!written) {
    const int error = errno;
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Can write texture file \"%s\" errno=%d",
                      destination.c_str(), error);
    LogErrorText(error);
    return false;
  }

  errno = 0;
  if (!platform::MoveFileNoReplace(temporary.path.c_str(), wideDestination.c_str())) {
    const int error = errno;
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Can't create texture file \"%s\" errno=%d",
                      destination.c_str(), error);
    LogErrorText(error);
    return false;
  }
  temporary.created = false;
  return true;
}

}  // namespace texturecopy
