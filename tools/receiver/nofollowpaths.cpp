/*
 * Carries out file operations relative to folder descriptors wherever a path lies below a guarded
 * folder. Outside Windows each operation first has PlaceOf split the path into the guarded root
 * and the names below it, then walks those names with OpenFolder or OpenParent, and acts on the
 * last name in the folder it reached. The map of guarded folders is shared by all threads under
 * one mutex, which is held only for the lookup, not for the file work. Paths without a root go to
 * the plain calls, as do those on Windows.
 */
#include "nofollowpaths.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#endif

namespace receiver {

namespace fs = std::filesystem;

// The stream opens the file a second time through StreamPath and so has a descriptor of its own;
// that is why file may close its one on return.
void OpenNoFollow(const fs::path& path, std::ifstream& in) {
  NoFollowFile file;
  std::error_code error;
  if (file.OpenForReading(path, error))
    in.open(file.StreamPath(), std::ios::binary);
  else
    in.setstate(std::ios::failbit);
}

NoFollowFile::~NoFollowFile() {
  Close();
}

bool NoFollowFile::OpenForReading(const fs::path& path, std::error_code& error) {
  return Open(path, Use::kRead, error);
}

bool NoFollowFile::OpenForWriting(const fs::path& path, std::error_code& error) {
  return Open(path, Use::kWrite, error);
}

bool NoFollowFile::OpenForUpdating(const fs::path& path, std::error_code& error) {
  return Open(path, Use::kUpdate, error);
}

#if defined(_WIN32)

bool GuardFolder(const fs::path& /*folder*/, std::error_code& error) {
  error.clear();
  return true;
}

void UnguardFolder(const fs::path& /*folder*/) {}

// m_fd stays -1 here, so Emptied() is false and the stream itself has to empty a file it writes. A
// missing file shows only when the stream opens it.
bool NoFollowFile::Open(const fs::path& path, Use /*use*/, std::error_code& error) {
  error.clear();
  m_streamPath = path;
  return true;
}

void NoFollowFile::Close() {
  m_streamPath.clear();
}

bool RemoveNoFollow(const fs::path& path, std::error_code& error) {
  fs::remove(path, error);
  return !error;
}

bool RenameNoFollow(const fs::path& from, const fs::path& to, std::error_code& error) {
  fs::rename(from, to, error);
  return !error;
}

bool MakeFoldersNoFollow(const fs::path& folder, std::error_code& error) {
  fs::create_directories(folder, error);
  return !error;
}

bool ListNoFollow(const fs::path& folder, std::vector<std::string>& names, std::error_code& error) {
  names.clear();
  // The link's own type is asked for, so a link to a folder lists as empty, as does whatever else
  // is no folder or cannot be looked at.
  const fs::file_type type = fs::symlink_status(folder, error).type();
  error.clear();
  if (type != fs::file_type::directory)
    return true;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().u8string());
  return !error;
}

bool RemoveAllNoFollow(const fs::path& folder, std::error_code& error) {
  fs::remove_all(folder, error);
  return !error;
}

#else

namespace {

// A folder's descriptor, closed when nobody uses it any more.
struct Descriptor {
  explicit Descriptor(int given) : fd(given) {}
  ~Descriptor() { ::close(fd); }
  // A copy would close the same number twice, the second time perhaps another file's.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
};

struct Guarded {
  std::shared_ptr<Descriptor> descriptor;
  // GuardFolder calls not yet undone; an entry leaves the map when this falls to 0.
  int count = 0;
};

std::mutex guardedMutex;
std::map<fs::path, Guarded> guardedFolders;

// Where a path lies: below a guarded folder (root), by the names from there (none: the folder
// itself), or elsewhere (no root).
struct Place {
  std::shared_ptr<Descriptor> root;
  std::vector<std::string> names;
};

// The one form in which folders are kept and looked up. ".." is resolved by the text alone
// ("/data/x/../y" is "/data/y"), so none is left to lead the walk above its root. A relative path
// depends on the working directory, which must be the same for guarding and unguarding.
fs::path Normal(const fs::path& path) {
  std::error_code error;
  fs::path normal = fs::absolute(path, error).lexically_normal();
  if (error)
    return path;
  if (!normal.has_filename() && normal.has_parent_path())
    normal = normal.parent_path();  // "a/b/" is "a/b"
  return normal;
}

Place PlaceOf(const fs::path& path) {
  const fs::path normal = Normal(path);
  std::lock_guard<std::mutex> lock(guardedMutex);
  for (const auto& entry : guardedFolders) {
    auto part = normal.begin();
    bool below = true;
    // Compared name by name, not as text: "/data2/f" is not below "/data", while "/data/a/f"
    // leaves the names "a" and "f". Of two nested guarded folders the outer one sorts first and is
    // taken.
    for (auto rootPart = entry.first.begin(); rootPart != entry.first.end(); ++rootPart, ++part) {
      if (part == normal.end() || *part != *rootPart) {
        below = false;
        break;
      }
    }
    if (!below)
      continue;
    Place place;
    // The place shares the descriptor, so it stays open for the caller even if the folder is
    // unguarded once the lock is gone.
    place.root = entry.second.descriptor;
    for (; part != normal.end(); ++part)
      place.names.push_back(part->u8string());
    return place;
  }
  return Place();
}

std::error_code LastError() {
  return std::error_code(errno, std::generic_category());
}

// The folder of the place's first count names, opened one name at a time without following a
// link, each made first when make; -1 with error.
int OpenFolder(const Place& place, std::size_t count, bool make, std::error_code& error) {
  // A fresh descriptor of the root, not the shared one, since the loop closes each folder it
  // leaves and the caller closes the last.
  int fd = ::openat(place.root->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; fd >= 0 && i < count; ++i) {
    const char* name = place.names[i].c_str();
    // EEXIST says only that the name is taken; if by a file or a link, the openat below fails on
    // it.
    if (make && ::mkdirat(fd, name, 0777) != 0 && errno != EEXIST) {
      error = LastError();
      ::close(fd);
      return -1;
    }
    const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may change errno, which LastError still needs after the loop.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fd = next;
  }
  if (fd < 0)
    error = LastError();
  return fd;
}

// The place's last name's folder, opened as OpenFolder does.
int OpenParent(const Place& place, std::error_code& error) {
  // Also keeps size() - 1 from wrapping, and lets callers use names.back() once this has
  // succeeded.
  if (place.names.empty()) {
    error = std::make_error_code(std::errc::operation_not_permitted);  // the guarded folder itself
    return -1;
  }
  return OpenFolder(place, place.names.size() - 1, false, error);
}

class FolderCloser {
 public:
  explicit FolderCloser(int fd) : m_fd(fd) {}
  ~FolderCloser() {
    if (m_fd >= 0)
      ::close(m_fd);
  }
  FolderCloser(const FolderCloser&) = delete;
  FolderCloser& operator=(const FolderCloser&) = delete;

 private:
  const int m_fd;
};

// The names in the open folder fd (taken over: closed here).
bool ReadNames(int fd, std::vector<std::string>& names, std::error_code& error) {
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    error = LastError();
    ::close(fd);
    return false;
  }
  // readdir gives null both at the end and on failure, and only errno tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  if (errno != 0)
    error = LastError();
  ::closedir(folder);
  // The result is read from error, so callers must pass it in clear.
  return !error;
}

// Deletes the entry name of the folder parent, and all in it when it is a real folder.
bool RemoveTree(int parent, const std::string& name, std::error_code& error) {
  // Unlinking is tried before anything is known of the entry: a file or a link goes at once, and
  // only a refusal as for a folder leads on to the walk below.
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT)
    return true;
  if (errno != EISDIR && errno != EPERM) {
    error = LastError();
    return false;
  }
  const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    error = LastError();
    return false;
  }
  FolderCloser closer(folder);
  std::vector<std::string> names;
  // ReadNames closes what it is given, and folder is still needed to delete the entries. The names
  // are gathered first, so that nothing is deleted while the folder is being read.
  if (!ReadNames(::dup(folder), names, error))
    return false;
  for (const std::string& entry : names) {
    if (!RemoveTree(folder, entry, error))
      return false;
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    error = LastError();
    return false;
  }
  return true;
}

}  // namespace

bool GuardFolder(const fs::path& folder, std::error_code& error) {
  const fs::path normal = Normal(folder);
  std::lock_guard<std::mutex> lock(guardedMutex);
  Guarded& guarded = guardedFolders[normal];
  if (guarded.count == 0) {
    // No O_NOFOLLOW here: the guarded folder itself may be reached through a link, only what lies
    // below it may not.
    const int fd = ::open(normal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      error = LastError();
      // An entry left behind would have no descriptor, and PlaceOf would take paths below it for
      // paths outside.
      guardedFolders.erase(normal);
      return false;
    }
    guarded.descriptor = std::make_shared<Descriptor>(fd);
  }
  ++guarded.count;
  error.clear();
  return true;
}

void UnguardFolder(const fs::path& folder) {
  std::lock_guard<std::mutex> lock(guardedMutex);
  const auto found = guardedFolders.find(Normal(folder));
  // A call for a folder that is not guarded does nothing.
  if (found != guardedFolders.end() && --found->second.count == 0)
    guardedFolders.erase(found);
}

bool NoFollowFile::Open(const fs::path& path, Use use, std::error_code& error) {
  Close();
  const Place place = PlaceOf(path);
  // O_TRUNC is left out on purpose: the file is emptied only after the checks below.
  const int flags = use == Use::kRead ? O_RDONLY : use == Use::kWrite ? O_WRONLY | O_CREAT : O_RDWR;
  if (!place.root && use != Use::kRead) {
    m_streamPath = path;  // outside the data folder: the stream opens the path itself
    error.clear();
    return true;
  }
  int fd = -1;
  if (!place.root) {
    // Even outside the guarded folders a file to read is opened here, so that it must be a regular
    // one. O_NONBLOCK keeps the open from waiting on a pipe that has no writer.
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  } else {
    const int parent = OpenParent(place, error);
    if (parent < 0)
      return false;
    fd = ::openat(parent, place.names.back().c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    const int saved = errno;
    ::close(parent);
    errno = saved;
  }
  if (fd < 0) {
    error = LastError();
    return false;
  }
  // Only a regular file: a pipe or a device would hold its reader, a folder reads as nothing.
  // One that is written must have no other name, so that no name in the data folder made to
  // share a file elsewhere has that file changed; it is emptied only once that is known, and
  // only when it holds anything: a file truncated to nothing is flushed whole to the disk as it
  // is closed on ext4 (its guess that a file rewritten in place is being replaced), which for a
  // scene's mesh file is tens of milliseconds the commit would wait for.
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  // The order matters: ftruncate runs only when the file is regular and has a single name. A file
  // with two hard links (st_nlink 2) can be read but not written.
  if (!regular || (use != Use::kRead && status.st_nlink != 1) ||
      (use == Use::kWrite && status.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    // status starts zeroed, so a failed fstat counts as no folder and gives invalid_argument.
    error = std::make_error_code(regular || !S_ISDIR(status.st_mode) ? std::errc::invalid_argument
                                                                     : std::errc::is_a_directory);
    return false;
  }
  m_fd = fd;
  // Good only while m_fd is open: once closed, the number may come to name another file.
  m_streamPath = "/proc/self/fd/" + std::to_string(fd);
  error.clear();
  return true;
}

void NoFollowFile::Close() {
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
  m_streamPath.clear();
}

bool RemoveNoFollow(const fs::path& path, std::error_code& error) {
  error.clear();
  const Place place = PlaceOf(path);
  if (!place.root) {
    fs::remove(path, error);
    return !error;
  }
  const int parent = OpenParent(place, error);
  if (parent < 0) {
    // Where the folder is missing the entry is too, which counts as deleted.
    if (error == std::errc::no_such_file_or_directory)
      error.clear();
    return !error;
  }
  FolderCloser closer(parent);
  const char* name = place.names.back().c_str();
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
    return true;
  // The second try deletes an empty folder only; for a full one, the error reported is that of
  // this call.
  if ((errno == EISDIR || errno == EPERM) && ::unlinkat(parent, name, AT_REMOVEDIR) == 0)
    return true;
  error = LastError();
  return false;
}

bool RenameNoFollow(const fs::path& from, const fs::path& to, std::error_code& error) {
  error.clear();
  const Place source = PlaceOf(from);
  const Place target = PlaceOf(to);
  if (!source.root && !target.root) {
    fs::rename(from, to, error);
    return !error;
  }
  // With one side guarded and the other not, the move is refused with the error a rename between
  // two file systems gives.
  if (!source.root || !target.root) {
    error = std::make_error_code(std::errc::cross_device_link);
    return false;
  }
  const int sourceFolder = OpenParent(source, error);
  if (sourceFolder < 0)
    return false;
  FolderCloser sourceCloser(sourceFolder);
  const int targetFolder = OpenParent(target, error);
  if (targetFolder < 0)
    return false;
  FolderCloser targetCloser(targetFolder);
  if (::renameat(sourceFolder, source.names.back().c_str(), targetFolder, target.names.back().c_str()) != 0) {
    error = LastError();
    return false;
  }
  return true;
}

bool MakeFoldersNoFollow(const fs::path& folder, std::error_code& error) {
  error.clear();
  const Place place = PlaceOf(folder);
  if (!place.root) {
    fs::create_directories(folder, error);
    return !error;
  }
  // All the names are walked, the last included; the guarded folder itself has none and is merely
  // opened.
  const int fd = OpenFolder(place, place.names.size(), true, error);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

bool ListNoFollow(const fs::path& folder, std::vector<std::string>& names, std::error_code& error) {
  names.clear();
  error.clear();
  const Place place = PlaceOf(folder);
  int fd = -1;
  if (!place.root)
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  else
    fd = OpenFolder(place, place.names.size(), false, error);
  if (fd < 0) {
    // OpenFolder has set error itself, and errno may have changed since; only the plain open still
    // needs it read.
    if (!place.root)
      error = LastError();
    if (error == std::errc::no_such_file_or_directory)
      error.clear();
    return !error;
  }
  return ReadNames(fd, names, error);
}

bool RemoveAllNoFollow(const fs::path& folder, std::error_code& error) {
  error.clear();
  const Place place = PlaceOf(folder);
  if (!place.root) {
    fs::remove_all(folder, error);
    return !error;
  }
  // OpenParent refuses a place without names, so the guarded folder itself cannot be deleted this
  // way.
  const int parent = OpenParent(place, error);
  if (parent < 0) {
    if (error == std::errc::no_such_file_or_directory)
      error.clear();
    return !error;
  }
  FolderCloser closer(parent);
  // Stops at the first entry that cannot be deleted; what went before it stays deleted.
  return RemoveTree(parent, place.names.back(), error);
}

#endif

}  // namespace receiver
