#include "guid.h"

#include <string.h>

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
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

// Where each byte's two digits begin in the 36 characters of the text.
constexpr int kPairAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

// The well-formed text of at least 36 characters into guid; false for any other text, which is
// then read no further than its end.
bool ReadWhole(const char* text, Guid& guid) {
  if (::strnlen(text, 36) < 36)  // reads up to the 36th character or the end, whichever comes first
    return false;
  int bad = 0;
  for (int i = 0; i < 16; ++i) {
    const int high = HexDigit(text[kPairAt[i]]);
    const int low = HexDigit(text[kPairAt[i] + 1]);
    bad |= high | low;
    // A character that is no digit gives -1: its byte is wrong, and the text is refused anyway.
    guid.bytes[i] = static_cast<std::uint8_t>((high & 0x0F) << 4 | (low & 0x0F));
  }
  return bad >= 0 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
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
  return std::string(ToGuidText(guid).data(), 36);
}
