/*
 * Puts failures to open or write into short phrases, from an errno value or by looking at the path
 * itself.
 */
#include "filereasons.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace hostsim {

namespace fs = std::filesystem;

std::string ErrorReason(int errorNumber) {
  switch (errorNumber) {
    case ENOENT:
      return "no such file";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "is a folder";
    case ENOTDIR:
      return "a part of the path is not a folder";
    case 0:
      return "an error the system did not name";
    default:
      break;
  }
  std::string text = std::strerror(errorNumber);
  // The cast matters because tolower is undefined for negative char values.
  if (!text.empty())
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string OpenReason(const fs::path& file, int errorNumber) {
  std::error_code error;
  // Asked first, since on Windows opening a folder fails with EACCES and would read as "permission
  // denied".
  if (fs::is_directory(file, error))
    return "is a folder";
  return ErrorReason(errorNumber);
}

std::string FolderWriteProblem(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    if (fs::exists(folder, error))
      return "not a folder";
    // The nearest part of the path that is there says why the folder could not be made.
    for (fs::path part = folder.parent_path(); !part.empty() && part != part.parent_path();
         part = part.parent_path()) {
      // For a/b/c where a/b is a file, the path is at fault; where only the folder a exists, the
      // folder is merely missing.
      if (fs::exists(part, error))
        return fs::is_directory(part, error) ? "no such folder" : "a part of the path is not a folder";
    }
    return "no such folder";
  }
  const fs::path probe = folder / ".hostsim-write-check";
  // A successful call does not reset errno, so an older error could be reported. It is read
  // straight after the open, before close and remove can change it.
  errno = 0;
  std::ofstream file(probe, std::ios::binary | std::ios::trunc);
  const int opened = errno;
  const bool written = static_cast<bool>(file);
  file.close();
  fs::remove(probe, error);
  return written ? std::string() : ErrorReason(opened);
}

}  // namespace hostsim
