// Files that appear whole or not at all: each is written under a temporary name beside its
// target (the target's name and ".partial") and then moved over the target, so that a reader,
// or a receiver killed part-way, sees the old file or the new one, never half of one.
#ifndef RECEIVER_ATOMICFILE_H
#define RECEIVER_ATOMICFILE_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "contenthash.h"
#include "nofollowpaths.h"

namespace receiver {

constexpr const char* kPartialSuffix = ".partial";

std::filesystem::path PartialOf(const std::filesystem::path& target);
// Below a guarded data folder, none of these follows a link (nofollowpaths.h).

// Moves partial over target; partial is gone either way.
bool ReplaceFile(const std::filesystem::path& partial, const std::filesystem::path& target,
                 std::error_code& error);
// Writes the bytes as target; false with problem when it failed (then target is as it was).
bool WriteFileWhole(const std::filesystem::path& target, const void* bytes, std::size_t size,
                    std::string& problem);
void RemoveQuietly(const std::filesystem::path& file);

// A file written front to back through a buffer, hashing what it was given when asked to.
// Every write after a failure is ignored; Close tells whether all of them reached the file.
class OutputFile {
 public:
  explicit OutputFile(bool hashed = false);
  // expectedBytes: what will be written, or more, when it is known beforehand; the file gets
  // its room on the disk at once (filespace.h). Close leaves the file as long as what was written.
  bool Open(const std::filesystem::path& path, std::uint64_t expectedBytes = 0);
  void Write(const void* bytes, std::size_t size);
  // Writes the bytes straight to the file, past the buffer (after what it holds): for a writer
  // whose pieces are large already, whose copy into the buffer would cost as much as the write.
  void WriteThrough(const void* bytes, std::size_t size);
  // Zero bytes up to the next multiple of four, so that what follows is aligned for floats.
  void Align4();
  bool Close();
  std::uint64_t Size() const { return m_size; }
  // Of everything written; only for a hashed file.
  std::string Digest() const { return m_hash ? m_hash->Hex() : std::string(); }

 private:
  void Flush();

  NoFollowFile m_file;
  std::ofstream m_out;
  std::filesystem::path m_path;  // the open file's own name (NoFollowFile::StreamPath)
  std::uint64_t m_reserved = 0;  // the file's length before anything was written
  std::vector<char> m_buffer;
  std::unique_ptr<ContentHash> m_hash;
  std::uint64_t m_size = 0;
  bool m_failed = false;
};

}  // namespace receiver

#endif  // RECEIVER_ATOMICFILE_H
