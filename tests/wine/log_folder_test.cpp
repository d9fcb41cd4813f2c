// RaZuzozEderad_Initialize's log folder with Windows paths, where only the backslash counts as a
// separator: "D:\logs" and "D:\logs\" both give D:\logs\dizadi.log, "D:/logs/" gives
// "D:/logs/\dizadi.log", and an empty folder gives dizadi.log in the current folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "debugout.h"
#include "platform.h"
#include "support/files.h"
#include "support/logcapture.h"

namespace {

using rztest::ReadFile;

// Converts each wide character on its own, which suits the plain ASCII folder names used here; the
// result goes only into failure messages.
std::string Narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

// The call returns the length without the terminating null, so the string holds exactly the
// characters of the path.
std::wstring CurrentFolder() {
  wchar_t buffer[MAX_PATH];
  DWORD length = ::GetCurrentDirectoryW(MAX_PATH, buffer);
  return std::wstring(buffer, length);
}

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    startFolder_ = CurrentFolder();
    sandbox_ = startFolder_ + L"\\wine-log-folder";
    // Leftovers of an interrupted run go first, so each test starts with no dizadi.log in the
    // sandbox.
    std::filesystem::remove_all(sandbox_);
    std::filesystem::create_directories(sandbox_ + L"\\logs");
    std::filesystem::create_directories(sandbox_ + L"\\current");
    debugger.Clear();
  }

  void TearDown() override {
    // The log and the current folder are let go before the removal below, since Windows does not
    // delete a directory that is a process's current one, and one test moves into the sandbox.
    DIZAdi::OpenLogFile(nullptr);
    ::SetCurrentDirectoryW(startFolder_.c_str());
    // With an error code remove_all does not throw for a file system error, so a failed cleanup
    // does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(sandbox_, ignored);
  }

  bool DebugOutputHas(const std::string& text) const { return debugger.AnyTextHolds(text); }

  rztest::DebuggerCapture debugger;
  std::wstring startFolder_;
  std::wstring sandbox_;
};

// The folders are meant to fail: the message about the failed open quotes the path that was built,
// which makes the joining rule visible. Initialize is still expected to return 0.
TEST_F(LogFolder, OnlyTheBackslashEndsAFolderThatCannotBeOpened) {
  struct Case {
    const wchar_t* folder;
    const char* logPath;
  };
  const Case cases[] = {
      {L"D:\\logs", "D:\\logs\\dizadi.log"},
      {L"D:\\logs\\", "D:\\logs\\dizadi.log"},
      {L"D:/logs/", "D:/logs/\\dizadi.log"},
      {L"D:\\logs/", "D:\\logs/\\dizadi.log"},
  };
  // If the folder existed, the open could succeed and the message searched for below would not
  // appear.
  ASSERT_EQ(::GetFileAttributesW(L"D:\\logs"), INVALID_FILE_ATTRIBUTES) << "D:\\logs must not exist here";
  for (const Case& c : cases) {
    debugger.Clear();
    EXPECT_EQ(RaZuzozEderad_Initialize(L"C:\\addin", c.folder), 0);
    EXPECT_TRUE(DebugOutputHas(std::string("OpenLogFile - Can't open \"") + c.logPath + "\""))
        << Narrow(c.folder) << " should give " << c.logPath;
  }
}

TEST_F(LogFolder, EachSpellingOfAFolderWritesTheSameFile) {
  std::wstring logs = sandbox_ + L"\\logs";
  std::wstring forward = logs;
  for (wchar_t& c : forward) {
    if (c == L'\\')
      c = L'/';
  }
  // "X:/sandbox/logs/" becomes "X:/sandbox/logs/\dizadi.log", which Windows opens as the same file.
  const std::wstring folders[] = {logs, logs + L"\\", forward + L"/"};
  for (const std::wstring& folder : folders) {
    // Without this, a spelling that wrote nothing would pass on the file left by the one before
    // it.
    std::filesystem::remove(logs + L"\\dizadi.log");
    debugger.Clear();
    EXPECT_EQ(RaZuzozEderad_Initialize(L"C:\\addin", folder.c_str()), 0);
    DIZAdi::OpenLogFile(nullptr);
    std::string log = ReadFile(logs + L"\\dizadi.log");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(log.rfind("Log file start at ", 0), 0u) << Narrow(folder) << ": " << log;
    EXPECT_NE(log.find("Addin folder is \"C:\\addin\"\n"), std::string::npos)
        << Narrow(folder) << ": " << log;
    EXPECT_FALSE(DebugOutputHas("Can't open")) << Narrow(folder);
  }
}

TEST_F(LogFolder, AnEmptyFolderWritesIntoTheCurrentFolder) {
  std::wstring current = sandbox_ + L"\\current";
  // Fatal, because otherwise the log would land in the folder the tests were started from.
  ASSERT_NE(::SetCurrentDirectoryW(current.c_str()), 0);
  EXPECT_EQ(RaZuzozEderad_Initialize(L"C:\\addin", L""), 0);
  DIZAdi::OpenLogFile(nullptr);
  std::string log = ReadFile(current + L"\\dizadi.log");
  EXPECT_EQ(log.rfind("Log file start at ", 0), 0u) << log;
  EXPECT_FALSE(DebugOutputHas("Can't open"));
}

}  // namespace
