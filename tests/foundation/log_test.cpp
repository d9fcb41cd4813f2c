// The log file, the debug sink, the debugger output and the failure primitives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "debugout.h"
#include "logfixture.h"
#include "platform.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace foundation {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The result is a regular expression, not literal text: FullyMatches tests a whole line against
// it. Text added here must have its special characters escaped.
std::string StartLine() {
  return std::string("Log file start at ") + kDatePattern;
}
std::string CloseLine() {
  return std::string("Log file closed at ") + kDatePattern;
}

// Compares the form as well as the text, so a message sent narrow instead of wide fails even when
// its characters are the same. With the empty description, gMock builds the failure text from the
// matcher's name and arguments.
MATCHER_P2(IsDebuggerText, text, wide, "") {
  return arg.text == text && arg.wide == wide;
}

using LogFileTest = LogTest;

TEST_F(LogFileTest, StartsWithTheDatedStartLineAndAnEmptyLineThenOneLfEndedLinePerMessage) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  DIZAdi::Printf2DB(2, "first message");
  DIZAdi::Printf2DB(1, "%d objects deleted", 3);

  std::string content = ReadFile(temp.Path() / "dizadi.log");
  // A text-mode stream on Windows would turn each LF into CR LF, so the whole content is searched,
  // not just the line ends.
  EXPECT_EQ(content.find('\r'), std::string::npos);
  ASSERT_EQ(content.back(), '\n');
  std::vector<std::string> lines = SplitLines(content);
  // Start line, empty line and two messages make four. This is an ASSERT because the indexing
  // below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 4u) << content;
  EXPECT_THAT(lines[0], FullyMatches(StartLine()));
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "first message");
  EXPECT_EQ(lines[3], "3 objects deleted");
}

// Levels 1 and 2 are both sent with the same text, so any difference between the outputs would
// come from the level. Only the debugger copy carries a newline in its text; the sink gets the
// bare message.
TEST_F(LogFileTest, EveryMessageReachesTheSinkAndTheDebuggerOutputAlikeWhateverItsLevel) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  DIZAdi::Printf2DB(1, "same text");
  DIZAdi::Printf2DB(2, "same text");

  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "same text", "same text"));
  EXPECT_THAT(sink.Messages(), ElementsAre("same text", "same text"));
  EXPECT_THAT(debugger.Texts(),
              ElementsAre(IsDebuggerText("same text\n", true), IsDebuggerText("same text\n", true)));
}

TEST_F(LogFileTest, ANewFileClosesTheOldOneWithItsDatedCloseLine) {
  // Local to the test, so it is destroyed before the fixture's TearDown runs, while the second log
  // file would still be open in it.
  SandboxFolder other;
  std::string first = LogPath();
  std::string second = (other.Path() / "dizadi.log").u8string();
  DIZAdi::OpenLogFile(first.c_str());
  DIZAdi::Printf2DB(2, "in the first file");
  DIZAdi::OpenLogFile(second.c_str());
  DIZAdi::Printf2DB(2, "in the second file");

  // The last, empty element means that the close line is followed by a second LF, just as the
  // start line is followed by an empty line.
  EXPECT_THAT(SplitLines(ReadFile(first)),
              ElementsAre(FullyMatches(StartLine()), "", "in the first file", FullyMatches(CloseLine()), ""));
  EXPECT_THAT(SplitLines(ReadFile(second)), ElementsAre(FullyMatches(StartLine()), "", "in the second file"));
  // The start and close lines go to the file alone.
  EXPECT_THAT(sink.Messages(), ElementsAre("in the first file", "in the second file"));
  ResetLogState();  // before the second folder goes
}

// The second open empties the file, so the first start line, its message and the close line
// written in between are all gone. One start line and "kept" remain.
TEST_F(LogFileTest, OpeningTheSamePathAgainKeepsOnlyTheSecondStart) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  DIZAdi::Printf2DB(2, "lost with the old content");
  DIZAdi::OpenLogFile(LogPath().c_str());
  DIZAdi::Printf2DB(2, "kept");

  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "kept"));
}

TEST_F(LogFileTest, ANullPathOnlyClosesTheCurrentFile) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  DIZAdi::OpenLogFile(nullptr);
  // With no file open the message still goes to the other two outputs, as the checks on the sink
  // and the debugger show.
  DIZAdi::Printf2DB(2, "after the close");

  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", FullyMatches(CloseLine()), ""));
  EXPECT_THAT(sink.Messages(), ElementsAre("after the close"));
  EXPECT_THAT(debugger.Texts(), ElementsAre(IsDebuggerText("after the close\n", true)));
}

TEST_F(LogFileTest, AnUnopenablePathIsReportedToTheSinkAndDebuggerOnlyAndLoggingGoesOn) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  // The parent folder does not exist, so the open fails even though it may create the file itself.
  std::string missing = (temp.Path() / "no such folder" / "dizadi.log").u8string();
  DIZAdi::OpenLogFile(missing.c_str());
  DIZAdi::Printf2DB(2, "still logged");

  std::string cantOpen = "OpenLogFile - Can't open \"" + missing + "\"";
  EXPECT_THAT(sink.Messages(), ElementsAre(cantOpen, "still logged"));
  std::vector<DebuggerText> texts = debugger.Texts();
  // One failed open gives two debugger texts, the system's and the log's own, and the later
  // message gives the third. The sink gets only the last two.
  ASSERT_EQ(texts.size(), 3u);
  // The system's text for the error, narrow and unchanged, comes first.
  EXPECT_FALSE(texts[0].wide);
  // The wording depends on the system and its language, so it is only required to be present.
  EXPECT_FALSE(texts[0].text.empty());
  EXPECT_THAT(texts[1], IsDebuggerText(cantOpen + "\n", true));
  EXPECT_THAT(texts[2], IsDebuggerText("still logged\n", true));
  // The previous file was closed before the attempt and received nothing after it.
  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", FullyMatches(CloseLine()), ""));
}

// Only a regular file is a log: whatever else has the log's name is neither waited for nor
// written to, and logging goes on without a file.
TEST_F(LogFileTest, ALogNameThatIsNoRegularFileIsRefusedAtOnce) {
  struct Case {
    // Used only in the trace, to tell which case failed.
    std::string what;
    std::string path;
  };
  std::filesystem::create_directory(temp.Path() / "folder");
  std::vector<Case> cases = {{"a folder", (temp.Path() / "folder").u8string()}};
#if defined(_WIN32)
  cases.push_back({"the NUL device", (temp.Path() / "NUL").u8string()});
#else
  // No process reads this FIFO. A blocking open for writing would wait for a reader, so a wrong
  // open hangs the test instead of failing it.
  ASSERT_EQ(::mkfifo((temp.Path() / "fifo").c_str(), 0600), 0);
  cases.push_back({"a FIFO", (temp.Path() / "fifo").u8string()});
  cases.push_back({"/dev/null", "/dev/null"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's recorders live through all cases. Without clearing, the second case would also
    // see the two messages of the first.
    sink.Clear();
    debugger.Clear();

    DIZAdi::OpenLogFile(c.path.c_str());
    DIZAdi::Printf2DB(2, "still logged");

    std::string cantOpen = "OpenLogFile - Can't open \"" + c.path + "\"";
    EXPECT_THAT(sink.Messages(), ElementsAre(cantOpen, "still logged"));
  }
#if !defined(_WIN32)
  // The refusal must leave the FIFO in place, neither deleted nor replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(temp.Path() / "fifo"));
#endif
  DIZAdi::OpenLogFile(nullptr);
}

// A FIFO with a reader at the other end is still no log file: nothing reaches the reader.
#if !defined(_WIN32)
TEST_F(LogFileTest, AFifoWithAReaderGetsNoLogLine) {
  std::filesystem::path fifo = temp.Path() / "dizadi.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets the open return although nobody has the other end open for writing, and keeps
  // the read below from waiting.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  DIZAdi::OpenLogFile(fifo.u8string().c_str());
  DIZAdi::Printf2DB(2, "not for the reader");

  char byte;
  // Zero is end of file: no byte is queued and no writer holds the FIFO. With a writer still
  // connected, an empty FIFO would give -1 here.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  EXPECT_THAT(sink.Messages(),
              ElementsAre("OpenLogFile - Can't open \"" + fifo.u8string() + "\"", "not for the reader"));
}
#endif

TEST_F(LogFileTest, AFailedWriteIsReportedOnTheDebuggerOutputAndTheMessageStillGoesOn) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  DIZAdi::Printf2DB(2, "before");  // flushes the start line too
  // Of "cut short" and its newline only the first four bytes, "cut ", reach the file. No LF
  // follows them, so the next message continues the same line and the file ends in "cut after".
  platform::testing::LimitFileWrites(4);
  DIZAdi::Printf2DB(2, "cut short");
  platform::testing::LimitFileWrites(SIZE_MAX);
  DIZAdi::Printf2DB(2, "after");

  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "before", "cut after"));
  EXPECT_THAT(sink.Messages(), ElementsAre("before", "cut short", "after"));
  // The error text is narrow and comes before the wide copy of the message that failed, because
  // the file is written first.
  EXPECT_THAT(debugger.Texts(),
              ElementsAre(IsDebuggerText("before\n", true),
                          IsDebuggerText("Printf2DB - Error when writting to log\n", false),
                          IsDebuggerText("cut short\n", true), IsDebuggerText("after\n", true)));
}

TEST_F(LogFileTest, MessagesBeforeAnyFileReachOnlyTheSinkAndTheDebuggerOutput) {
  DIZAdi::Printf2DB(2, "no file yet");
  EXPECT_THAT(sink.Messages(), ElementsAre("no file yet"));
  EXPECT_THAT(debugger.Texts(), ElementsAre(IsDebuggerText("no file yet\n", true)));
}

TEST_F(LogFileTest, WithoutASinkMessagesStillReachTheFileAndTheDebuggerOutput) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  // Replaces the fixture's recording sink, which must therefore stay empty.
  DIZAdi::SetDebugSink(nullptr);
  DIZAdi::Printf2DB(2, "no sink");

  EXPECT_THAT(sink.Messages(), IsEmpty());
  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "no sink"));
  EXPECT_THAT(debugger.Texts(), ElementsAre(IsDebuggerText("no sink\n", true)));
}

// Hides a null format from the compiler's format check.
const char* volatile nullFormat = nullptr;

TEST_F(LogFileTest, AFormatThatFailsGivesOnlyTheCatchLineOnTheDebuggerOutput) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  DIZAdi::Printf2DB(2, "before");
  // Removes the traces of "before", so that the checks below see only what the failing formats
  // produce. The file keeps its line.
  debugger.Clear();
  sink.Clear();

  DIZAdi::Printf2DB(1, nullFormat, 0);  // an argument: clang warns of a lone non-literal format
  std::vector<DebuggerText> expected{{"Printf2DB - Catch an exception\n", false}};
#if !defined(_WIN32)
  // A character beyond Unicode has no multibyte form: the formatting itself reports an error.
  DIZAdi::Printf2DB(1, "%ls", L"\x7FFFFFFF");
  // One catch line is expected for each failing call: two here, one on Windows.
  expected.push_back({"Printf2DB - Catch an exception\n", false});
#endif

  std::vector<DebuggerText> texts = debugger.Texts();
  ASSERT_EQ(texts.size(), expected.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_THAT(texts[i], IsDebuggerText(expected[i].text, false));
  EXPECT_THAT(sink.Messages(), IsEmpty());
  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "before"));
}

// A sink that fails on every message.
class ThrowingSink : public DIZAdi::CDebugOut {
 public:
  void OutputText(const char*) override { throw std::runtime_error("sink failed"); }
};

// The exception shows the order inside Printf2DB: file, then sink, then debugger. What comes
// before the throw is kept and what comes after is skipped, with the catch line in its place.
TEST_F(LogFileTest, ASinkThatThrowsIsCaughtAfterTheFileLineAndSkipsTheDebuggerCopy) {
  ThrowingSink throwing;
  DIZAdi::OpenLogFile(LogPath().c_str());
  DIZAdi::SetDebugSink(&throwing);
  DIZAdi::Printf2DB(2, "reaches the file");
  // The sink is a local of this test and is gone before TearDown, so it must not stay registered.
  DIZAdi::SetDebugSink(nullptr);

  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "reaches the file"));
  EXPECT_THAT(debugger.Texts(), ElementsAre(IsDebuggerText("Printf2DB - Catch an exception\n", false)));
}

TEST_F(LogFileTest, AMessageThatIsNotUtf8GoesToTheFileUnchangedAndItsConversionFailureIsLogged) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  // 0x80 is a continuation byte with no lead byte, so it is invalid UTF-8. The file and the sink
  // take the narrow text as it is; only the debugger copy needs the conversion, which fails and
  // logs its own message through all three outputs.
  DIZAdi::Printf2DB(1, "bad \x80 byte");

  const std::string failure = "Utf8ToUtf16 - Caught exception \"bad conversion\"";
  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "bad \x80 byte", failure));
  EXPECT_THAT(sink.Messages(), ElementsAre("bad \x80 byte", failure));
  // The message's own debugger copy is a bare newline, after the nested failure line.
  EXPECT_THAT(debugger.Texts(),
              ElementsAre(IsDebuggerText(failure + "\n", true), IsDebuggerText("\n", true)));
}

TEST_F(LogFileTest, FlushLogPutsTheUnflushedStartLineOnDisk) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  // The start line waits in the stream until the next flush.
  EXPECT_EQ(ReadFile(temp.Path() / "dizadi.log"), "");
  // Flushes without adding anything: the file then holds just the start line and its empty line.
  DIZAdi::FlushLog();
  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")), ElementsAre(FullyMatches(StartLine()), ""));
}

TEST_F(LogFileTest, AFailingDateWhenClosingRaisesTheAssertionFailureAndKeepsTheFileOpen) {
  DIZAdi::OpenLogFile(LogPath().c_str());
  // Makes the date of the close line fail. The exception leaves OpenLogFile before the file is
  // closed, so the later message still lands in it, with no close line before it.
  platform::testing::FailNextLocalTime();
  try {
    DIZAdi::OpenLogFile(nullptr);
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& e) {
    // The location is where the date is made, not the caller. The line number is left open so that
    // edits to that source do not break the test.
    EXPECT_THAT(e.what(), FullyMatches("Assertion failed at \"native/sources/texttools\\.cpp:[0-9]+\""));
  }
  DIZAdi::Printf2DB(2, "still in the file");
  EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
              ElementsAre(FullyMatches(StartLine()), "", "still in the file"));
}

TEST_F(LogFileTest, AFailingDateWhenStartingRaisesTheAssertionFailureAndLeavesNoFileOpen) {
  // Here the date of the start line fails. The file gets no content and does not become the
  // current log, so the next message reaches the sink but not the file.
  platform::testing::FailNextAscTime();
  EXPECT_THROW(DIZAdi::OpenLogFile(LogPath().c_str()), std::runtime_error);
  DIZAdi::Printf2DB(2, "no file");
  EXPECT_EQ(ReadFile(temp.Path() / "dizadi.log"), "");
  EXPECT_THAT(sink.Messages(), ElementsAre("no file"));
}

// ---- The failure primitives ----

using FailurePrimitiveTest = LogTest;

struct PrimitiveCase {
  const char* name;
  // Both primitives take a file and a line and must not return; this shared signature lets one
  // loop test them.
  void (*raise)(const char* file, int line);
  const char* expected;
};

const PrimitiveCase kPrimitives[] = {
    {"ThrowPointerNull", &DIZAdi::ThrowPointerNull, "Pointer NULL at \"native/sources/example.cpp:42\""},
    {"ThrowAssertionFailed", &DIZAdi::ThrowAssertionFailed,
     "Assertion failed at \"native/sources/example.cpp:42\""},
};

TEST_F(FailurePrimitiveTest, ThrowTheLocatedTextAfterFlushingTheLogAndWriteNothing) {
  for (const PrimitiveCase& c : kPrimitives) {
    SCOPED_TRACE(c.name);
    // Opening the same path again in each round leaves a new start line waiting in the stream.
    // Finding it on disk in the handler proves that this primitive flushed.
    DIZAdi::OpenLogFile(LogPath().c_str());
    sink.Clear();
    debugger.Clear();
    try {
      c.raise("native/sources/example.cpp", 42);
      // Unlike FAIL, this does not return from the test, so the other primitive is still checked.
      ADD_FAILURE() << "returned";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.expected);
      // Flushed before the throw: the start line is on disk, and nothing was added.
      EXPECT_THAT(SplitLines(ReadFile(temp.Path() / "dizadi.log")),
                  ElementsAre(FullyMatches(StartLine()), ""));
    }
    EXPECT_THAT(sink.Messages(), IsEmpty());
    EXPECT_THAT(debugger.Texts(), IsEmpty());
  }
}

TEST_F(FailurePrimitiveTest, CutALongLocationTo999Characters) {
  std::string longFile(2000, 'f');
  try {
    DIZAdi::ThrowAssertionFailed(longFile.c_str(), 7);
    FAIL() << "returned";
  } catch (const std::runtime_error& e) {
    std::string text = e.what();
    // The opening words and the quote take 21 characters, which leaves room for 978 of the 2000
    // letters. The closing part with the quote and the line number 7 is cut off.
    EXPECT_EQ(text.size(), 999u);
    EXPECT_EQ(text, ("Assertion failed at \"" + longFile).substr(0, 999));
  }
}

TEST_F(FailurePrimitiveTest, TheChecksNameTheirSourceFileRelativeToTheRepository) {
  const void* missing = nullptr;
  try {
    RZ_CHECK_POINTER(missing);
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& e) {
    // The whole text must match, so an absolute path from the build machine in front of "tests/"
    // would fail.
    EXPECT_THAT(e.what(), FullyMatches("Pointer NULL at \"tests/foundation/log_test\\.cpp:[0-9]+\""));
  }
  try {
    RZ_ASSERT(missing != nullptr);
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), FullyMatches("Assertion failed at \"tests/foundation/log_test\\.cpp:[0-9]+\""));
  }
}

}  // namespace
}  // namespace foundation
