// Why a file or folder cannot be read or written, in the words hostsim's messages use.
#ifndef HOSTSIM_FILEREASONS_H
#define HOSTSIM_FILEREASONS_H

#include <filesystem>
#include <string>

namespace hostsim {

// The reason for an error number: "no such file", "permission denied", "is a folder", or the
// system's own text, lower-cased, for the others.
std::string ErrorReason(int errorNumber);

// Why `file` cannot be opened for reading ("is a folder" for a folder), from the errno of the
// failed open.
std::string OpenReason(const std::filesystem::path& file, int errorNumber);

// Empty when a file can be made in `folder` (one is made and removed again); otherwise why not.
std::string FolderWriteProblem(const std::filesystem::path& folder);

}  // namespace hostsim

#endif  // HOSTSIM_FILEREASONS_H
