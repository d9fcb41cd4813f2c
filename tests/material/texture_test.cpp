// Texture maps through the export: the map's settings, and the copy of the image into the
// receiver's texture folder, with what is left in that folder after each failure.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "materialfixture.h"
#include "texturecopy.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace materialtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kSeparator = platform::kPathSeparator;
// The separator of the other platform, which is an ordinary character here.
constexpr char kOtherSeparator = kSeparator == '/' ? '\\' : '/';

// The line that follows a failure's line with its error number.
std::string ErrorTextLine(int error) {
  return "CMaterial::SetTexture - errno=" + std::to_string(error) + ": " + std::strerror(error);
}

// Lists one level only, names without their folder. A directory iterator has no fixed order, so
// the names are sorted before a test compares them.
std::vector<std::string> EntriesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

// The matrix is not symmetric: the offsets stand at indices 12 to 14 while 3, 7 and 11 are zero,
// so a copy that swapped rows and columns would fail the comparison.
const float kTransform[16] = {1.5f, 0, 0, 0, 0, 2.5f, 0, 0, 0, 0, 3.5f, 0, 10.25f, -20.5f, 30.75f, 1};

// Bytes that a text-mode copy would change.
const std::string kImage("\x89PNG\r\n\x1a\n\0\x01\x02\r\n\xff", 15);

// Starts each test with one material and one image, a.png. The texture folder exists but is not
// yet known to the document: a test that wants copies must call SetTextureFolder before AddMap.
class TextureTest : public MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    handle = NewMaterial();
    WriteFile(images.Path() / "a.png", kImage);
  }
  void TearDown() override {
    // The write limit is set through a free function and not held by the fixture, so it is lifted
    // here in case a test ended with it still in force.
    platform::testing::LimitFileWrites(SIZE_MAX);
    MaterialTest::TearDown();
  }

  // Applies to the AddMap calls that follow; an empty string stands for no texture folder.
  void SetTextureFolder(const std::string& folder) {
    platform::U16String wide = Wide(folder);
    Sync()->DocumentRecord()->SetTexturePath(quenlix::CXWString(wide.c_str()));
  }
  // Goes through the export, as a host would, and reads `handle` at the time of the call, so a
  // test that assigns another material to it sends the later maps there.
  void AddMap(const std::string& path, std::int32_t type = RAZUZOZEDERAD_TEXTURE_DIFFUSE, std::int32_t p1 = 0,
              std::int32_t p2 = 0, std::int32_t ignored = 0, std::int32_t noP4 = 0) {
    platform::U16String wide = Wide(path);
    RaZuzozEderad_Material_SetTextures(handle, wide.c_str(), type, p1, p2, ignored, noP4, kTransform);
  }
  quenlix::C3DMaterial* Material() const { return MaterialOf(handle); }
  // Maps are indexed in the order they were added. The path tells how a copy went: the file in the
  // texture folder when this call made it, the host's own path otherwise.
  std::string MapPath(int index) const { return Narrow(Material()->GetMap(index)->GetPath()); }

  void* handle = nullptr;
  SandboxFolder images{"rz-material"};
  SandboxFolder textures{"rz-material"};
};

// No texture folder is set in this test, so the map is expected to keep the path it was given.
TEST_F(TextureTest, MapTakesItsTypeAndPropertiesFromTheArguments) {
  struct Case {
    std::int32_t type, p1, p2, ignored, noP4;
    quenlix::MapType mapType;
    bool property4Set;
  };
  // Any non-zero p1 or p2 counts as true, as the 7 and -1 show, and `ignored` may be 99 or -7
  // without effect. Property 4 is expected only on a diffuse map whose noP4 is zero.
  const Case cases[] = {
      {RAZUZOZEDERAD_TEXTURE_DIFFUSE, 1, 0, 0, 0, quenlix::MAPTYPE_DIFFUSE, true},
      {RAZUZOZEDERAD_TEXTURE_DIFFUSE, 0, 1, 99, 1, quenlix::MAPTYPE_DIFFUSE, false},
      {RAZUZOZEDERAD_TEXTURE_DIFFUSE, 7, -1, 0, 0, quenlix::MAPTYPE_DIFFUSE, true},
      {RAZUZOZEDERAD_TEXTURE_TRANSPARENCY, 1, 1, 0, 0, quenlix::MAPTYPE_TRANSPARENCY, false},
      {RAZUZOZEDERAD_TEXTURE_BUMP, 0, 0, -7, 0, quenlix::MAPTYPE_BUMP, false},
  };
  std::uint32_t materialId = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " noP4 " + std::to_string(c.noP4));
    // Each row gets a material of its own, with ids from 100 upwards, so that its map is the only
    // one and its colour has not yet been changed by an earlier map.
    handle = NewMaterial("4D000000-0000-0000-0000-0000000000B2", materialId++);
    // A colour other than white, so that the white expected below can only come from adding the
    // map.
    RaZuzozEderad_Material_SetValues(handle, static_cast<std::int32_t>(0xFF8040C0u), 0, 0, 0, 0, 0);
    std::string path = images.Inside("a.png");

    AddMap(path, c.type, c.p1, c.p2, c.ignored, c.noP4);

    ASSERT_EQ(Material()->GetMapCount(), 1);
    const quenlix::CMaterialMap* map = Material()->GetMap(0);
    EXPECT_EQ(Narrow(map->GetPath()), path);
    EXPECT_EQ(map->GetMapType(), c.mapType);
    EXPECT_EQ(map->GetMapFlags(), 1u);
    EXPECT_EQ(map->GetProjection(), quenlix::MAPPROJECTION_UVW);
    EXPECT_EQ(map->GetChannelID(), 1u);
    // IsFlagSet tells whether the property was given a value, GetFlag what that value is. With p1
    // = 0 property 1 is still set, but to false; property 4 is either set to true or not set at
    // all.
    EXPECT_TRUE(map->IsFlagSet(quenlix::MAP_PROPERTY_1));
    EXPECT_EQ(map->GetFlag(quenlix::MAP_PROPERTY_1), c.p1 != 0);
    EXPECT_TRUE(map->IsFlagSet(quenlix::MAP_PROPERTY_2));
    EXPECT_EQ(map->GetFlag(quenlix::MAP_PROPERTY_2), c.p2 != 0);
    EXPECT_EQ(map->IsFlagSet(quenlix::MAP_PROPERTY_4), c.property4Set);
    if (c.property4Set) {
      EXPECT_TRUE(map->GetFlag(quenlix::MAP_PROPERTY_4));
    }
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(map->GetMatrix()[i], kTransform[i]) << i;
    }
    // Every map, whatever its type, turns the diffuse colour opaque white.
    const quenlix::CRGBColor& diffuse = Material()->GetDiffuseColor();
    EXPECT_EQ(diffuse.GetRGBA(), 0xFFFFFFFFu);
    EXPECT_THAT(Messages(), IsEmpty());
  }
}

TEST_F(TextureTest, InvalidTextureTypeAddsNoMapAndTouchesNoFile) {
  // With a folder set and a readable image, a copy would be possible; the empty folder at the end
  // shows that the type is refused before any copying.
  SetTextureFolder(textures.Text());
  RaZuzozEderad_Material_SetValues(handle, static_cast<std::int32_t>(0xFF8040C0u), 0, 0, 0, 0, 0);
  std::string path = images.Inside("a.png");
  for (std::int32_t type : {0, 4, -1}) {
    SCOPED_TRACE(type);
    ClearMessages();
    AddMap(path, type);
    EXPECT_THAT(Messages(), ElementsAre("CMaterial::SetTexture - Invalid texture type (" +
                                        std::to_string(type) + ") path=\"" + path + "\""));
  }
  EXPECT_EQ(Material()->GetMapCount(), 0);
  // The colour is still the host's, converted by HostColor, and not the white that an added map
  // would bring.
  EXPECT_EQ(Material()->GetDiffuseColor().GetRGBA(),
            CMaterial::HostColor(static_cast<std::int32_t>(0xFF8040C0u)).GetRGBA());
  EXPECT_THAT(textures.Entries(), IsEmpty());
}

// Each row leaves out one argument and keeps the other two valid, so the logged line can only be
// due to that one. The exception is caught inside the export and reaches the caller only as a
// message.
TEST_F(TextureTest, NullArgumentsLogOneLineAndAddNoMap) {
  platform::U16String path = Wide(images.Inside("a.png"));
  struct Case {
    const char* what;
    bool handle;
    bool path;
    bool transform;
  };
  const Case cases[] = {
      {"null handle", false, true, true},
      {"null path", true, false, true},
      {"null transform", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearMessages();
    RaZuzozEderad_Material_SetTextures(c.handle ? handle : nullptr, c.path ? path.c_str() : nullptr,
                                       RAZUZOZEDERAD_TEXTURE_DIFFUSE, 0, 0, 0, 0,
                                       c.transform ? kTransform : nullptr);
    std::vector<std::string> lines = Messages();
    ASSERT_EQ(lines.size(), 1u);
    // The expected text stops at the colon before the source line number, so edits that move the
    // check within its file do not break the test.
    EXPECT_THAT(lines[0],
                StartsWith("RaZuzozEderad_Material_SetTextures - Caught exception \"Pointer NULL at "
                           "\"native/sources/razuzozederad.cpp:"));
  }
  EXPECT_EQ(Material()->GetMapCount(), 0);
}

// The test creates no nosep.png, so the empty message list also shows that the source is not
// opened when there is nowhere to copy it.
TEST_F(TextureTest, WithoutATextureFolderTheMapKeepsTheHostPath) {
  SetTextureFolder("");
  // No destination is formed at all: a path without a separator is not even remarked on.
  AddMap("nosep.png");
  AddMap(images.Inside("a.png"));
  ASSERT_EQ(Material()->GetMapCount(), 2);
  EXPECT_EQ(MapPath(0), "nosep.png");
  EXPECT_EQ(MapPath(1), images.Inside("a.png"));
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(TextureTest, ImageIsCopiedIntoTheFolderWithOrWithoutItsTrailingSeparator) {
  for (bool trailing : {false, true}) {
    SCOPED_TRACE(trailing ? "trailing separator" : "no trailing separator");
    // A new folder for each turn: in a shared one the a.png of the first turn would keep the
    // second from copying. The maps do pile up on the one material, hence the index of the last
    // map below.
    SandboxFolder folder{"rz-material"};
    SetTextureFolder(trailing ? folder.Text() + kSeparator : folder.Text());
    ClearMessages();

    AddMap(images.Inside("a.png"));

    // Exactly one separator is expected in both turns, whether the folder brought its own or not.
    std::string destination = folder.Text() + kSeparator + "a.png";
    EXPECT_EQ(MapPath(Material()->GetMapCount() - 1), destination);
    EXPECT_THAT(folder.Entries(), ElementsAre("a.png"));
    EXPECT_EQ(ReadFile(folder.Path() / "a.png"), kImage);
    EXPECT_THAT(Messages(), IsEmpty());
  }
}

TEST_F(TextureTest, PathWithoutASeparatorIsUsedWholeAsTheFileName) {
  SetTextureFolder(textures.Text());
#if defined(_WIN32)
  // Either slash is a separator on Windows.
  std::string path = "b.png";
#else
  // Here the backslash is an ordinary character, so the path has no separator at all and
  // "images\b.png" is the whole file name.
  std::string path = std::string("images") + kOtherSeparator + "b.png";
#endif

  AddMap(path);

  // The remark on the missing separator does not end the attempt: the source is still opened,
  // relative to the working folder, and its failure adds the two further lines.
  EXPECT_THAT(Messages(), ElementsAre("CMaterial::SetTexture - filename without path \"" + path + "\"",
                                      "CMaterial::SetTexture - Can't open texture file \"" + path +
                                          "\" errno=" + std::to_string(ENOENT),
                                      "CMaterial::SetTexture - errno=" + std::to_string(ENOENT) + ": " +
                                          std::strerror(ENOENT)));
  EXPECT_EQ(MapPath(0), path);
  EXPECT_THAT(textures.Entries(), IsEmpty());
}

TEST_F(TextureTest, OnlyTheCallThatCopiesPointsTheMapAtTheCopy) {
  SetTextureFolder(textures.Text());
  std::string destination = textures.Inside("a.png");
  AddMap(images.Inside("a.png"));
  // The image changes at the host, and another image of the same name comes from elsewhere:
  // the first copy stays as it was.
  WriteFile(images.Path() / "a.png", "changed");
  std::filesystem::create_directory(images.Path() / "other");
  WriteFile(images.Path() / "other" / "a.png", "other image");

  // Both calls find the name a.png taken in the texture folder. That is no failure, so nothing is
  // logged, but neither map may point at a file whose content might differ from its own image.
  AddMap(images.Inside("a.png"));
  AddMap((images.Path() / "other" / "a.png").u8string());

  ASSERT_EQ(Material()->GetMapCount(), 3);
  EXPECT_EQ(MapPath(0), destination);
  EXPECT_EQ(MapPath(1), images.Inside("a.png"));
  EXPECT_EQ(MapPath(2), (images.Path() / "other" / "a.png").u8string());
  EXPECT_THAT(textures.Entries(), ElementsAre("a.png"));
  // Still the first image's bytes, neither "changed" nor "other image".
  EXPECT_EQ(ReadFile(destination), kImage);
  EXPECT_THAT(Messages(), IsEmpty());
}

// Reading zero bytes from an empty source must not be taken for a failed read: the file is created
// and the map points at it.
TEST_F(TextureTest, EmptyImageIsCopiedAsAnEmptyFile) {
  SetTextureFolder(textures.Text());
  WriteFile(images.Path() / "empty.png", "");

  AddMap(images.Inside("empty.png"));

  EXPECT_EQ(MapPath(0), textures.Inside("empty.png"));
  EXPECT_THAT(textures.Entries(), ElementsAre("empty.png"));
  EXPECT_EQ(std::filesystem::file_size(textures.Path() / "empty.png"), 0u);
  EXPECT_THAT(Messages(), IsEmpty());
}

// A failed copy logs its one line, leaves the folder as it was and still adds the map, with the
// host's path.
TEST_F(TextureTest, FailedCopyLeavesNothingBehindAndKeepsTheHostPath) {
  struct Case {
    const char* what;
    std::string source;
    std::string folder;
    std::string line;  // the whole line, or its start when `whole` is false
    // False where the test does not fix the error number; the number is then read back from the
    // logged line.
    bool whole;
    // The number of bytes that may be written before the disk counts as full; SIZE_MAX means no
    // limit. The 10 used below is less than the 15 bytes of kImage, so that write cannot finish.
    std::size_t writeLimit;
  };
  const std::string source = images.Inside("a.png");
  const std::string prefix = "CMaterial::SetTexture - ";
  std::vector<Case> cases = {
      {"source missing", images.Inside("missing.png"), textures.Text(),
       prefix + "Can't open texture file \"" + images.Inside("missing.png") +
           "\" errno=" + std::to_string(ENOENT),
       true, SIZE_MAX},
      {"folder missing", source, textures.Inside("absent"),
       prefix + "Can't create texture file \"" + textures.Inside("absent") + kSeparator +
           "a.png\" errno=" + std::to_string(ENOENT),
       true, SIZE_MAX},
      // Root ignores permission bits, but not a regular file where a folder should be.
      {"folder is a file", source, textures.Inside("plain"),
       prefix + "Can't create texture file \"" + textures.Inside("plain") + kSeparator + "a.png\" errno=",
       false, SIZE_MAX},
      {"disk full", source, textures.Text(),
       prefix + "Can write texture file \"" + textures.Inside("a.png") + "\" errno=" + std::to_string(ENOSPC),
       true, 10},
  };
  // Made before the loop, so it belongs to each `before` listing; a row that replaced or removed
  // it would be noticed.
  WriteFile(textures.Path() / "plain", "not a folder");

  // A file of 2 GiB or more cannot be copied; sparse, it costs no disk.
  std::filesystem::path huge = images.Path() / "huge.png";
  WriteFile(huge, "");
  // 2^31 is 2147483648, one more than a signed 32-bit integer can hold. The shift is done in
  // uintmax_t because the same shift of a plain int would not fit.
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 31);
  cases.push_back({"source of 2 GiB", huge.u8string(), textures.Text(),
                   prefix + "Can't get texture file size \"" + huge.u8string() + "\" errno=", false,
                   SIZE_MAX});

#if defined(__linux__)
  // A sysfs file claims a size of a page and yields far fewer bytes.
  const char* shortFile = "/sys/kernel/address_bits";
  std::error_code error;
  std::uintmax_t claimed = std::filesystem::file_size(shortFile, error);
  // The row is added only where the file exists and really claims more than it yields. The error
  // is tested first because file_size returns the largest possible value when it fails, which
  // would pass the comparison.
  if (!error && claimed > ReadFile(shortFile).size()) {
    cases.push_back({"short read", shortFile, textures.Text(),
                     prefix + "Can't read texture file \"" + shortFile + "\" errno=", false, SIZE_MAX});
  }
#endif

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetTextureFolder(c.folder);
    // Taken anew for each row, since the check is that the call changes nothing, not that the
    // folder is empty.
    std::vector<std::string> before = textures.Entries();
    int maps = Material()->GetMapCount();
    ClearMessages();
    // In force only around the call under test, so the test's own work is not held to it.
    platform::testing::LimitFileWrites(c.writeLimit);

    AddMap(c.source);

    platform::testing::LimitFileWrites(SIZE_MAX);
    std::vector<std::string> lines = Messages();
    ASSERT_GE(lines.size(), 1u);
    if (c.whole) {
      EXPECT_EQ(lines[0], c.line);
    } else {
      EXPECT_THAT(lines[0], StartsWith(c.line));
    }
    // The failure's errno, when it has one, is followed by the system's text for it.
    const std::size_t number = lines[0].rfind("errno=");
    ASSERT_NE(number, std::string::npos);
    const int error = std::atoi(lines[0].c_str() + number + 6);
    // Zero means that no system error was recorded, so there is no text to add and the failure's
    // line stands alone.
    if (error == 0) {
      EXPECT_EQ(lines.size(), 1u);
    } else {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1],
                "CMaterial::SetTexture - errno=" + std::to_string(error) + ": " + std::strerror(error));
    }
    EXPECT_EQ(textures.Entries(), before);
    // Checked with ASSERT because the next line uses `maps` as the index of the new map, which
    // exists only if the count has grown.
    ASSERT_EQ(Material()->GetMapCount(), maps + 1);
    EXPECT_EQ(MapPath(maps), c.source);
  }
}

TEST_F(TextureTest, FailedWriteDoesNotBlockALaterCopy) {
  SetTextureFolder(textures.Text());
  // Three of the 15 bytes fit, so the copy fails after it has begun. Had it left an a.png behind,
  // the second call would find the name taken and keep the host's path.
  platform::testing::LimitFileWrites(3);
  AddMap(images.Inside("a.png"));
  platform::testing::LimitFileWrites(SIZE_MAX);

  AddMap(images.Inside("a.png"));

  EXPECT_EQ(MapPath(0), images.Inside("a.png"));
  EXPECT_EQ(MapPath(1), textures.Inside("a.png"));
  EXPECT_EQ(ReadFile(textures.Path() / "a.png"), kImage);
  EXPECT_THAT(textures.Entries(), ElementsAre("a.png"));
}

// A host path may name anything: only a regular file is read, at once, whatever waits at the
// other end of a FIFO; a device, a FIFO or a folder is no image.
TEST_F(TextureTest, OnlyARegularFileIsReadAsAnImage) {
  struct Case {
    std::string what;
    std::string source;
    int error;
  };
  std::filesystem::create_directory(images.Path() / "folder.png");
#if defined(_WIN32)
  // A folder cannot be opened as a file at all; a device is refused by the unit's own test.
  std::vector<Case> cases = {{"a folder", images.Inside("folder.png"), EACCES}};
#else
  // A folder has an error number of its own, EISDIR; the other things that are not regular files
  // are expected to give EINVAL.
  std::vector<Case> cases = {{"a folder", images.Inside("folder.png"), EISDIR}};
  // Opening a FIFO for reading normally waits until a writer appears. None ever does here, so a
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((images.Path() / "pipe.png").c_str(), 0600), 0);
  cases.push_back({"a FIFO without a writer", images.Inside("pipe.png"), EINVAL});
  // This device and the next never reach an end, so a copy that simply read until the end of the
  // file would not stop.
  cases.push_back({"/dev/zero", "/dev/zero", EINVAL});
  cases.push_back({"/dev/urandom", "/dev/urandom", EINVAL});
  cases.push_back({"/dev/null", "/dev/null", EINVAL});
#endif
  SetTextureFolder(textures.Text());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int maps = Material()->GetMapCount();
    ClearMessages();

    AddMap(c.source);

    EXPECT_THAT(Messages(), ElementsAre("CMaterial::SetTexture - Can't open texture file \"" + c.source +
                                            "\" errno=" + std::to_string(c.error),
                                        ErrorTextLine(c.error)));
    EXPECT_THAT(textures.Entries(), IsEmpty());
    ASSERT_EQ(Material()->GetMapCount(), maps + 1);
    EXPECT_EQ(MapPath(maps), c.source);
  }
}

#if !defined(_WIN32)
// What another process left in the texture folder under the copy's temporary names is never
// opened, followed or truncated: a FIFO, a link that points nowhere, a link to a file.
TEST_F(TextureTest, TemporaryNamesInTheFolderAreNeverFollowed) {
  SandboxFolder elsewhere{"rz-material"};
  WriteFile(elsewhere.Path() / "victim", "keep me");
  // The copy is written under a temporary name, the image's name with ".~0.tmp" and so on added.
  // With 0 to 2 taken it must pass on to a later number and still succeed.
  ASSERT_EQ(::mkfifo((textures.Path() / "a.png.~0.tmp").c_str(), 0600), 0);
  std::filesystem::create_symlink(elsewhere.Path() / "created", textures.Path() / "a.png.~1.tmp");
  std::filesystem::create_symlink(elsewhere.Path() / "victim", textures.Path() / "a.png.~2.tmp");
  SetTextureFolder(textures.Text());

  AddMap(images.Inside("a.png"));

  EXPECT_THAT(Messages(), IsEmpty());
  EXPECT_EQ(MapPath(0), textures.Inside("a.png"));
  EXPECT_EQ(ReadFile(textures.Path() / "a.png"), kImage);
  EXPECT_TRUE(std::filesystem::is_fifo(textures.Path() / "a.png.~0.tmp"));
  // A file named "created" would appear here if the link that points nowhere had been opened for
  // creation.
  EXPECT_THAT(elsewhere.Entries(), ElementsAre("victim"));
  EXPECT_EQ(ReadFile(elsewhere.Path() / "victim"), "keep me");
}

TEST_F(TextureTest, AHundredTakenTemporaryNamesMakeNoCopyAndTouchNoFile) {
  SandboxFolder elsewhere{"rz-material"};
  WriteFile(elsewhere.Path() / "victim", "keep me");
  // Files take the numbers 0 to 98 and the link below takes 99, which makes the hundred names the
  // copy tries before it gives up.
  for (int i = 0; i < 99; ++i)
    WriteFile(textures.Path() / ("a.png.~" + std::to_string(i) + ".tmp"), "leftover");
  // The last name tried is a link, so a final attempt that opened whatever is there would show as
  // a change in the victim file.
  std::filesystem::create_symlink(elsewhere.Path() / "victim", textures.Path() / "a.png.~99.tmp");
  std::vector<std::string> before = textures.Entries();
  SetTextureFolder(textures.Text());

  AddMap(images.Inside("a.png"));

  // The message names the destination and not the temporary name that was last tried; EEXIST is
  // the error of that last attempt.
  EXPECT_THAT(Messages(), ElementsAre("CMaterial::SetTexture - Can't create texture file \"" +
                                          textures.Inside("a.png") + "\" errno=" + std::to_string(EEXIST),
                                      ErrorTextLine(EEXIST)));
  EXPECT_EQ(MapPath(0), images.Inside("a.png"));
  EXPECT_EQ(textures.Entries(), before);
  EXPECT_EQ(ReadFile(elsewhere.Path() / "victim"), "keep me");
}

// A link at the destination's name is an entry of that name, wherever it points: no copy
// follows it.
TEST_F(TextureTest, ALinkAtTheDestinationIsLeftAloneAndNotFollowed) {
  SandboxFolder elsewhere{"rz-material"};
  WriteFile(elsewhere.Path() / "victim", "keep me");
  // A check that follows links would report that nothing exists at this name, because the target
  // is missing, and the copy would go ahead. The link itself has to count as taking the name.
  std::filesystem::create_symlink(elsewhere.Path() / "created", textures.Path() / "a.png");
  std::filesystem::create_symlink(elsewhere.Path() / "victim", textures.Path() / "b.png");
  WriteFile(images.Path() / "b.png", kImage);
  SetTextureFolder(textures.Text());

  AddMap(images.Inside("a.png"));
  AddMap(images.Inside("b.png"));

  // A taken name is not a failure, just as with a regular file of that name: the call logs nothing
  // and the map keeps the host's path.
  EXPECT_THAT(Messages(), IsEmpty());
  EXPECT_EQ(MapPath(0), images.Inside("a.png"));
  EXPECT_EQ(MapPath(1), images.Inside("b.png"));
  EXPECT_THAT(textures.Entries(), ElementsAre("a.png", "b.png"));
  EXPECT_THAT(elsewhere.Entries(), ElementsAre("victim"));
  EXPECT_EQ(ReadFile(elsewhere.Path() / "victim"), "keep me");
}
#endif

// The texture folder is the receiver's word: a folder that depends on the host's working folder,
// climbs out with "..", or is cut short at a NUL gets no copy, and the line says why.
TEST_F(TextureTest, AFolderTheCopyCannotTrustGetsNoCopy) {
  // The folder the climbing paths lead back to really exists, so their refusal cannot be put down
  // to a missing folder.
  std::filesystem::create_directory(textures.Path() / "sub");
  struct Case {
    std::string what;
    quenlix::CXWString folder;
    std::string shown;  // the folder as the line shows it
    std::string problem;
  };
  // The receiver's text whole, NUL characters and all.
  auto wide = [](const std::string& text) {
    // Wide stops at the first NUL, so the text is converted piece by piece and the NULs are put
    // back between the pieces. For "A", NUL, "B" the loop adds "A" and the NUL, and the line after
    // it adds "B": three units.
    platform::U16String w;
    std::string::size_type start = 0;
    for (std::string::size_type nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
      w += Wide(text.substr(start, nul - start)) + platform::U16('\0');
    w += Wide(text.substr(start));
    // The length is passed along because a string measured by its terminator would lose everything
    // from the first NUL on.
    return quenlix::CXWString(w.c_str(), w.size());
  };
  const std::string climbing = textures.Inside("sub") + kSeparator + ".." + kSeparator + "sub";
  // What stands before the NUL is the texture folder itself, so code that stopped there would make
  // a copy in it, and the listing below would show an a.png.
  const std::string cut = textures.Text() + std::string(1, '\0') + kSeparator + "elsewhere";
  std::vector<Case> cases = {
    {"relative", wide("rz-relative-textures"), "rz-relative-textures", "is not an absolute path"},
    {"relative with a separator", wide(std::string("rz-relative") + kSeparator + "textures"),
     std::string("rz-relative") + kSeparator + "textures", "is not an absolute path"},
    {"climbing", wide(climbing), climbing, "has a \"..\" part"},
    {"ending in ..", wide(textures.Inside("sub") + kSeparator + ".."),
     textures.Inside("sub") + kSeparator + "..", "has a \"..\" part"},
    {"cut at a NUL", wide(cut), textures.Text(), "holds a NUL character"},
    {"only a NUL", wide(std::string(1, '\0')), "", "holds a NUL character"},
#if defined(_WIN32)
    {"drive without a separator", wide("C:textures"), "C:textures", "is not an absolute path"},
    {"rooted without a drive", wide("\\textures"), "\\textures", "is not an absolute path"},
    {"climbing with slashes", wide(textures.Text() + "/sub/../sub"), textures.Text() + "/sub/../sub",
     "has a \"..\" part"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sync()->DocumentRecord()->SetTexturePath(c.folder);
    int maps = Material()->GetMapCount();
    ClearMessages();

    AddMap(images.Inside("a.png"));

    // The refusal is a single line without an error number, since no system call has failed. A
    // folder of just a NUL gets this line too, unlike an empty folder, which is passed over in
    // silence.
    EXPECT_THAT(Messages(), ElementsAre("CMaterial::SetTexture - Texture folder \"" + c.shown + "\" " +
                                        c.problem + ": no copy of \"" + images.Inside("a.png") + "\""));
    EXPECT_THAT(textures.Entries(), ElementsAre("sub"));
    EXPECT_THAT(EntriesOf(textures.Path() / "sub"), IsEmpty());
    ASSERT_EQ(Material()->GetMapCount(), maps + 1);
    EXPECT_EQ(MapPath(maps), images.Inside("a.png"));
  }
  // A relative folder would be looked up from the working folder, so that is where a directory
  // made for it would appear.
  EXPECT_FALSE(std::filesystem::exists("rz-relative-textures"));
}

// The copy's name is the image's file name alone: no part of the path before it, on Windows
// after either separator, and never one that names a folder.
TEST_F(TextureTest, TheCopyIsNamedByTheFileNameAloneAndStaysInTheFolder) {
  // The texture folder lies inside another sandbox folder, so a copy that climbed one level out
  // would show up in the outer listing at the end.
  std::filesystem::create_directory(textures.Path() / "inner");
  SetTextureFolder(textures.Inside("inner"));
#if defined(_WIN32)
  // images\sub\x\..\.. is images itself.
  AddMap(images.Inside("sub") + kSeparator + "x/../../a.png");
  EXPECT_THAT(Messages(), IsEmpty());
  EXPECT_EQ(MapPath(0), textures.Inside("inner") + kSeparator + "a.png");
  EXPECT_EQ(ReadFile(textures.Path() / "inner" / "a.png"), kImage);
#endif
  // The path ends in ".", in ".." or, for the empty name, right after the separator. Joined to the
  // texture folder, each would name a folder and not a file in it.
  for (const std::string& name : {std::string("."), std::string(".."), std::string()}) {
    SCOPED_TRACE("file name \"" + name + "\"");
    int maps = Material()->GetMapCount();
    ClearMessages();
    std::string path = images.Text() + kSeparator + name;

    AddMap(path);

    EXPECT_THAT(Messages(), ElementsAre("CMaterial::SetTexture - No file name to copy in \"" + path + "\""));
    ASSERT_EQ(Material()->GetMapCount(), maps + 1);
    EXPECT_EQ(MapPath(maps), path);
  }
  // Empty except on Windows, where the first call above has already left its copy in the inner
  // folder.
  std::vector<std::string> expected;
#if defined(_WIN32)
  expected.push_back("a.png");
#endif
  EXPECT_EQ(EntriesOf(textures.Path() / "inner"), expected);
  EXPECT_THAT(textures.Entries(), ElementsAre("inner"));
}

// An image larger than the copy's buffer goes over whole, and a disk that fills up in the middle
// of it leaves nothing behind.
TEST_F(TextureTest, AnImageLargerThanTheCopyBufferIsCopiedWholeOrNotAtAll) {
  std::string large;
  // Three full pieces and 17 bytes, so the last piece is a partial one. With i * 7 alone the bytes
  // would repeat every 256; i / 251 shifts them, so byte 256 is 1 where byte 0 is 0, and misplaced
  // data is easier to notice.
  for (std::size_t i = 0; large.size() < 3 * texturecopy::kCopyPieceSize + 17; ++i)
    large += static_cast<char>(i * 7 + i / 251);
  WriteFile(images.Path() / "large.png", large);
  SetTextureFolder(textures.Text());

  // The limit falls five bytes into the third piece, so the failure comes after two pieces have
  // already been written.
  platform::testing::LimitFileWrites(2 * texturecopy::kCopyPieceSize + 5);
  AddMap(images.Inside("large.png"));
  platform::testing::LimitFileWrites(SIZE_MAX);
  EXPECT_THAT(Messages(), ElementsAre("CMaterial::SetTexture - Can write texture file \"" +
                                          textures.Inside("large.png") + "\" errno=" + std::to_string(ENOSPC),
                                      ErrorTextLine(ENOSPC)));
  // The data already written must be gone too; the call below needs the name free to make its
  // copy.
  EXPECT_THAT(textures.Entries(), IsEmpty());

  ClearMessages();
  AddMap(images.Inside("large.png"));
  EXPECT_THAT(Messages(), IsEmpty());
  // Index 1, because the failed call also added a map, with the host's path, at index 0.
  EXPECT_EQ(MapPath(1), textures.Inside("large.png"));
  EXPECT_EQ(ReadFile(textures.Path() / "large.png"), large);
}

}  // namespace
}  // namespace materialtest
