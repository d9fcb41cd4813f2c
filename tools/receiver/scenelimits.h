// The limits a scene may meet on the receiver's side, and the texts that name them.
//
// A scene has no size limit of its own: its bytes go to the disk as they arrive and only its
// nodes are kept in memory. What can stop one is the receiver's disk, a limit set by the
// receiver's options, or its memory; the answer that refuses the scene (error 5) says which,
// and the side, so that the host can tell its user.
#ifndef RECEIVER_SCENELIMITS_H
#define RECEIVER_SCENELIMITS_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace receiver {

// Why a scene of total bytes cannot be taken, before any of it is read: it passes maxSceneBytes
// (0: no limit), or the disk of folder has not that much room; empty when neither.
std::string SceneLimitBefore(std::uint64_t total, std::uint64_t maxSceneBytes,
                             const std::filesystem::path& folder);
// Whether the disk of folder has fewer than bytes free, so that a write that failed failed for room.
bool DiskLacksRoom(const std::filesystem::path& folder, std::uint64_t bytes);
std::string NoRoomText(std::uint64_t total);
std::string NoMemoryText(std::uint64_t total);

}  // namespace receiver

#endif  // RECEIVER_SCENELIMITS_H
