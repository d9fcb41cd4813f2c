// What the foundation tests watch: the debugger output (support/logcapture.h), the debug sink
// and the log file, and a fixture that leaves the process-wide log state as it found it (no
// file, no sink, no limit).
#ifndef RZ_TESTS_FOUNDATION_LOGFIXTURE_H
#define RZ_TESTS_FOUNDATION_LOGFIXTURE_H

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
#include "support/files.h"
#include "support/logcapture.h"
#include "support/sandboxfolder.h"

namespace foundation {

using platform::U16;
using platform::U16String;
using rztest::DebuggerCapture;
using rztest::DebuggerText;
using rztest::ReadFile;
using rztest::SandboxFolder;
using rztest::SplitLines;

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
  SandboxFolder temp{"rz-foundation"};
};

}  // namespace foundation

#endif  // RZ_TESTS_FOUNDATION_LOGFIXTURE_H
