// Library start-up: the two folders, the log file that RaZuzozEderad_Initialize starts, and the
// constant that RaZuzozEderad_GetInfo answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RaZuzozEderad.h"
#include "logfixture.h"
#include "startup.h"
#include "texttools.h"

namespace foundation {
namespace {

using ::testing::ElementsAre;

// Read while the program loads, before any test has started the library.
const int infoBeforeStartUp = RaZuzozEderad_GetInfo();

// A pattern and not a fixed text, because the date differs from run to run. In the file an empty
// line follows it, which the expectations below list as "".
std::string StartLine() {
  return std::string("Log file start at ") + kDatePattern;
}
std::string CloseLine() {
  return std::string("Log file closed at ") + kDatePattern;
}

const char kSeparator = platform::kPathSeparator;
// The other slash, which is no separator to the log folder's rule.
const char kOtherSlash = kSeparator == '/' ? '\\' : '/';

// The line after the add-in folder's: the library's version.
const std::string kVersionLine = std::string("RaZuzozEderad version ") + RZ_VERSION;

// Both converted strings are temporaries that live until the call has returned, so the pointers
// stay valid during it. A std::string cannot carry a null, so the test of null folders calls the
// export directly.
int Initialize(const std::string& addin, const std::string& log) {
  return RaZuzozEderad_Initialize(Utf8ToUtf16(addin.c_str()).c_str(), Utf8ToUtf16(log.c_str()).c_str());
}

using StartupTest = LogTest;

TEST_F(StartupTest, GetInfoAnswersItsConstantBeforeAndAfterStartUp) {
  EXPECT_EQ(infoBeforeStartUp, 5530071);
  EXPECT_EQ(Initialize(temp.Text(), temp.Text()), 0);
  EXPECT_EQ(RaZuzozEderad_GetInfo(), 5530071);
  // The same number in hexadecimal: 0x54 * 65536 + 0x61D7 = 5505024 + 25047 = 5530071.
  EXPECT_EQ(RaZuzozEderad_GetInfo(), 0x5461D7);
}

struct FolderCase {
  const char* name;
  std::string subfolder;       // created in the test's folder; empty: none
  std::string suffix;          // appended to the log folder's text as given
  std::string expectedSuffix;  // what the log folder then ends in
};

TEST_F(StartupTest, TheLogFolderGetsOneTrailingSeparatorAndTheLogFileInIt) {
  const FolderCase cases[] = {
      {"no separator", "logs", "", std::string(1, kSeparator)},
      {"a trailing separator", "logs", std::string(1, kSeparator), std::string(1, kSeparator)},
      {"the other slash is kept and gets a separator", std::string("logs") + kOtherSlash,
       std::string(1, kOtherSlash), std::string(1, kOtherSlash) + kSeparator},
      {"a name beyond ASCII", "l\xC3\xB6gs \xE2\x82\xAC", "", std::string(1, kSeparator)},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    std::string baseName = c.subfolder;
    if (!baseName.empty() && baseName.back() == kOtherSlash)
      baseName.pop_back();
    std::filesystem::path folder = temp.Path() / std::filesystem::u8path(c.subfolder);
    std::filesystem::create_directory(folder);
    std::string given = (temp.Path() / std::filesystem::u8path(baseName)).u8string() + c.suffix;
    // The add-in folder is kept exactly as given, trailing separator or not.
    std::string addin = temp.Text() + kSeparator + "addin" + c.suffix;

    EXPECT_EQ(Initialize(addin, given), 0);

    std::string logFolder = (temp.Path() / std::filesystem::u8path(baseName)).u8string() + c.expectedSuffix;
    EXPECT_EQ(startup::LogFolder(), logFolder);
    EXPECT_EQ(startup::AddinFolder(), addin);
    std::string addinLine = "Addin folder is \"" + addin + "\"";
    EXPECT_THAT(sink.Messages(), ElementsAre(addinLine, kVersionLine));
    EXPECT_THAT(SplitLines(ReadFile(std::filesystem::u8path(logFolder + "dizadi.log"))),
                ElementsAre(FullyMatches(StartLine()), "", addinLine, kVersionLine));
  }
}

// Moves into a folder for the life of the object.
class CurrentFolder {
 public:
  // The initialiser reads the old folder before the body moves away from it; the other way round,
  // the destructor would lead back to the new folder.
  explicit CurrentFolder(const std::filesystem::path& folder) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(previous); }

 private:
  std::filesystem::path previous;
};

TEST_F(StartupTest, AnEmptyLogFolderPutsTheLogFileInTheCurrentFolder) {
  {
    CurrentFolder here(temp.Path());
    EXPECT_EQ(RaZuzozEderad_Initialize(W(u"addin").c_str(), W(u"").c_str()), 0);
    EXPECT_EQ(startup::LogFolder(), "");
    ResetLogState();
  }
  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "Addin folder is \"addin\"", kVersionLine,
                          FullyMatches(CloseLine()), ""));
}

TEST_F(StartupTest, ASecondStartClosesTheOldFileAndTruncatesTheNewOne) {
  SandboxFolder other;
  EXPECT_EQ(Initialize("first", temp.Text()), 0);
  DIZAdi::Printf2DB(2, "first run");
  EXPECT_EQ(Initialize("second", other.Text()), 0);
  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "Addin folder is \"first\"", kVersionLine,
                          "first run", FullyMatches(CloseLine()), ""));
  EXPECT_THAT(SplitLines(ReadFile(other.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "Addin folder is \"second\"", kVersionLine));
  EXPECT_FALSE(std::filesystem::exists(other.Path() / "dizadi.1.log"));

  // The same folder again: the new file is truncated, and the run before is kept beside it,
  // complete with its close line; the one kept before that is replaced.
  for (const char* run : {"third", "fourth"}) {
    EXPECT_EQ(Initialize(run, other.Text()), 0);
    EXPECT_THAT(SplitLines(ReadFile(other.Path() / "dizadi.log")),
                ElementsAre(FullyMatches(StartLine()), "", "Addin folder is \"" + std::string(run) + "\"",
                            kVersionLine));
  }
  EXPECT_THAT(SplitLines(ReadFile(other.Path() / "dizadi.1.log")),
              ElementsAre(FullyMatches(StartLine()), "", "Addin folder is \"third\"", kVersionLine,
                          FullyMatches(CloseLine()), ""));
  ResetLogState();  // before the second folder goes
}

TEST_F(StartupTest, OnlyARegularFileIsKeptAsThePreviousLog) {
  // A folder in the log file's place is left where it is, and opening the log fails as before.
  std::filesystem::create_directory(temp.Path() / "dizadi.log");
  EXPECT_EQ(Initialize("addin", temp.Text()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(temp.Path() / "dizadi.log"));
  EXPECT_FALSE(std::filesystem::exists(temp.Path() / "dizadi.1.log"));
  EXPECT_THAT(sink.Messages(), ElementsAre(::testing::StartsWith("OpenLogFile - Can't open \""),
                                           "Addin folder is \"addin\"", kVersionLine));
}

TEST_F(StartupTest, ANullFolderIsCaughtAndLoggedAndKeepsThePreviousLogOpen) {
  const std::string caught = "RaZuzozEderad_Initialize - Caught exception \"Utf16ToUtf8 - string is null\"";
  EXPECT_EQ(Initialize("first", temp.Text()), 0);
  std::string logFolder = startup::LogFolder();

  // A null log folder: the add-in folder is already replaced.
  EXPECT_EQ(RaZuzozEderad_Initialize(W(u"second").c_str(), nullptr), 0);
  EXPECT_EQ(startup::AddinFolder(), "second");
  EXPECT_EQ(startup::LogFolder(), logFolder);
  // A null add-in folder: nothing changes.
  EXPECT_EQ(RaZuzozEderad_Initialize(nullptr, W(u"elsewhere").c_str()), 0);
  EXPECT_EQ(startup::AddinFolder(), "second");
  EXPECT_EQ(startup::LogFolder(), logFolder);
  DIZAdi::Printf2DB(2, "still the first file");

  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "Addin folder is \"first\"", kVersionLine, caught,
                          caught, "still the first file"));
}

TEST_F(StartupTest, AnUnopenableLogFolderIsReportedAndStartUpGoesOn) {
  std::string missing = (temp.Path() / "missing").u8string();
  EXPECT_EQ(Initialize("addin", missing), 0);
  EXPECT_THAT(sink.Messages(),
              ElementsAre("OpenLogFile - Can't open \"" + missing + kSeparator + "dizadi.log\"",
                          "Addin folder is \"addin\"", kVersionLine));
  EXPECT_FALSE(std::filesystem::exists(temp.Path() / "missing"));
}

}  // namespace
}  // namespace foundation
