/*
 * Makes a new folder under the temporary directory and deletes it on destruction unless Keep was
 * called.
 */
#include "support/sandboxfolder.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <system_error>

namespace rztest {

SandboxFolder::SandboxFolder(const std::string& prefix) {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory is false for a folder that is already there: that one is someone else's.
  for (;;) {
    std::ostringstream name;
    // Two random values are written in hex without padding, so the name's length varies; a name
    // already taken leads to another draw.
    name << prefix << "-" << std::hex << random() << random();
    std::filesystem::path candidate = base / name.str();
    if (std::filesystem::create_directory(candidate)) {
      path = candidate;
      return;
    }
  }
}

SandboxFolder::~SandboxFolder() {
  if (kept)
    return;
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> SandboxFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace rztest
