// Two threads logging at once: every message keeps its line end, and the nested logging of a
// failed conversion, in the log itself and in a sink that converts like the synchroniser, goes
// through without a deadlock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "debugout.h"
#include "logfixture.h"
#include "texttools.h"

namespace foundation {
namespace {

// Converts each message to UTF-16 as the synchroniser does before it calls the host.
class ConvertingSink : public DIZAdi::CDebugOut {
 public:
  void OutputText(const char* text) override {
    U16String wide = Utf8ToUtf16(text);
    if (!wide.empty())
      ++converted;
  }
  std::atomic<int> converted{0};
};

constexpr int kMessagesPerThread = 1500;
constexpr int kEveryBadMessage = 10;  // every tenth message is not UTF-8

std::string Message(char thread, int index) {
  std::string text = std::string("thread ") + thread + " message " + std::to_string(index) + " ";
  text.append(1000 + index % 300, thread);
  if (index % kEveryBadMessage == 0)
    text += "\xC0\x80";
  return text;
}

void LogAll(char thread) {
  for (int i = 0; i < kMessagesPerThread; ++i)
    DIZAdi::Printf2DB(2, "%s", Message(thread, i).c_str());
}

using LogThreadsTest = LogTest;

TEST_F(LogThreadsTest, TwoThreadsLoggingAtOnceLeaveEveryLineWhole) {
  ConvertingSink converting;
  DIZAdi::OpenLogFile(LogPath().c_str());
  DIZAdi::SetDebugSink(&converting);

  std::thread first(LogAll, 'a');
  std::thread second(LogAll, 'b');
  first.join();
  second.join();
  DIZAdi::SetDebugSink(nullptr);
  DIZAdi::FlushLog();

  std::map<std::string, int> expected;
  int badMessages = 0;
  for (char thread : {'a', 'b'}) {
    for (int i = 0; i < kMessagesPerThread; ++i) {
      ++expected[Message(thread, i)];
      if (i % kEveryBadMessage == 0)
        ++badMessages;
    }
  }
  // Each bad message fails twice: once in the debugger copy, once in the sink.
  expected["Utf8ToUtf16 - Caught exception \"bad conversion\""] = 2 * badMessages;

  std::vector<std::string> lines = SplitLines(ReadFile(temp.Path() / "dizadi.log"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[0], FullyMatches(std::string("Log file start at ") + kDatePattern));
  EXPECT_EQ(lines[1], "");
  std::map<std::string, int> seen;
  for (std::size_t i = 2; i < lines.size(); ++i)
    ++seen[lines[i]];
  EXPECT_EQ(lines.size() - 2, 2u * kMessagesPerThread + 2u * badMessages);
  EXPECT_TRUE(seen == expected) << "a line was cut or joined with another";
  // The sink saw every message; the bad ones converted to nothing, their failure lines did.
  EXPECT_EQ(converting.converted.load(), 2 * kMessagesPerThread - badMessages + 2 * badMessages);
}

}  // namespace
}  // namespace foundation
