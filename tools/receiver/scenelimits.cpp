#include "scenelimits.h"

namespace receiver {

namespace fs = std::filesystem;

namespace {

// Whole megabytes (10^6 bytes), rounded up: what a user compares with the free space shown.
std::string Megabytes(std::uint64_t bytes) {
  return std::to_string(bytes / 1000000 + (bytes % 1000000 != 0 ? 1 : 0)) + " MB";
}

}  // namespace

std::string NoRoomText(std::uint64_t total) {
  return "receiver: no room for the scene on its disk (needs " + Megabytes(total) + ")";
}

std::string NoMemoryText(std::uint64_t total) {
  return "receiver: not enough memory for the scene (" + Megabytes(total) + ")";
}

bool DiskLacksRoom(const fs::path& folder, std::uint64_t bytes) {
  std::error_code error;
  // The folder itself may not be there yet: the disk is that of the nearest one that is.
  fs::path existing = folder;
  while (!existing.empty() && !fs::exists(existing, error) && existing.has_parent_path() &&
         existing.parent_path() != existing) {
    existing = existing.parent_path();
  }
  const fs::space_info space = fs::space(existing, error);
  return !error && space.available < bytes;
}

std::string SceneLimitBefore(std::uint64_t total, std::uint64_t maxSceneBytes, const fs::path& folder) {
  if (maxSceneBytes != 0 && total > maxSceneBytes) {
    return "receiver: the scene of " + std::to_string(total) + " bytes passes the receiver's limit of " +
           std::to_string(maxSceneBytes) + " bytes (--max-scene-mb)";
  }
  if (DiskLacksRoom(folder, total))
    return NoRoomText(total);
  return std::string();
}

}  // namespace receiver
