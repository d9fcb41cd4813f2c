/*
 * Converts GUIDs between 36-character text and 16 raw bytes, and folds the bytes into a 64-bit id.
 * Parsing and printing share HyphenBefore, so both use the same 8-4-4-4-12 layout. Bytes keep
 * their order in the text; parsing takes either letter case, printing gives upper case.
 */
#include "guid.h"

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

std::uint64_t ReadLittleEndian(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  // Starts at the last byte, so bytes 01 02 followed by six zeros give 0x0201.
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

Guid ParseGuid(const char* text) {
  RZ_CHECK_POINTER(text);
  Guid guid{};
  const char* p = text;
  for (int i = 0; i < 16; ++i) {
    if (HyphenBefore(i)) {
      RZ_ASSERT(*p == '-');
      ++p;
    }
    // Reading stops at the first bad character, so a short text fails at its NUL.
    int high = HexDigit(*p);
    RZ_ASSERT(high >= 0);
    ++p;
    int low = HexDigit(*p);
    RZ_ASSERT(low >= 0);
    ++p;
    guid.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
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
