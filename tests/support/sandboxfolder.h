// A fresh folder of a test's own under the system's temporary folder, removed with everything in
// it when the test is done, so that tests running side by side never meet each other's files.
#ifndef RZ_TESTS_SUPPORT_SANDBOXFOLDER_H
#define RZ_TESTS_SUPPORT_SANDBOXFOLDER_H

#include <filesystem>
#include <string>
#include <vector>

namespace rztest {

class SandboxFolder {
 public:
  // The folder's name starts with prefix and ends in a random part that no other folder has.
  explicit SandboxFolder(const std::string& prefix = "rz-test");
  ~SandboxFolder();
  SandboxFolder(const SandboxFolder&) = delete;
  SandboxFolder& operator=(const SandboxFolder&) = delete;

  const std::filesystem::path& Path() const { return path; }
  // The folder's path as UTF-8 text, with no trailing separator.
  std::string Text() const { return path.u8string(); }
  // The path of name inside the folder, as UTF-8.
  std::string Inside(const std::string& name) const { return (path / name).u8string(); }
  // The names of the folder's entries, sorted.
  std::vector<std::string> Entries() const;
  // Leaves the folder in place when done, for a developer to look into after a failure.
  void Keep() { kept = true; }

 private:
  std::filesystem::path path;
  bool kept = false;
};

}  // namespace rztest

#endif  // RZ_TESTS_SUPPORT_SANDBOXFOLDER_H
