// Room on the disk for a file before it is written, so that the file system gives it its
// extents at once rather than block by block as the writes arrive (a large file written into
// fresh space is written at about the speed of the disk's cache then, every time).
#ifndef RECEIVER_FILESPACE_H
#define RECEIVER_FILESPACE_H

#include <cstdint>
#include <filesystem>

namespace receiver {

// Gives the open, empty file at path room for bytes; true when that also made the file bytes
// long (then a writer that ends short of bytes cuts it back). Room that cannot be had (no space,
// a file system that cannot) is no failure: the writes tell whether the bytes fit.
bool ReserveFileSpace(const std::filesystem::path& path, std::uint64_t bytes);

}  // namespace receiver

#endif  // RECEIVER_FILESPACE_H
