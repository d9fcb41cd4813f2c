// What the foundation tests watch: the debugger output, the debug sink and the log file, and a
// fixture that leaves the process-wide log state as it found it (no file, no sink, no limit).
#ifndef RZ_TESTS_FOUNDATION_LOGCAPTURE_H
#define RZ_TESTS_FOUNDATION_LOGCAPTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "debugout.h"
#include "platform.h"

namespace foundation {

using platform::U16;
using platform::U16String;

// One text that reached the debugger output: the wide form arrives converted to UTF-8.
struct DebuggerText {
  std::string text;
  bool wide;
};

// Captures the debugger output from construction to destruction.
class DebuggerCapture {
 public:
  DebuggerCapture();
  ~DebuggerCapture();
  DebuggerCapture(const DebuggerCapture&) = delete;
  DebuggerCapture& operator=(const DebuggerCapture&) = delete;

  std::vector<DebuggerText> Texts() const;
  void Clear();
};

// A debug sink that records each message it receives. Safe to call from several threads.
class RecordingSink : public DIZAdi::CDebugOut {
 public:
  void OutputText(const char* text) override;
  std::vector<std::string> Messages() const;
  void Clear();

 private:
  mutable std::mutex mutex;
  std::vector<std::string> messages;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path; }
  // The folder's path as UTF-8 text, with no trailing separator.
  std::string Text() const;

 private:
  std::filesystem::path path;
};

// The whole content of a file, bytes unchanged; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);
// The lines of text, split at each LF; a text that ends in LF gives no empty last line.
std::vector<std::string> SplitLines(const std::string& text);

// UTF-16 text from code units, whatever the platform's 16-bit character type.
U16String Units(std::initializer_list<std::uint16_t> units);
U16String W(const char16_t* text);

// The date and time of the log's start and close lines, without their newline.
extern const char* const kDatePattern;

// The whole text matches the ECMAScript pattern (the same engine on every platform).
MATCHER_P(FullyMatches, pattern, "matches the pattern " + ::testing::PrintToString(std::string(pattern))) {
  return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

// Leaves no log file open, no sink set and no write limit, before and after each test; the
// debugger output is captured and a recording sink is the debug sink while the test runs.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static void ResetLogState();

  // The path of a log file in the test's folder, as UTF-8.
  std::string LogPath(const char* name = "dizadi.log") const;

  DebuggerCapture debugger;
  RecordingSink sink;
  TempFolder temp;
};

}  // namespace foundation

#endif  // RZ_TESTS_FOUNDATION_LOGCAPTURE_H
