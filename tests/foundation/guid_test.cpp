// GUID texts, the 16-byte form, its order and the derived object id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "guid.h"
#include "logfixture.h"

namespace foundation {
namespace {

// Fills from byte 0 and leaves the rest zero, so Bytes({0x80}) has 0x80 in byte 0 and fifteen zero
// bytes after it. It takes at most 16 values, since the index is not checked.
Guid Bytes(std::initializer_list<std::uint8_t> bytes) {
  Guid guid{};
  std::size_t i = 0;
  for (std::uint8_t b : bytes)
    guid.bytes[i++] = b;
  return guid;
}

// Parses a copy of text in a buffer of exactly its size, so that the address sanitizer sees any
// read past its NUL.
Guid ParseExact(const char* text) {
  // strlen and memcpy need a real text, so null goes straight to ParseGuid, whose own null
  // handling is what the table tests.
  if (text == nullptr)
    return ParseGuid(nullptr);
  // The size includes the NUL: the nine characters of "00112233-" get a buffer of ten bytes, and
  // reading an eleventh is an error the sanitizer reports.
  std::size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text, size);
  return ParseGuid(copy.get());
}

// Bytes lie in the order of the text, without the swapped first three groups of a Windows GUID
// structure in memory. The definition has to stay above kGuidCases, which copies it while the
// file's objects are initialised in order.
const Guid kExampleBytes =
    Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});

// Both failures arrive as std::runtime_error and differ only in the message, so the test tells
// them apart by its text.
enum class Outcome { Parses, PointerNull, AssertionFailed };

struct GuidCase {
  const char* name;
  const char* text;
  Outcome outcome;
  Guid bytes;         // when it parses
  // The two 8-byte halves, read low byte first, added modulo 2^64. For the worked example
  // 0x7766554433221100 + 0xFFEEDDCCBBAA9988 loses its carry and leaves 0x77553310EECCAA88.
  ObjectId id;        // when it parses
  // Must not be null in a row that parses, because the test builds a std::string from it.
  const char* upper;  // GuidToString of the bytes, when it parses
};

// The parsing rows place single bits to pin down which byte lands where in the id; byte 15, for
// example, becomes the top byte, 0x0100000000000000. The failing rows each break one thing:
// length, a hyphen, a digit or the first character.
const GuidCase kGuidCases[] = {
    {"the worked example", "00112233-4455-6677-8899-aabbccddeeff", Outcome::Parses, kExampleBytes,
     0x77553310EECCAA88ull, "00112233-4455-6677-8899-AABBCCDDEEFF"},
    {"upper case", "00112233-4455-6677-8899-AABBCCDDEEFF", Outcome::Parses, kExampleBytes,
     0x77553310EECCAA88ull, "00112233-4455-6677-8899-AABBCCDDEEFF"},
    {"mixed case", "00112233-4455-6677-8899-aAbBCcdDEeFf", Outcome::Parses, kExampleBytes,
     0x77553310EECCAA88ull, "00112233-4455-6677-8899-AABBCCDDEEFF"},
    {"characters after the 36th are not read", "00112233-4455-6677-8899-aabbccddeeff}trailing",
     Outcome::Parses, kExampleBytes, 0x77553310EECCAA88ull, "00112233-4455-6677-8899-AABBCCDDEEFF"},
    {"all zero", "00000000-0000-0000-0000-000000000000", Outcome::Parses, Bytes({}), 0,
     "00000000-0000-0000-0000-000000000000"},
    {"byte 0 is the low byte of the first half", "01000000-0000-0000-0000-000000000000", Outcome::Parses,
     Bytes({0x01}), 1, "01000000-0000-0000-0000-000000000000"},
    {"byte 8 is the low byte of the second half", "00000000-0000-0000-0100-000000000000", Outcome::Parses,
     Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x01}), 1, "00000000-0000-0000-0100-000000000000"},
    {"byte 15 is the high byte of the second half", "00000000-0000-0000-0000-000000000001", Outcome::Parses,
     Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}), 0x0100000000000000ull,
     "00000000-0000-0000-0000-000000000001"},
    {"the sum wraps", "ffffffff-ffff-ffff-ffff-ffffffffffff", Outcome::Parses,
     Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
     0xFFFFFFFFFFFFFFFEull, "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
    {"null text", nullptr, Outcome::PointerNull, {}, 0, nullptr},
    {"empty text", "", Outcome::AssertionFailed, {}, 0, nullptr},
    {"32 digits without hyphens",
     "00112233445566778899aabbccddeeff",
     Outcome::AssertionFailed,
     {},
     0,
     nullptr},
    {"braces", "{00112233-4455-6677-8899-aabbccddeeff}", Outcome::AssertionFailed, {}, 0, nullptr},
    {"a blank first", " 00112233-4455-6677-8899-aabbccddeeff", Outcome::AssertionFailed, {}, 0, nullptr},
    {"35 characters", "00112233-4455-6677-8899-aabbccddeef", Outcome::AssertionFailed, {}, 0, nullptr},
    {"cut after a hyphen", "00112233-", Outcome::AssertionFailed, {}, 0, nullptr},
    {"cut between the digits of a byte", "0011223", Outcome::AssertionFailed, {}, 0, nullptr},
    {"first hyphen missing",
     "00112233x4455-6677-8899-aabbccddeeff",
     Outcome::AssertionFailed,
     {},
     0,
     nullptr},
    {"second hyphen missing",
     "00112233-445546677-8899-aabbccddeeff",
     Outcome::AssertionFailed,
     {},
     0,
     nullptr},
    {"third hyphen missing",
     "00112233-4455-6677_8899-aabbccddeeff",
     Outcome::AssertionFailed,
     {},
     0,
     nullptr},
    {"fourth hyphen missing",
     "00112233-4455-6677-8899 aabbccddeeff",
     Outcome::AssertionFailed,
     {},
     0,
     nullptr},
    {"hyphen one place early",
     "0011223-34455-6677-8899-aabbccddeeff",
     Outcome::AssertionFailed,
     {},
     0,
     nullptr},
    {"non-digit as a high digit",
     "00112233-4455-6677-8899-aabbccddeegf",
     Outcome::AssertionFailed,
     {},
     0,
     nullptr},
    {"non-digit as a low digit",
     "0011223g-4455-6677-8899-aabbccddeeff",
     Outcome::AssertionFailed,
     {},
     0,
     nullptr},
    {"a letter just past f",
     "00112233-4455-6677-8899-aabbccddeeFG",
     Outcome::AssertionFailed,
     {},
     0,
     nullptr},
};

using GuidTest = LogTest;

TEST_F(GuidTest, ParsesConvertsAndFormatsEveryCaseOfTheTable) {
  for (const GuidCase& c : kGuidCases) {
    SCOPED_TRACE(c.name);
    switch (c.outcome) {
      case Outcome::Parses: {
        Guid guid = ParseExact(c.text);
        // Compares the raw bytes, so that this check does not depend on the operator== used for
        // the round trip below.
        EXPECT_EQ(std::memcmp(guid.bytes, c.bytes.bytes, 16), 0);
        EXPECT_EQ(ToObjectId(guid), c.id);
        EXPECT_EQ(GuidToString(guid), c.upper);
        // The expected answer comes from the row's text, so it is true for the all-zero row alone.
        EXPECT_EQ(IsNullGuid(guid), std::string(c.upper) == "00000000-0000-0000-0000-000000000000");
        EXPECT_TRUE(ParseGuid(GuidToString(guid).c_str()) == guid);
        break;
      }
      case Outcome::PointerNull:
      case Outcome::AssertionFailed: {
        // The source line is matched as any digits, so moving code within guid.cpp does not break
        // the test, while the path and the kind of failure must still match.
        const char* pattern = c.outcome == Outcome::PointerNull
                                  ? "Pointer NULL at \"native/sources/guid\\.cpp:[0-9]+\""
                                  : "Assertion failed at \"native/sources/guid\\.cpp:[0-9]+\"";
        // Only a std::runtime_error is accepted here; an exception of another type passes this
        // handler and fails the test.
        try {
          ParseExact(c.text);
          ADD_FAILURE() << "parsed";
        } catch (const std::runtime_error& e) {
          EXPECT_THAT(e.what(), FullyMatches(pattern));
        }
        break;
      }
    }
  }
  // Failures are exceptions for the caller to log; parsing logs nothing itself.
  EXPECT_THAT(sink.Messages(), ::testing::IsEmpty());
}

// The ids are 1 + 0 and 0 + 1, both 1. Equal ids therefore do not prove equal GUIDs, and code that
// must tell objects apart has to compare the GUIDs.
TEST_F(GuidTest, DifferentGuidsMayShareAnObjectId) {
  Guid first = ParseGuid("01000000-0000-0000-0000-000000000000");
  Guid second = ParseGuid("00000000-0000-0000-0100-000000000000");
  EXPECT_TRUE(first != second);
  EXPECT_EQ(ToObjectId(first), ToObjectId(second));
}

TEST_F(GuidTest, OnlyTheAllZeroGuidIsNull) {
  EXPECT_TRUE(IsNullGuid(Bytes({})));
  // Sets one byte at a time, so a null check that skipped any of the 16 positions would be caught.
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    Guid guid{};
    guid.bytes[i] = 0x01;
    EXPECT_FALSE(IsNullGuid(guid));
  }
}

TEST_F(GuidTest, EveryByteValueFormatsInUpperCaseAndParsesBack) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int value = 0; value < 256; ++value) {
    Guid guid{};
    for (std::uint8_t& b : guid.bytes)
      b = static_cast<std::uint8_t>(value);
    // The high digit comes first: 0xA7 gives kDigits[10] and kDigits[7], the pair "A7".
    std::string pair{kDigits[value >> 4], kDigits[value & 0x0F]};
    std::string expected;
    // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits, 36
    // characters in all.
    for (int i = 0; i < 16; ++i)
      expected += (i == 4 || i == 6 || i == 8 || i == 10 ? "-" : "") + pair;
    ASSERT_EQ(GuidToString(guid), expected);
    ASSERT_TRUE(ParseGuid(expected.c_str()) == guid);
  }
}

TEST_F(GuidTest, OrdersByteWiseFromByteZeroWithUnsignedBytes) {
  // Read as low-byte-first numbers these would be 0xFF00 and 0x0001 and would sort the other way
  // round, so the pair shows that byte 0 decides.
  Guid zeroThenFF = Bytes({0x00, 0xFF});
  Guid oneThenZero = Bytes({0x01, 0x00});
  // As signed bytes 0x80 would be -128 and come before 0x7F, so this pair shows that the
  // comparison is unsigned.
  Guid byte7F = Bytes({0x7F});
  Guid byte80 = Bytes({0x80});
  Guid lastByteHigher = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01});

  EXPECT_TRUE(zeroThenFF < oneThenZero);
  EXPECT_FALSE(oneThenZero < zeroThenFF);
  EXPECT_TRUE(byte7F < byte80);
  EXPECT_FALSE(byte80 < byte7F);
  EXPECT_TRUE(Bytes({}) < lastByteHigher);
  // A GUID must not be less than itself: std::set needs a strict order and would misbehave without
  // one.
  EXPECT_FALSE(byte80 < byte80);
  EXPECT_TRUE(byte80 == Bytes({0x80}));
  // Byte 7 outweighs everything after it.
  Guid byte7 = Bytes({0, 0, 0, 0, 0, 0, 0, 0x01});
  // Differs from byte7 on both sides of the middle: its byte 7 is lower while bytes 8 and 9 are
  // higher, so the first half has to win.
  Guid byte8 = Bytes({0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0xFF});
  EXPECT_TRUE(byte8 < byte7);
  EXPECT_FALSE(byte7 < byte8);

  // Geometry requests go out in this order.
  std::set<Guid> registry{byte80, oneThenZero, zeroThenFF, byte7F};
  // The set was given the GUIDs out of order and is walked in the order of operator<, so the
  // vector shows the sorted sequence.
  std::vector<Guid> order(registry.begin(), registry.end());
  // An ASSERT, because the lines below index four elements; a smaller set would mean that two
  // different GUIDs compared as equivalent.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_TRUE(order[0] == zeroThenFF);
  EXPECT_TRUE(order[1] == oneThenZero);
  EXPECT_TRUE(order[2] == byte7F);
  EXPECT_TRUE(order[3] == byte80);
}

}  // namespace
}  // namespace foundation
