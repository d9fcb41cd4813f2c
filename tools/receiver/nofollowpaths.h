// The receiver's files below its data folder, reached without following a link. The folders are
// checked before their first use (folderdamage.h), but a link could be put in their place while
// the receiver runs, and a path would follow it: a commit would then write, and its clean-up
// delete, in whatever folder the link leads to. So, once the data folder is guarded (GuardFolder),
// every path below it that these functions get is resolved from the data folder's descriptor one
// name at a time, each folder opened relative to the one before without following a link
// (openat with O_DIRECTORY | O_NOFOLLOW), and the file itself is opened (O_NOFOLLOW), made,
// renamed (renameat) or deleted (unlinkat) relative to its folder's descriptor. A link on the
// way fails the call (ELOOP or ENOTDIR), as does a file that is no regular file where one is
// opened; its caller reports that, and the document's folder is found damaged when it is next
// checked. Paths outside every guarded folder are used as they are.
//
// The streams of the C++ library open only paths: a file opened here is handed to one through
// its descriptor's own name (/proc/self/fd/N), which names the very file opened, not a path.
//
// On Windows the functions use the paths as they are: the folders are checked before their first
// use, and a link made there needs rights the receiver's users seldom have.
//
// Threads: any, at a time.
#ifndef RECEIVER_NOFOLLOWPATHS_H
#define RECEIVER_NOFOLLOWPATHS_H

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace receiver {

// From now on, paths below folder (which exists) are resolved as above, until as many
// UnguardFolder calls as GuardFolder calls. False with error when folder cannot be opened.
bool GuardFolder(const std::filesystem::path& folder, std::error_code& error);
void UnguardFolder(const std::filesystem::path& folder);

// A regular file opened without following a link, for as long as this lives.
class NoFollowFile {
 public:
  NoFollowFile() = default;
  ~NoFollowFile();
  NoFollowFile(const NoFollowFile&) = delete;
  NoFollowFile& operator=(const NoFollowFile&) = delete;

  // For reading; for writing (made when it is not there, emptied when it is: the file must have
  // no other name). False with error.
  bool OpenForReading(const std::filesystem::path& path, std::error_code& error);
  bool OpenForWriting(const std::filesystem::path& path, std::error_code& error);
  // For changing in place: it must be there, and have no other name.
  bool OpenForUpdating(const std::filesystem::path& path, std::error_code& error);
  // A path that names the opened file itself, for a stream to open while this lives.
  const std::filesystem::path& StreamPath() const { return m_streamPath; }
  // Whether a file opened for writing is empty already, so that its stream opens it to write
  // from its start without truncating it again (which would have it flushed as it is closed, as
  // above); otherwise the stream opens the path itself and empties it.
  bool Emptied() const { return m_fd >= 0; }
  void Close();

 private:
  enum class Use { kRead, kWrite, kUpdate };
  bool Open(const std::filesystem::path& path, Use use, std::error_code& error);

  int m_fd = -1;
  std::filesystem::path m_streamPath;
};

// An input stream of the file, opened without following a link; a stream that failed to open
// (as std::ifstream's constructor leaves it) when it cannot be.
void OpenNoFollow(const std::filesystem::path& path, std::ifstream& in);

// Deletes the file or empty folder (a link itself, never what it leads to); not there is no error.
bool RemoveNoFollow(const std::filesystem::path& path, std::error_code& error);
// Moves the file from over to (std::filesystem::rename).
bool RenameNoFollow(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::error_code& error);
// Makes the folder and those above it that are missing (std::filesystem::create_directories).
bool MakeFoldersNoFollow(const std::filesystem::path& folder, std::error_code& error);
// The names of the folder's entries; a folder that is not there has none (no error).
bool ListNoFollow(const std::filesystem::path& folder, std::vector<std::string>& names,
                  std::error_code& error);
// Deletes the folder and everything in it, a link going itself and its target staying.
bool RemoveAllNoFollow(const std::filesystem::path& folder, std::error_code& error);

}  // namespace receiver

#endif  // RECEIVER_NOFOLLOWPATHS_H
