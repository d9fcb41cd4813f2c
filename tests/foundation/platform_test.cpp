// The platform layer's contract, as the library relies on it: the DLL directory and its test
// hooks, the debugger output, files by UTF-16 path and the time calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "logfixture.h"
#include "platform.h"
#include "texttools.h"

namespace foundation {
namespace {

using ::testing::ElementsAre;

U16String Widen(const std::string& utf8) {
  return platform::WidenLossy(utf8.c_str());
}

// The lossy conversions of paths and hook texts: each ill-formed sequence becomes one U+FFFD, an
// overlong "/" among them, so that no separator hides in one, and what follows is read on.
TEST(LossyTextTest, EachIllFormedSequenceBecomesOneReplacementCharacter) {
  struct Case {
    const char* utf8;
    const char16_t* wide;
  };
  const Case cases[] = {
      {"a\xC3\xA9z", u"a\u00E9z"},     {"\xF0\x9D\x84\x9E", u"\U0001D11E"},
      {"\xC0\xAFx", u"\uFFFDx"},        // an overlong "/"
      {"\xED\xA0\x80x", u"\uFFFDx"},    // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
      {"\xE2\x82x", u"\uFFFDx"},        // cut short
      {"\x80\xFF", u"\uFFFD\uFFFD"},    // no lead byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(Widen(c.utf8), W(c.wide)) << c.utf8;
  EXPECT_EQ(platform::NarrowLossy(Units({'a', 0xDC00, 0xD834, 0xDD1E, 0xD800}).c_str()),
            "a\xEF\xBF\xBD\xF0\x9D\x84\x9E\xEF\xBF\xBD");
}

// Reads the DLL directory into a buffer of `size` units filled with 'z' first.
struct DllDirectoryRead {
  bool ok;
  // Starts as 0xFFFFFFFF, so a call that leaves it unset cannot pass for one that reported a
  // length.
  std::uint32_t length;
  U16String buffer;  // the whole buffer, NUL and all
};

DllDirectoryRead ReadDllDirectory(std::uint32_t size) {
  // The 'z' filling shows which units a call has written: whatever is still 'z' was left alone.
  DllDirectoryRead read{false, 0xFFFFFFFFu, U16String(size, static_cast<U16>('z'))};
  read.ok = platform::GetDllDirectoryW(size, &read.buffer[0], read.length);
  return read;
}

// Leaves the DLL directory at the default search, and no hook armed, after each test.
class DllDirectoryTest : public LogTest {
 protected:
  // The hook is disarmed first, because an armed one could make the restoring call below fail. The
  // base TearDown has to be called explicitly, as this override replaces it.
  void TearDown() override {
    platform::testing::FailSetDllDirectoryCall(0);
    EXPECT_TRUE(platform::SetDllDirectoryW(W(u"").c_str()));
    LogTest::TearDown();
  }
};

TEST_F(DllDirectoryTest, ReadsBackWhatWasSetOrTheSizeNeededWhenTheBufferIsShort) {
  U16String folder = Widen(temp.Text());
  // Counted in 16-bit units without the terminating NUL, which is why the buffer that just fits
  // has one unit more.
  const std::uint32_t length = static_cast<std::uint32_t>(folder.size());
  ASSERT_TRUE(platform::SetDllDirectoryW(folder.c_str()));

  DllDirectoryRead fits = ReadDllDirectory(length + 1);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.length, length);
  // The whole buffer is compared, so the path and a single NUL must fill it exactly.
  EXPECT_EQ(fits.buffer, folder + U16String(1, 0));

  // One unit short: the size needed, NUL included.
  DllDirectoryRead shortBuffer = ReadDllDirectory(length);
  // A short buffer still counts as success. The caller has to notice that the reported length is
  // not below the buffer size: a path of 20 units read into 20 units reports 21.
  EXPECT_TRUE(shortBuffer.ok);
  EXPECT_EQ(shortBuffer.length, length + 1);

  // The empty text restores the default search, which reads back as the empty text.
  ASSERT_TRUE(platform::SetDllDirectoryW(W(u"").c_str()));
  DllDirectoryRead unset = ReadDllDirectory(8);
  // Success with length 0 means that no directory is set, which keeps that state apart from a
  // failed read.
  EXPECT_TRUE(unset.ok);
  EXPECT_EQ(unset.length, 0u);
  EXPECT_EQ(unset.buffer[0], 0);
}

TEST_F(DllDirectoryTest, TheHooksMakeOneReadFailOrMisreportAndTheNthSetFail) {
  U16String first = Widen(temp.Text());
  SandboxFolder other;
  U16String second = Widen(other.Text());
  ASSERT_TRUE(platform::SetDllDirectoryW(first.c_str()));

  platform::testing::FailNextGetDllDirectory();
  DllDirectoryRead failed = ReadDllDirectory(1024);
  EXPECT_FALSE(failed.ok);
  // A failed read leaves the buffer untouched.
  EXPECT_EQ(failed.buffer, U16String(1024, static_cast<U16>('z')));
  EXPECT_TRUE(ReadDllDirectory(1024).ok);  // only once

  platform::testing::ReportNextDllDirectoryLength(5000);
  // The reported length exceeds the 1024 units offered, which lets a test play the case of a path
  // that outgrew the buffer. The next read is truthful again.
  EXPECT_EQ(ReadDllDirectory(1024).length, 5000u);
  EXPECT_EQ(ReadDllDirectory(1024).length, first.size());

  // The second call from now fails and changes nothing; the ones around it succeed.
  platform::testing::FailSetDllDirectoryCall(2);
  EXPECT_TRUE(platform::SetDllDirectoryW(second.c_str()));
  EXPECT_FALSE(platform::SetDllDirectoryW(first.c_str()));
  DllDirectoryRead kept = ReadDllDirectory(1024);
  // Going through c_str() stops at the first NUL and drops the 'z' units that fill the rest of the
  // 1024.
  EXPECT_EQ(U16String(kept.buffer.c_str()), second);
  EXPECT_TRUE(platform::SetDllDirectoryW(first.c_str()));
  EXPECT_EQ(U16String(ReadDllDirectory(1024).buffer.c_str()), first);
}

using DebuggerOutputTest = LogTest;

TEST_F(DebuggerOutputTest, TheHookReceivesBothFormsTheWideOneAsUtf8) {
  platform::OutputDebugStringA("narrow\n");
  // 0xE9 becomes the two bytes C3 A9. The surrogates D834 and DD1E form one character, U+1D11E,
  // which becomes the four bytes F0 9D 84 9E.
  platform::OutputDebugStringW(Units({'w', 0xE9, 0xD834, 0xDD1E, '\n'}).c_str());
  platform::OutputDebugStringA(nullptr);
  // The channel itself never fails: a lone surrogate arrives as U+FFFD.
  platform::OutputDebugStringW(Units({'x', 0xD800}).c_str());

  std::vector<DebuggerText> texts = debugger.Texts();
  // Four calls give three texts, because the null one delivers nothing to the hook.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text, "narrow\n");
  EXPECT_FALSE(texts[0].wide);
  EXPECT_EQ(texts[1].text, "w\xC3\xA9\xF0\x9D\x84\x9E\n");
  EXPECT_TRUE(texts[1].wide);
  EXPECT_EQ(texts[2].text, "x\xEF\xBF\xBD");
}

#if !defined(_WIN32)
// The echo is decided once per process, so each case runs in a fresh one.
class DebuggerEchoTest : public ::testing::Test {
 protected:
  // This style runs the test program anew for the child instead of only forking it, so a decision
  // already made in this process is not inherited.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { ::unsetenv("RAZUZOZEDERAD_DEBUG_STDERR"); }
};

// Runs in the child process of a death test. It has to end in exit, since EXPECT_EXIT counts a
// plain return as a failure.
void WriteBothForms() {
  platform::OutputDebugStringA("narrow text\n");
  platform::OutputDebugStringW(Units({'w', 'i', 'd', 'e', ' ', 0xE9, '\n'}).c_str());
  std::fflush(stderr);
  std::exit(0);
}

TEST_F(DebuggerEchoTest, ADeveloperCanEchoTheDebuggerOutputToStderr) {
  ::setenv("RAZUZOZEDERAD_DEBUG_STDERR", "1", 1);
  // The anchors make the pattern cover all of stderr: both texts in call order, the wide one as
  // UTF-8, and nothing else.
  EXPECT_EXIT(WriteBothForms(), ::testing::ExitedWithCode(0), "^narrow text\nwide \xC3\xA9\n$");
}

TEST_F(DebuggerEchoTest, WithoutTheEchoNothingReachesStderr) {
  ::unsetenv("RAZUZOZEDERAD_DEBUG_STDERR");
  EXPECT_EXIT(WriteBothForms(), ::testing::ExitedWithCode(0), "^$");
}
#endif

using FileTest = LogTest;

TEST_F(FileTest, FilesAreOpenedMovedAndRemovedByUtf16Path) {
  std::filesystem::path source = temp.Path() / std::filesystem::u8path("s\xC3\xA9\xE2\x82\xAC.png");
  std::filesystem::path target = temp.Path() / "target.png";
  U16String sourceName = Widen(source.u8string());
  U16String targetName = Widen(target.u8string());

  EXPECT_FALSE(platform::PathExists(sourceName.c_str()));
  std::FILE* file = platform::OpenFileForWriting(sourceName.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::WriteFile(file, "data", 4), 4u);
  std::fclose(file);
  EXPECT_TRUE(platform::PathExists(sourceName.c_str()));
  EXPECT_EQ(ReadFile(source), "data");

  // A move never replaces: with the target there, both files stay as they were.
  {
    std::FILE* existing = platform::OpenFileForWriting(targetName.c_str());
    ASSERT_NE(existing, nullptr);
    std::fputs("old", existing);
    std::fclose(existing);
  }
  EXPECT_FALSE(platform::MoveFileNoReplace(sourceName.c_str(), targetName.c_str()));
  EXPECT_EQ(ReadFile(source), "data");
  EXPECT_EQ(ReadFile(target), "old");

  EXPECT_TRUE(platform::RemoveFile(targetName.c_str()));
  EXPECT_FALSE(platform::PathExists(targetName.c_str()));
  EXPECT_TRUE(platform::MoveFileNoReplace(sourceName.c_str(), targetName.c_str()));
  EXPECT_FALSE(platform::PathExists(sourceName.c_str()));
  EXPECT_EQ(ReadFile(target), "data");
  EXPECT_FALSE(platform::RemoveFile(sourceName.c_str()));
}

TEST_F(FileTest, AMissingFileFailsToOpenWithItsErrorNumberAndText) {
  U16String missing = Widen((temp.Path() / "none" / "file").u8string());
  errno = 0;
  EXPECT_EQ(platform::OpenFileForReading(missing.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  char text[512];
  platform::ErrorText(ENOENT, text, sizeof text);
  EXPECT_GT(std::strlen(text), 0u);
  char cut[4] = {'z', 'z', 'z', 'z'};
  platform::ErrorText(ENOENT, cut, sizeof cut);
  EXPECT_EQ(cut[3], '\0');
  EXPECT_EQ(std::string(cut), std::string(text).substr(0, 3));
}

TEST_F(FileTest, LimitedWritesStopAtTheBudgetAsOnAFullDisk) {
  U16String name = Widen((temp.Path() / "limited").u8string());
  std::FILE* file = platform::OpenFileForWriting(name.c_str());
  ASSERT_NE(file, nullptr);
  platform::testing::LimitFileWrites(6);
  EXPECT_EQ(platform::WriteFile(file, "abcd", 4), 4u);
  errno = 0;
  EXPECT_EQ(platform::WriteFile(file, "efgh", 4), 2u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(platform::WriteFile(file, "ijkl", 4), 0u);
  platform::testing::LimitFileWrites(SIZE_MAX);
  EXPECT_EQ(platform::WriteFile(file, "mn", 2), 2u);
  std::fclose(file);
  EXPECT_EQ(ReadFile(temp.Path() / "limited"), "abcdefmn");
}

using TimeTest = LogTest;

TEST_F(TimeTest, AscTimeWritesTheFixedFormAndRefusesAShortBuffer) {
  std::tm when{};
  // The tm fields count years from 1900 and months from 0, so month 1 is February; weekday 4 is
  // Thursday.
  when.tm_year = 2024 - 1900;
  when.tm_mon = 1;
  when.tm_mday = 15;
  when.tm_wday = 4;
  when.tm_hour = 7;
  when.tm_min = 8;
  when.tm_sec = 9;
  char buffer[256];
  ASSERT_TRUE(platform::AscTime(when, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "Thu Feb 15 07:08:09 2024\n");
  // The text has 24 characters and a newline, so with its NUL it needs 26 bytes: this buffer is
  // one short.
  char small[25];
  EXPECT_FALSE(platform::AscTime(when, small, sizeof small));

  std::tm local{};
  EXPECT_TRUE(platform::LocalTime(std::time(nullptr), &local));
  // The hook spoils one call; the one after it works again.
  platform::testing::FailNextLocalTime();
  EXPECT_FALSE(platform::LocalTime(std::time(nullptr), &local));
  EXPECT_TRUE(platform::LocalTime(std::time(nullptr), &local));
}

}  // namespace
}  // namespace foundation
