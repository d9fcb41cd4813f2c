// Formatting, the strict UTF-8 / UTF-16 conversions, the scene SDK string, the date, and the
// export that fills a library string from UTF-16.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "RaZuzozEderad.h"
#include "logfixture.h"
#include "texttools.h"

namespace foundation {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The whole line that a conversion logs when it catches its own failure. Tests compare it in full,
// so a change of wording in the library has to be made here too.
const char* const kBadUtf8 = "Utf8ToUtf16 - Caught exception \"bad conversion\"";
const char* const kBadUtf16 = "Utf16ToUtf8 - Caught exception \"bad conversion\"";

// ---- Formatting ----

using FormatTest = LogTest;

TEST_F(FormatTest, FillsTheConversionsOfTheFormat) {
  EXPECT_EQ(StringFormat("%d objects deleted", 3), "3 objects deleted");
  EXPECT_EQ(StringFormat("%s - %s", "CSynchronizer::CreateDataNode", "Parent node not found"),
            "CSynchronizer::CreateDataNode - Parent node not found");
  EXPECT_EQ(StringFormat("%s", ""), "");
}

// Where the stack buffer ends: a NUL that a conversion puts into the text cuts it only while the
// text fits the buffer (one pass); a longer text is formatted again into a string of its length.
struct FormatLengthCase {
  const char* name;
  std::size_t padding;  // 'x' characters after the NUL
  std::string expected;
};

// "%c%s" with the character 0 gives one NUL and then the padding. 1 + 10239 = 10240 bytes still
// take one pass and end at the NUL, so the result is empty; 1 + 10240 = 10241 bytes take the
// second pass and keep the NUL and everything after it.
TEST_F(FormatTest, FormatsUpTo10240BytesInOnePassAndLongerTextsInTwo) {
  const FormatLengthCase cases[] = {
      {"10240 bytes: one pass, cut at the NUL", 10239, ""},
      {"10241 bytes: two passes, the full length", 10240, std::string(1, '\0') + std::string(10240, 'x')},
  };
  for (const FormatLengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string padding(c.padding, 'x');
    EXPECT_EQ(StringFormat("%c%s", 0, padding.c_str()), c.expected);
  }
  // Without a NUL in the text the number of passes must not show: the last length of one pass, the
  // first of two and one far beyond come back unchanged.
  const std::size_t lengths[] = {10240, 10241, 30000};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string text(length, 'y');
    EXPECT_EQ(StringFormat("%s", text.c_str()), text);
  }
}

// The 20000 characters force the second pass. A va_list that one pass has read cannot be read
// again, so the second needs its own copy; otherwise 17, the text or 42 would come out wrong.
TEST_F(FormatTest, TheSecondPassReadsEveryArgumentFromTheStart) {
  std::string middle(20000, 'm');
  EXPECT_EQ(StringFormat("%d<%s>%d", 17, middle.c_str(), 42), "17<" + middle + ">42");
}

// Being volatile, the pointer is read at run time, so the compiler cannot see that the format is
// null and warn of it or build on it.
const char* volatile nullFormat = nullptr;

TEST_F(FormatTest, ANullFormatOrAFormattingErrorThrowsAndLogsNothing) {
  try {
    StringFormat(nullFormat, 0);  // an argument: clang warns of a lone non-literal format
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "vStringFormat - inFmt is null");
  }
#if !defined(_WIN32)
  // The wide character makes vsnprintf return a negative number, which must become an exception
  // and not a length. On Windows wchar_t has 16 bits and cannot hold this value, hence the
  // condition.
  try {
    // A character beyond Unicode has no multibyte form.
    StringFormat("%ls", L"\x7FFFFFFF");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "vStringFormat - vsnprintf return an error");
  }
#endif
  // Formatting leaves its failures to the caller, unlike the conversions below, which log a bad
  // sequence themselves.
  EXPECT_THAT(sink.Messages(), IsEmpty());
}

// ---- UTF-8 to UTF-16 ----

struct Utf8Case {
  const char* name;
  const char* input;
  U16String expected;  // unused for an ill-formed input
};

using ConversionTest = LogTest;

// The cases sit on the edges of each sequence length and on both sides of the surrogates. For the
// pair, U+1D11E - 0x10000 = 0xD11E; its upper bits 0x34 give 0xD834 and its lower ten bits 0x11E
// give 0xDD1E.
TEST_F(ConversionTest, Utf8ToUtf16ConvertsEveryWellFormedSequence) {
  const Utf8Case cases[] = {
      {"empty", "", Units({})},
      {"ASCII", "Abc 09~", W(u"Abc 09~")},
      {"smallest two-byte", "\xC2\x80", Units({0x0080})},
      {"two-byte", "\xC3\xA9", Units({0x00E9})},
      {"largest two-byte", "\xDF\xBF", Units({0x07FF})},
      {"smallest three-byte", "\xE0\xA0\x80", Units({0x0800})},
      {"euro sign", "\xE2\x82\xAC", Units({0x20AC})},
      {"last before the surrogates", "\xED\x9F\xBF", Units({0xD7FF})},
      {"first after the surrogates", "\xEE\x80\x80", Units({0xE000})},
      {"largest three-byte", "\xEF\xBF\xBF", Units({0xFFFF})},
      {"a byte-order mark is kept", "\xEF\xBB\xBFx", Units({0xFEFF, 'x'})},
      {"smallest four-byte", "\xF0\x90\x80\x80", Units({0xD800, 0xDC00})},
      {"four-byte", "\xF0\x9D\x84\x9E", Units({0xD834, 0xDD1E})},
      {"largest code point", "\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
      {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9Ez", Units({'a', 0xE9, 0x20AC, 0xD834, 0xDD1E, 'z'})},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old text shows that the output is replaced and not appended to, even by the empty input.
    U16String output = W(u"old");
    Utf8ToUtf16(c.input, &output, nullptr);
    EXPECT_EQ(output, c.expected);
    EXPECT_EQ(Utf8ToUtf16(c.input), c.expected);
  }
  EXPECT_THAT(sink.Messages(), IsEmpty());
}

// A sequence is refused for its value as well as its shape: E0 9F BF would decode to U+07FF, which
// has the two-byte form DF BF, and F4 90 80 80 to 0x110000, one past the last code point.
TEST_F(ConversionTest, Utf8ToUtf16RejectsEveryIllFormedSequenceWithTheLoggedFailure) {
  const Utf8Case cases[] = {
      {"a lone continuation byte", "\x80", {}},
      {"a continuation byte after ASCII", "ab\xBF", {}},
      {"two-byte sequence cut by the end", "a\xC3", {}},
      {"three-byte sequence cut by the end", "\xE2\x82", {}},
      {"four-byte sequence cut by the end", "\xF0\x9D\x84", {}},
      {"a non-continuation where one is due", "\xC3(", {}},
      {"a lead byte where a continuation is due", "\xE2\xC3\xA9", {}},
      {"overlong NUL", "\xC0\x80", {}},
      {"overlong two-byte lead C1", "\xC1\xBF", {}},
      {"overlong three-byte", "\xE0\x80\xAF", {}},
      {"overlong three-byte at U+07FF", "\xE0\x9F\xBF", {}},
      {"overlong four-byte at U+FFFF", "\xF0\x8F\xBF\xBF", {}},
      {"encoded high surrogate", "\xED\xA0\x80", {}},
      {"encoded low surrogate", "\xED\xBF\xBF", {}},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", {}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {}},
      {"lead byte F5", "\xF5\x80\x80\x80", {}},
      {"byte FE", "\xFE", {}},
      {"byte FF", "x\xFFy", {}},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    // On failure the caller's string keeps its old value whole: the well-formed "ab" before a bad
    // byte does not get into it.
    U16String output = W(u"kept");
    EXPECT_NO_THROW(Utf8ToUtf16(c.input, &output, nullptr));
    EXPECT_EQ(output, W(u"kept"));
    EXPECT_THAT(sink.Messages(), ElementsAre(kBadUtf8));
    // Emptied again, so that the second form has to log its own single line. It has no earlier
    // value to keep and returns an empty string.
    sink.Clear();
    EXPECT_EQ(Utf8ToUtf16(c.input), U16String());
    EXPECT_THAT(sink.Messages(), ElementsAre(kBadUtf8));
  }
}

// ---- UTF-16 to UTF-8 ----

struct Utf16Case {
  const char* name;
  U16String input;
  std::string expected;  // unused for an ill-formed input
};

TEST_F(ConversionTest, Utf16ToUtf8ConvertsEveryWellFormedSequence) {
  const Utf16Case cases[] = {
      {"empty", Units({}), ""},
      {"ASCII", W(u"Abc 09~"), "Abc 09~"},
      {"U+0080", Units({0x0080}), "\xC2\x80"},
      {"U+07FF", Units({0x07FF}), "\xDF\xBF"},
      {"U+0800", Units({0x0800}), "\xE0\xA0\x80"},
      {"U+D7FF", Units({0xD7FF}), "\xED\x9F\xBF"},
      {"U+E000", Units({0xE000}), "\xEE\x80\x80"},
      {"U+FFFF", Units({0xFFFF}), "\xEF\xBF\xBF"},
      {"smallest pair", Units({0xD800, 0xDC00}), "\xF0\x90\x80\x80"},
      {"a pair", Units({0xD834, 0xDD1E}), "\xF0\x9D\x84\x9E"},
      {"largest pair", Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
      {"mixed", Units({'a', 0xE9, 0x20AC, 0xD834, 0xDD1E, 'z'}), "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9Ez"},
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output = "old";
    Utf16ToUtf8(c.input.c_str(), &output, nullptr);
    EXPECT_EQ(output, c.expected);
  }
  EXPECT_THAT(sink.Messages(), IsEmpty());
}

// A high surrogate must be followed at once by a low one. In D800 D800 DC00 the last two units
// would make a pair, but the first has no partner, so the whole text fails.
TEST_F(ConversionTest, Utf16ToUtf8RejectsEveryLoneSurrogateWithTheLoggedFailure) {
  const Utf16Case cases[] = {
      {"high surrogate at the end", Units({'a', 0xD800}), ""},
      {"high surrogate before ASCII", Units({0xDBFF, 'a'}), ""},
      {"two high surrogates", Units({0xD800, 0xD800, 0xDC00}), ""},
      {"lone low surrogate", Units({0xDC00}), ""},
      {"low surrogate after ASCII", Units({'a', 0xDFFF, 'b'}), ""},
      {"pair in the wrong order", Units({0xDC00, 0xD800}), ""},
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    std::string output = "kept";
    EXPECT_NO_THROW(Utf16ToUtf8(c.input.c_str(), &output, nullptr));
    EXPECT_EQ(output, "kept");
    EXPECT_THAT(sink.Messages(), ElementsAre(kBadUtf16));
  }
}

// Zero is left out because it would end the text, and the surrogates because they are no scalar
// values. The largest, 0x10FFFF, gives 0xFFFFF after the subtraction and so the pair DBFF DFFF.
TEST_F(ConversionTest, EveryScalarValueSurvivesTheRoundTrip) {
  U16String all;
  std::size_t utf8Length = 0;
  for (std::uint32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    if (c < 0x10000) {
      all += static_cast<U16>(c);
    } else {
      all += static_cast<U16>(0xD800 + ((c - 0x10000) >> 10));
      all += static_cast<U16>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    // Counts what UTF-8 needs: 127 * 1 + 1920 * 2 + 61440 * 3 + 1048576 * 4 = 4382591 bytes. The
    // comparison catches an encoding that is wrong in length yet reads back correctly, such as a
    // pair written as two three-byte sequences.
    utf8Length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  std::string narrow;
  Utf16ToUtf8(all.c_str(), &narrow, nullptr);
  EXPECT_EQ(narrow.size(), utf8Length);
  EXPECT_EQ(Utf8ToUtf16(narrow.c_str()), all);
  EXPECT_THAT(sink.Messages(), IsEmpty());
}

// The default stands in for a null input alone; a given input wins over it. With neither, the
// conversion throws to its caller and logs nothing.
TEST_F(ConversionTest, NullArgumentsThrowOutsideTheLoggedPathOrTakeTheDefault) {
  U16String wide = W(u"old");
  std::string narrow = "old";

  Utf8ToUtf16(nullptr, &wide, W(u"default").c_str());
  EXPECT_EQ(wide, W(u"default"));
  Utf8ToUtf16("given", &wide, W(u"default").c_str());
  EXPECT_EQ(wide, W(u"given"));
  // An empty default is a default: it replaces "old", where a null one would throw.
  Utf16ToUtf8(nullptr, &narrow, "");
  EXPECT_EQ(narrow, "");
  Utf16ToUtf8(W(u"given").c_str(), &narrow, "default");
  EXPECT_EQ(narrow, "given");

  // The lambdas capture nothing, so they convert to plain function pointers and each builds the
  // output it needs itself.
  struct NullCase {
    const char* name;
    void (*call)();
    const char* expected;  // null: any text
  };
  const NullCase cases[] = {
      {"Utf8ToUtf16 without input or default",
       [] {
         U16String out;
         Utf8ToUtf16(nullptr, &out, nullptr);
       },
       "Utf8ToUtf16 - string is null"},
      {"Utf8ToUtf16 result form with a null input", [] { Utf8ToUtf16(nullptr); },
       "Utf8ToUtf16 - string is null"},
      {"Utf8ToUtf16 without output", [] { Utf8ToUtf16("x", nullptr, nullptr); }, nullptr},
      {"Utf16ToUtf8 without input or default",
       [] {
         std::string out;
         Utf16ToUtf8(nullptr, &out, nullptr);
       },
       "Utf16ToUtf8 - string is null"},
      {"Utf16ToUtf8 without output", [] { Utf16ToUtf8(W(u"x").c_str(), nullptr, nullptr); },
       "Utf16ToUtf8 - outString is null"},
      {"ToQuenlixString with a null text", [] { ToQuenlixString(static_cast<const char*>(nullptr)); },
       "Utf8ToUtf16 - string is null"},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      if (c.expected != nullptr) {
        EXPECT_STREQ(e.what(), c.expected);
      }
    }
  }
  EXPECT_THAT(sink.Messages(), IsEmpty());
}

// ---- The scene SDK string ----

TEST_F(ConversionTest, ToQuenlixStringHoldsTheUtf16FormOrIsEmptyAfterTheLoggedFailure) {
  const U16String expected = Units({'h', 0xE9, 0xD834, 0xDD1E});
  quenlix::CXWString fromPointer = ToQuenlixString("h\xC3\xA9\xF0\x9D\x84\x9E");
  quenlix::CXWString fromString = ToQuenlixString(std::string("h\xC3\xA9\xF0\x9D\x84\x9E"));
  // The first string is read by its length and the second up to its terminator, so both the length
  // and the closing zero are checked.
  EXPECT_EQ(U16String(fromPointer.GetBuffer(), fromPointer.GetLength()), expected);
  EXPECT_EQ(U16String(fromString.GetBuffer()), expected);
  EXPECT_THAT(sink.Messages(), IsEmpty());

  quenlix::CXWString bad = ToQuenlixString("\xC0\x80");
  EXPECT_TRUE(bad.IsEmpty());
  // Even the empty string has a buffer to read, which holds just the terminator.
  EXPECT_EQ(bad.GetBuffer()[0], 0);
  EXPECT_THAT(sink.Messages(), ElementsAre(kBadUtf8));
}

// ---- The date ----

using DateTest = LogTest;

// Makes the expected text through the same two platform calls, but for a time that the test
// chooses. The asctime form takes 26 bytes with its terminator, so 64 are ample.
std::string AscTimeOf(std::time_t when) {
  std::tm local{};
  EXPECT_TRUE(platform::LocalTime(when, &local));
  char buffer[64];
  EXPECT_TRUE(platform::AscTime(local, buffer, sizeof buffer));
  return buffer;
}

TEST_F(DateTest, IsTheCurrentLocalTimeInAsctimeFormWithItsNewline) {
  std::time_t before = std::time(nullptr);
  std::string text = GetDateTimeString();
  std::time_t after = std::time(nullptr);

  // 24 characters, as in "Thu Jan  1 00:00:00 1970", and the newline.
  EXPECT_EQ(text.size(), 25u);
  EXPECT_THAT(text, FullyMatches(std::string(kDatePattern) + "\n"));
  // The clock may tick during the call, so the text may belong to the reading before it or to the
  // one after.
  EXPECT_TRUE(text == AscTimeOf(before) || text == AscTimeOf(after)) << text;
}

TEST_F(DateTest, AFailingConversionRaisesTheAssertionFailureInTexttools) {
  struct FailCase {
    const char* name;
    void (*arm)();
  };
  const FailCase cases[] = {
      {"local time", &platform::testing::FailNextLocalTime},
      {"asctime formatting", &platform::testing::FailNextAscTime},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Arms a failure for the next call of that one platform function, so it must come right before
    // the call under test. The last line of the test shows that the failure is used up.
    c.arm();
    try {
      GetDateTimeString();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      // The line number in the message may be any, so edits to the source do not break the test;
      // the path and the form may not change.
      EXPECT_THAT(e.what(), FullyMatches("Assertion failed at \"native/sources/texttools\\.cpp:[0-9]+\""));
    }
  }
  EXPECT_THAT(GetDateTimeString(), FullyMatches(std::string(kDatePattern) + "\n"));
}

// ---- RaZuzozEderad_SetString ----

struct SetStringCase {
  const char* name;
  bool nullText;
  U16String text;
  std::string expected;
  std::vector<std::string> lines;
};

// The two failures are logged by different hands: a null text throws out of the conversion and the
// export catches it under its own name, while a lone surrogate is caught and logged inside the
// conversion. Neither reaches the caller as an exception.
TEST_F(ConversionTest, SetStringFillsTheTargetOrKeepsItAfterTheLoggedFailure) {
  const SetStringCase cases[] = {
      {"text", false, Units({'h', 0xE9, ' ', 0xD834, 0xDD1E}), "h\xC3\xA9 \xF0\x9D\x84\x9E", {}},
      {"empty text", false, Units({}), "", {}},
      {"null text",
       true,
       {},
       "old",
       {"RaZuzozEderad_SetString - Caught exception \"Utf16ToUtf8 - string is null\""}},
      {"lone surrogate", false, Units({'a', 0xD800}), "old", {kBadUtf16}},
  };
  for (const SetStringCase& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    std::string target = "old";
    RaZuzozEderad_SetString(&target, c.nullText ? nullptr : c.text.c_str());
    EXPECT_EQ(target, c.expected);
    EXPECT_EQ(sink.Messages(), c.lines);
  }
}

}  // namespace
}  // namespace foundation
