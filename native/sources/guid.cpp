#include "guid.h"

#include <string.h>

#include <cstring>

#include "debugout.h"

namespace {

constexpr std::int8_t kNotHex = -1;

// The value of each character as a hex digit, kNotHex for every other character (NUL too).
struct HexDigits {
  std::int8_t value[256];

  constexpr HexDigits() : value() {
    for (int c = 0; c < 256; ++c)
      value[c] = kNotHex;
    for (int d = 0; d < 10; ++d)
      value['0' + d] = static_cast<std::int8_t>(d);
    for (int d = 0; d < 6; ++d) {
      value['a' + d] = static_cast<std::int8_t>(10 + d);
      value['A' + d] = static_cast<std::int8_t>(10 + d);
    }
  }
};

constexpr HexDigits kHexDigits;

int HexDigit(char c) {
  // The cast keeps characters above 127 from becoming negative indexes where char is signed.
  return kHexDigits.value[static_cast<unsigned char>(c)];
}

bool HyphenBefore(int byteIndex) {
  return byteIndex == 4 || byteIndex == 6 || byteIndex == 8 || byteIndex == 10;
}

// The bytes of the text's five groups, 8-4-4-4-12 digits.
constexpr int kGroupBytes[5] = {4, 2, 2, 2, 6};

// Reads count digit pairs from p into out; false at the first character that is no hex digit,
// which is never read past, so a text that ends early stops at its NUL.
bool ReadPairs(const char*& p, std::uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    const int high = HexDigit(p[0]);
    if (high < 0)
      return false;
    const int low = HexDigit(p[1]);
    if (low < 0)
      return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
    p += 2;
  }
  return true;
}

std::uint64_t ReadLittleEndian(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  // Starts at the last byte, so bytes 01 02 followed by six zeros give 0x0201.
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

// The text is read eight characters at a time, each character a byte lane of one 64-bit word
// (SWAR): a host describes hundreds of thousands of nodes, each with GUID texts, and a table
// look-up per digit costs several times this.
constexpr std::uint64_t kLanes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t Load8(const char* text) {
  std::uint64_t word;
  std::memcpy(&word, text, 8);
  return word;
}

std::uint64_t Load4(const char* text) {
  std::uint32_t word;
  std::memcpy(&word, text, 4);
  return word;
}

// The high bit of each lane that holds a hex digit of either case; the others are clear.
std::uint64_t HexLanes(std::uint64_t chars) {
  // For a lane below 0x80, lane + (0x80 - low) has its high bit set when lane >= low, and
  // lane + (0x7F - high) has it clear when lane <= high; no lane carries into the next.
  const std::uint64_t ascii = ~chars & kHighBits;
  const std::uint64_t low7 = chars & ~kHighBits;
  const std::uint64_t digit = (low7 + 0x50 * kLanes) & ~(low7 + 0x46 * kLanes);
  const std::uint64_t folded = low7 | 0x20 * kLanes;  // 'A'-'F' onto 'a'-'f'
  const std::uint64_t letter = (folded + 0x1F * kLanes) & ~(folded + 0x19 * kLanes);
  return (digit | letter) & ascii;
}

// The four bytes of eight hex digits, the first digit the high nibble of the first byte; the
// digits must have been checked.
std::uint32_t PackDigits(std::uint64_t chars) {
  // '0'-'9' have bit 6 clear and their value in the low nibble; letters have it set and their
  // value is the low nibble plus 9.
  const std::uint64_t values = (chars & 0x0F * kLanes) + ((chars >> 6) & kLanes) * 9;
  // Each 16-bit lane: its first digit (low byte) shifted up and its second added.
  const std::uint64_t pairs =
      ((values & 0x00FF00FF00FF00FFull) << 4) | ((values >> 8) & 0x00FF00FF00FF00FFull);
  return static_cast<std::uint32_t>((pairs & 0xFF) | ((pairs >> 8) & 0xFF00) | ((pairs >> 16) & 0xFF0000) |
                                    ((pairs >> 24) & 0xFF000000));
}

void StoreBytes(std::uint8_t* out, std::uint32_t packed, int count) {
  for (int i = 0; i < count; ++i)
    out[i] = static_cast<std::uint8_t>(packed >> (8 * i));
}

// The well-formed text of at least 36 characters into guid; false for any other text, which is
// then read no further than its end.
bool ReadWhole(const char* text, Guid& guid) {
  if (::strnlen(text, 36) < 36)  // reads up to the 36th character or the end, whichever comes first
    return false;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return false;
  // The 32 digits in four words: 0-7; 9-12 and 14-17; 19-22 and 32-35; 24-31.
  const std::uint64_t words[4] = {Load8(text), Load4(text + 9) | Load4(text + 14) << 32,
                                  Load4(text + 19) | Load4(text + 32) << 32, Load8(text + 24)};
  for (std::uint64_t word : words) {
    if (HexLanes(word) != kHighBits)
      return false;
  }
  const std::uint32_t second = PackDigits(words[1]), third = PackDigits(words[2]);
  StoreBytes(guid.bytes, PackDigits(words[0]), 4);
  StoreBytes(guid.bytes + 4, second, 4);
  StoreBytes(guid.bytes + 8, third, 2);
  StoreBytes(guid.bytes + 10, PackDigits(words[3]), 4);
  StoreBytes(guid.bytes + 14, third >> 16, 2);
  return true;
}

}  // namespace

Guid ParseGuid(const char* text) {
  RZ_CHECK_POINTER(text);
  Guid guid{};
  // A text of at least 36 characters can be read whole: its digits are checked together.
  if (ReadWhole(text, guid))
    return guid;
  const char* p = text;
  std::uint8_t* out = guid.bytes;
  for (int group = 0; group < 5; ++group) {
    if (group != 0) {
      RZ_ASSERT(*p == '-');
      ++p;
    }
    RZ_ASSERT(ReadPairs(p, out, kGroupBytes[group]));
    out += kGroupBytes[group];
  }
  return guid;
}

ObjectId ToObjectId(const Guid& guid) {
  // The unsigned sum wraps modulo 2^64, so different GUIDs can share an id.
  return ReadLittleEndian(guid.bytes) + ReadLittleEndian(guid.bytes + 8);
}

bool IsNullGuid(const Guid& guid) {
  for (std::uint8_t b : guid.bytes) {
    if (b != 0)
      return false;
  }
  return true;
}

GuidText ToGuidText(const Guid& guid) {
  static const char kDigits[] = "0123456789ABCDEF";
  GuidText text{};
  std::size_t out = 0;
  for (int i = 0; i < 16; ++i) {
    if (HyphenBefore(i))
      text[out++] = '-';
    text[out++] = kDigits[guid.bytes[i] >> 4];
    text[out++] = kDigits[guid.bytes[i] & 0x0F];
  }
  text[out] = '\0';
  return text;
}

std::string GuidToString(const Guid& guid) {
  // 32 hex digits plus 4 hyphens; the terminating NUL is left out.
  return std::string(ToGuidText(guid).data(), 36);
}
