// The copy unit on its own: how the destination is formed, and what a copy does to files
// that are already in the folder.
#include "texturecopy.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "debugout.h"
#include "materialfixture.h"

namespace materialtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kSeparator = platform::kPathSeparator;
constexpr char kOtherSeparator = kSeparator == '/' ? '\\' : '/';

std::string Joined(std::initializer_list<std::string> parts, char separator = kSeparator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty())
      text += separator;
    text += part;
  }
  return text;
}

// Makes itself the debug sink while it lives.
class SinkRecorder : public DIZAdi::CDebugOut {
 public:
  SinkRecorder() : previous(DIZAdi::GetDebugSink()) { DIZAdi::SetDebugSink(this); }
  ~SinkRecorder() { DIZAdi::SetDebugSink(previous); }
  void OutputText(const char* text) override { lines.push_back(text); }

  std::vector<std::string> lines;

 private:
  DIZAdi::CDebugOut* previous;
};

TEST(TextureDestination, IsTheFolderASeparatorAndTheFileName) {
  struct Case {
    std::string folder;
    std::string path;
    std::string destination;
    bool remarked;  // "filename without path"
  };
  const Case cases[] = {
    {"F", Joined({"D", "a.png"}), Joined({"F", "a.png"}), false},
    {std::string("F") + kSeparator, Joined({"D", "a.png"}), Joined({"F", "a.png"}), false},
    {"F", Joined({"D1", "D2", "a.png"}), Joined({"F", "a.png"}), false},
    {"F", "a.png", Joined({"F", "a.png"}), true},
#if defined(_WIN32)
    // Either separator ends a folder of the path.
    {"F", Joined({"D", "a.png"}, kOtherSeparator), Joined({"F", "a.png"}), false},
    {"F", Joined({"D", "x/../../a.png"}), Joined({"F", "a.png"}), false},
#else
    // Only the platform's separator splits; the other one is part of the name.
    {"F", Joined({"D", "a.png"}, kOtherSeparator), Joined({"F", Joined({"D", "a.png"}, kOtherSeparator)}),
     true},
#endif
    {std::string("F") + kOtherSeparator, Joined({"D", "a.png"}),
     std::string("F") + kOtherSeparator + kSeparator + "a.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " + " + c.path);
    SinkRecorder sink;
    EXPECT_EQ(texturecopy::TextureDestination(c.folder, c.path), c.destination);
    if (c.remarked) {
      EXPECT_THAT(sink.lines,
                  ElementsAre("CMaterial::SetTexture - filename without path \"" + c.path + "\""));
    } else {
      EXPECT_THAT(sink.lines, IsEmpty());
    }
  }
}

TEST(CopyTextureFile, LeavesAnotherCopysTemporaryFileAlone) {
  SandboxFolder images{"rz-material"};
  SandboxFolder textures{"rz-material"};
  WriteFile(images.Path() / "a.png", "image");
  // What an interrupted copy of another process could have left, under the name this copy
  // would try first.
  WriteFile(textures.Path() / "a.png.~0.tmp", "someone else's");
  SinkRecorder sink;

  EXPECT_TRUE(texturecopy::CopyTextureFile(images.Inside("a.png"), textures.Inside("a.png")));

  EXPECT_THAT(textures.Entries(), ElementsAre("a.png", "a.png.~0.tmp"));
  EXPECT_EQ(ReadFile(textures.Path() / "a.png"), "image");
  EXPECT_EQ(ReadFile(textures.Path() / "a.png.~0.tmp"), "someone else's");
  EXPECT_THAT(sink.lines, IsEmpty());
}

TEST(CopyTextureFile, NeverReplacesAnExistingEntry) {
  SandboxFolder images{"rz-material"};
  SandboxFolder textures{"rz-material"};
  WriteFile(images.Path() / "a.png", "image");
  std::filesystem::create_directory(textures.Path() / "a.png");
  SinkRecorder sink;

  EXPECT_FALSE(texturecopy::CopyTextureFile(images.Inside("a.png"), textures.Inside("a.png")));

  EXPECT_TRUE(std::filesystem::is_directory(textures.Path() / "a.png"));
  EXPECT_THAT(textures.Entries(), ElementsAre("a.png"));
  EXPECT_THAT(sink.lines, IsEmpty());
}

// A device opens without an error and yields bytes for ever, or none: it is no image, and the
// copy refuses it before it reads anything.
TEST(CopyTextureFile, ADeviceIsNoImage) {
  SandboxFolder textures{"rz-material"};
#if defined(_WIN32)
  // NUL is the null device in every folder.
  const std::string device = textures.Inside("NUL");
#else
  const std::string device = "/dev/zero";
#endif
  SinkRecorder sink;

  EXPECT_FALSE(texturecopy::CopyTextureFile(device, textures.Inside("copy.png")));

  EXPECT_THAT(sink.lines, ElementsAre("CMaterial::SetTexture - Can't open texture file \"" + device +
                                          "\" errno=" + std::to_string(EINVAL),
                                      "CMaterial::SetTexture - errno=" + std::to_string(EINVAL) + ": " +
                                          std::strerror(EINVAL)));
  EXPECT_THAT(textures.Entries(), IsEmpty());
}

}  // namespace
}  // namespace materialtest
