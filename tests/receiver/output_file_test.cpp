// A file the receiver writes, inside its guarded data folder (opened by its handle) and outside
// it: over a longer file it holds only the new bytes, with room taken beforehand it ends as long
// as what was written, and a new file holds what was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "atomicfile.h"
#include "nofollowpaths.h"
#include "support/sandboxfolder.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes "head" through the buffer and a large piece past it.
bool WriteFile(const fs::path& path, std::uint64_t expectedBytes, const std::string& large) {
  receiver::OutputFile out;
  if (!out.Open(path, expectedBytes))
    return false;
  out.Write("head", 4);
  out.WriteThrough(large.data(), large.size());
  return out.Close();
}

}  // namespace

TEST(OutputFile, HoldsExactlyWhatWasWrittenOverALongerFileWithRoomTakenOrNew) {
  rztest::SandboxFolder sandbox("rz-output-file");
  const std::string large(300000, 'x');
  const std::string longer(1000000, 'o');
  for (const bool guarded : {true, false}) {
    std::error_code error;
    if (guarded) {
      ASSERT_TRUE(receiver::GuardFolder(sandbox.Path(), error)) << error.message();
    }
    const fs::path file = sandbox.Path() / (guarded ? "guarded.bin" : "plain.bin");
    for (const std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{2000000}}) {
      SCOPED_TRACE(std::string(guarded ? "guarded" : "plain") + ", room " + std::to_string(expected));
      fs::remove(file);
      ASSERT_TRUE(WriteFile(file, expected, large));
      EXPECT_EQ(Read(file), "head" + large);
      std::ofstream(file, std::ios::binary) << longer;
      ASSERT_TRUE(WriteFile(file, expected, large));
      EXPECT_EQ(Read(file), "head" + large);
    }
    if (guarded)
      receiver::UnguardFolder(sandbox.Path());
  }
}
