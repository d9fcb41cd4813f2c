#include "texturecopy.h"

#include <cerrno>
#include <cstdio>
#include <memory>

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

// Creates the temporary file of a copy beside the destination, under the first of a hundred names
// that no entry has. Created exclusively: an entry already there, whatever it is (another
// process's leftover, a FIFO, a link, even one that points nowhere), is never opened, followed
// or truncated. Null with errno set when none can be created; EEXIST when all hundred are taken.
std::FILE* CreateTemporaryFile(const std::string& destination, U16String* path) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    *path = Utf8ToUtf16(StringFormat("%s.~%u.tmp", destination.c_str(), attempt).c_str());
    errno = 0;
    if (std::FILE* file = platform::CreateNewFile(path->c_str()))
      return file;
    if (errno != EEXIST)
      return nullptr;
  }
  return nullptr;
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

const char* TextureFolderProblem(const std::string& folder, bool cutAtNul) {
  if (cutAtNul)
    return "holds a NUL character";
  if (!platform::IsAbsolutePath(folder))
    return "is not an absolute path";
  std::string::size_type start = 0;
  while (start <= folder.size()) {
    std::string::size_type end = start;
    while (end < folder.size() && !platform::IsPathSeparator(folder[end]))
      ++end;
    if (folder.compare(start, end - start, "..") == 0)
      return "has a \"..\" part";
    start = end + 1;
  }
  return nullptr;
}

std::string TextureDestination(const std::string& folder, const std::string& imagePath) {
  std::string fileName;
  std::string::size_type separator = imagePath.size();
  while (separator > 0 && !platform::IsPathSeparator(imagePath[separator - 1]))
    --separator;
  if (separator == 0) {
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - filename without path \"%s\"", imagePath.c_str());
    fileName = imagePath;
  } else {
    fileName = imagePath.substr(separator);
  }
  // These name the folder itself or the one above it, never a file in it.
  if (fileName.empty() || fileName == "." || fileName == "..") {
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - No file name to copy in \"%s\"", imagePath.c_str());
    return std::string();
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
  // Only a regular file is an image: a FIFO, a device or a folder fails here at once.
  FileHandle input(platform::OpenFileForReading(wideSource.c_str()));
  if (!input) {
    const int error = errno;
    DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Can't open texture file \"%s\" errno=%d", source.c_str(),
                      error);
    LogErrorText(error);
    return false;
  }

  TemporaryFile temporary;
  FileHandle output(CreateTemporaryFile(destination, &temporary.path));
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

  // The image goes over in pieces through one small buffer, whatever its size; the size taken
  // above is what must arrive.
  std::size_t remaining = static_cast<std::size_t>(size);
  std::size_t pieceSize = remaining < kCopyPieceSize ? remaining : kCopyPieceSize;
  std::unique_ptr<char[]> piece(new char[pieceSize == 0 ? 1 : pieceSize]);
  bool written = true;
  while (remaining > 0 && written) {
    std::size_t count = remaining < pieceSize ? remaining : pieceSize;
    errno = 0;
    if (platform::ReadFile(input.get(), piece.get(), count) < count) {
      const int error = errno;
      DIZAdi::Printf2DB(1, "CMaterial::SetTexture - Can't read texture file \"%s\" errno=%d", source.c_str(),
                        error);
      LogErrorText(error);
      return false;
    }
    errno = 0;
    written = platform::WriteFile(output.get(), piece.get(), count) == count;
    remaining -= count;
  }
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
